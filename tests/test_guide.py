"""docs/guide.md runs as written: its code blocks are checked against the installed module."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

import guide_code
from ozra import _core


def test_guide_program_runs_from_start_to_end(tmp_path: pathlib.Path) -> None:
    script = tmp_path / "guide.py"
    script.write_text(guide_code.program())
    work = tmp_path / "work"
    work.mkdir()
    # The guide sets up what it needs itself; nothing of the caller's environment leaks in.
    env = {k: v for k, v in os.environ.items() if not k.startswith("OZRA_")}
    run = subprocess.run([sys.executable, str(script)], cwd=work, env=env, capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, f"guide failed:\n{run.stdout}\n{run.stderr}"


@pytest.mark.parametrize("index", [i for i, (info, _) in enumerate(guide_code.blocks()) if info == "json"])
def test_guide_json_blocks_parse(index: int) -> None:
    json.loads(guide_code.blocks()[index][1])


@pytest.mark.parametrize("index", [i for i, (info, _) in enumerate(guide_code.blocks()) if info == "toml"])
def test_guide_policy_blocks_load(index: int) -> None:
    assert _core.parse_policy(guide_code.blocks()[index][1]) is None


def test_every_block_kind_is_checked() -> None:
    with pytest.raises(ValueError, match="unchecked kinds"):
        guide_code.blocks("```console\n$ make\n```\n")
