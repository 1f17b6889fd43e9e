"""The module the tests import is the repaired wheel a user installs, and it carries what it needs.

A manylinux wheel may rely on the system only for the libraries that its manylinux policy
lists (glibc, the C++ runtime, zlib and a few more) and the dynamic loader; every other
library must come from inside the wheel (auditwheel copies them into ozra.libs/ under hashed
names). The list is the policy's own, as the installed auditwheel carries it.
"""
import importlib.metadata
import importlib.resources
import json
import pathlib
import re
import subprocess
import sys

import ozra
from ozra import _core

PACKAGE = pathlib.Path(ozra.__file__).resolve().parent
SITE = PACKAGE.parent
SOURCE_TREE = pathlib.Path(__file__).resolve().parents[1]


def wheel_tags() -> list[str]:
    wheel = importlib.metadata.distribution("ozra").read_text("WHEEL") or ""
    return re.findall(r"^Tag: (.+)$", wheel, re.MULTILINE)


def policy_libraries() -> frozenset[str]:
    """The sonames that the installed wheel's manylinux policy lets it take from the system."""
    policies = json.loads((importlib.resources.files("auditwheel.policy") / "manylinux-policy.json").read_text())
    platforms = {tag.split("-")[2].removesuffix("_x86_64") for tag in wheel_tags()}
    # A wheel with several tags must install under each: what all of their policies allow.
    lists = [frozenset(p["lib_whitelist"]) for p in policies
             if p["name"] in platforms or platforms & set(p.get("aliases", []))]
    assert len(lists) == len(platforms), platforms
    return frozenset.intersection(*lists) | {"ld-linux-x86-64.so.2", "linux-vdso.so.1"}


ALLOWED = policy_libraries()


def allowed(name: str) -> bool:
    # By soname, or by the file a soname points to (libstdc++.so.6.0.30, libz.so.1.2.13).
    return any(name == soname or re.fullmatch(re.escape(soname) + r"(\.[0-9]+)+", name) for soname in ALLOWED)


def outside_the_wheel(path: str) -> bool:
    resolved = pathlib.Path(path).resolve()
    return not (resolved.is_relative_to(PACKAGE) or resolved.is_relative_to(SITE / "ozra.libs"))


def test_the_installed_wheel_is_what_is_imported() -> None:
    assert not PACKAGE.is_relative_to(SOURCE_TREE / "python"), PACKAGE
    tags = wheel_tags()
    assert tags and all(re.fullmatch(r"cp310-abi3-manylinux_2_\d+_x86_64", t) for t in tags), tags
    assert ozra.__version__ == importlib.metadata.version("ozra")
    assert (PACKAGE / "py.typed").is_file() and (PACKAGE / "_core.pyi").is_file()


def test_the_extension_resolves_only_allowed_system_libraries() -> None:
    listing = subprocess.run(["ldd", _core.__file__], check=True, capture_output=True, text=True).stdout
    assert "not found" not in listing, listing
    outside = []
    for line in listing.splitlines():
        name, _, rest = line.strip().split(" (")[0].partition(" => ")
        target = rest or name
        if target.startswith("/") and outside_the_wheel(target) and not allowed(pathlib.Path(name).name):
            outside.append(line.strip())
    assert outside == [], outside


def test_importing_maps_no_other_system_library() -> None:
    # What a fresh interpreter maps because of the import, and nothing it had mapped before.
    # The package's own Python uses the standard library's typing, whose C helper is the
    # interpreter's: it is loaded first, so that only the wheel's libraries remain.
    probe = (
        "import re\n"
        "import typing\n"
        "def maps():\n"
        "    return {l.split()[-1] for l in open('/proc/self/maps') if re.search(r'\\.so[.0-9]*$', l.strip())}\n"
        "before = maps()\n"
        "import ozra._core\n"
        "print('\\n'.join(sorted(maps() - before)))\n"
    )
    loaded = subprocess.run([sys.executable, "-c", probe], check=True, capture_output=True, text=True).stdout.split()
    assert any(pathlib.Path(p).name.startswith("_core") for p in loaded), loaded
    stray = [p for p in loaded if outside_the_wheel(p) and not allowed(pathlib.Path(p).name)]
    assert stray == [], stray


def test_the_extension_exports_only_its_init_function() -> None:
    # Internal symbols, the test-only fault-point controls among them, stay hidden.
    symbols = subprocess.run(["nm", "-D", "--defined-only", _core.__file__], check=True, capture_output=True,
                             text=True).stdout.split()
    assert [s for s in symbols if not re.fullmatch(r"[0-9a-f]+|[A-Za-z]", s)] == ["PyInit__core"]
