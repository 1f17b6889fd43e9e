"""The code of docs/guide.md as one program, so that the guide cannot drift from the module.

Every fenced block of the guide is checked: ```python blocks run in order in one program
(later blocks use what earlier ones made), ```sh blocks run with bash at their place in that
order, ```json blocks must parse and ```toml blocks must load as a policy. Any other fence
is an error, so that no block escapes the check.

Run as a script, it writes the program to the path given (for mypy --strict).
"""
import pathlib
import re
import sys

GUIDE = pathlib.Path(__file__).resolve().parents[1] / "docs" / "guide.md"

FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```[ \t]*$", re.MULTILINE | re.DOTALL)
KNOWN = {"python", "sh", "json", "toml"}

PRELUDE = '''\
import subprocess


def _sh(script: str) -> None:
    subprocess.run(["bash", "-euo", "pipefail", "-c", script], check=True)

'''


def blocks(text: str | None = None) -> list[tuple[str, str]]:
    """(info string, code) of every fenced block, in document order."""
    found = [(m.group(1).strip(), m.group(2)) for m in FENCE.finditer(text if text is not None else GUIDE.read_text())]
    unknown = sorted({info for info, _ in found if info not in KNOWN})
    if unknown:
        raise ValueError(f"docs/guide.md has code blocks of unchecked kinds: {unknown}")
    return found


def program(text: str | None = None) -> str:
    """The guide's python and sh blocks as one Python program, in document order."""
    parts = [PRELUDE]
    for info, code in blocks(text):
        if info == "python":
            parts.append(code)
        elif info == "sh":
            parts.append(f"_sh({code!r})\n")
    return "\n".join(parts)


if __name__ == "__main__":
    pathlib.Path(sys.argv[1]).write_text(program())
