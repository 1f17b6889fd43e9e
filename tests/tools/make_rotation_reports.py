"""Writes tests/verify_cli_rotation_reports.json: what the installed program and module say of
random chains in which no key holds both roles (test_verify_cli.rotation_reports). Run it with
the interpreter of the build before a change, from the repository's root:

    PYTHONPATH=tests <that build's python> tests/tools/make_rotation_reports.py
"""
import json
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import test_verify_cli  # noqa: E402

with tempfile.TemporaryDirectory() as tmp:
    reports = test_verify_cli.rotation_reports(pathlib.Path(tmp))
test_verify_cli.ROTATION_REPORTS.write_text(json.dumps(reports, indent=1) + "\n")
