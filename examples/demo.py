"""A short tour of the kernel: hash a file with BLAKE3 and derive an operator key."""
import pathlib
import sys

from ozra import _core

path = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else __file__)
print(f"blake3({path.name}) = {_core.blake3_hash(path.read_bytes())}")

key = _core.key_from_seed(bytes(32))
print(f"operator key from the zero seed: {key.public_key_b64()}")
