"""evidence_bundle_tar against the same work done in Python, side by side in one run.

The baseline reads each receipt line with json.loads, writes it back with a compact
json.dumps, and writes the same four members (README.txt, VERIFY.sh, public_key,
receipts.jsonl) with tarfile in USTAR format and fixed TarInfo fields into a BytesIO.
The module does more (the receipt record reader, a private scratch folder, files written
and read back), so the ratio shows what that costs. Goal for 10,000 receipts of about
1.5 KB: the ratio stays within 0.5. The one-receipt ratio shows the fixed cost of the
scratch folder; it has no goal.

    python bench/bench_evidence_bundle.py      # timings and ratios, one run
    pytest bench/bench_evidence_bundle.py      # the same pairs under pytest-benchmark
"""

import copy
import io
import json
import tarfile

from bench_signing import SEED
from contents import TYPICAL
from ozra import _core
from short_mode import sized
from timing import best

GOAL = 0.5
COUNT = sized(10_000, 5)  # the receipts of the comparison with a goal


def receipts_jsonl(count: int) -> str:
    key = _core.key_from_seed(SEED)
    lines = []
    for n in range(count):
        content = copy.deepcopy(TYPICAL)
        content["seq"] = n
        content["action"]["fields"]["contact_id"] = f"c-{n}"
        content["action"]["fields"]["note"] = "customer asked to update the billing e-mail " * 9
        lines.append(_core.sign_action_content(key, json.dumps(content).encode()).decode())
    return "\n".join(lines) + "\n"


def python_bundle(text: str, public_key: str, readme: bytes, script: bytes) -> bytes:
    out = []
    for line in text.split("\n"):
        if line.strip():
            out.append(json.dumps(json.loads(line), separators=(",", ":"), ensure_ascii=False))
    members = {
        "README.txt": (readme, 0o644),
        "VERIFY.sh": (script, 0o755),
        "public_key": (public_key.strip().encode() + b"\n", 0o644),
        "receipts.jsonl": ("".join(line + "\n" for line in out).encode(), 0o644),
    }
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, (data, mode) in members.items():
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime, info.uid, info.gid = len(data), mode, 0, 0, 0
            tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def setup(count: int):
    text = receipts_jsonl(count)
    public_key = _core.key_from_seed(SEED).public_key_b64()
    with tarfile.open(fileobj=io.BytesIO(_core.evidence_bundle_tar(text, public_key))) as tar:
        readme = tar.extractfile("README.txt").read()
        script = tar.extractfile("VERIFY.sh").read()
    return text, public_key, readme, script


def main():
    for count, rounds in ((COUNT, 5), (1, 200)):
        text, public_key, readme, script = setup(count)
        ours = best(lambda: _core.evidence_bundle_tar(text, public_key), rounds)
        python = best(lambda: python_bundle(text, public_key, readme, script), rounds)
        ratio = ours / python
        print(f"{count} receipt(s), {len(text) / count:.0f} bytes each")
        print(f"  evidence_bundle_tar : {ours * 1e3:9.3f} ms")
        print(f"  Python baseline     : {python * 1e3:9.3f} ms")
        goal = f"(goal <= {GOAL})  {'met' if ratio <= GOAL else 'NOT met'}" if count > 1 else "(no goal)"
        print(f"  ratio               : {ratio:9.3f}  {goal}")


def test_bundle_10000(benchmark):
    text, public_key, _, _ = setup(COUNT)
    benchmark.group = "bundle 10000"
    benchmark.pedantic(_core.evidence_bundle_tar, args=(text, public_key), rounds=5)


def test_python_10000(benchmark):
    args = setup(COUNT)
    benchmark.group = "bundle 10000"
    benchmark.pedantic(python_bundle, args=args, rounds=5)


def test_bundle_1(benchmark):
    text, public_key, _, _ = setup(1)
    benchmark.group = "bundle 1"
    benchmark(_core.evidence_bundle_tar, text, public_key)


def test_python_1(benchmark):
    args = setup(1)
    benchmark.group = "bundle 1"
    benchmark(python_bundle, *args)


if __name__ == "__main__":
    main()
