"""ozra-verify-cli on a receipts file against verify_action_receipt_chain on the same receipts.

A chain of 100,000 operator-signed action receipts (each with its own action) is written as a
receipts file and verified by the standalone program (text report to /dev/null, process start
included); the baseline is the module's verify_action_receipt_chain on the same receipts as one
JSON array, called from Python. The program also applies the session-chain lifecycle rules, the
pinned-key check and writes a report line per receipt. Goal: within 1.1.

    python bench/bench_verify_cli.py     # both timings and the ratio, one run
    pytest bench/bench_verify_cli.py     # the same, with the goal asserted
"""

import importlib.resources
import json
import pathlib
import subprocess
import tempfile

from ozra import _core

from bench_chain import signed_chain
from short_mode import goal_met, sized
from timing import best

GOAL = 1.1
COUNT = sized(100_000, 20)
SEED = bytes(range(32))
CLI = importlib.resources.files("ozra") / "ozra-verify-cli"


def build_lines(n):
    key = _core.key_from_seed(SEED)
    return [line for line, _ in signed_chain(n, key)], key.public_key_b64()


def measure(folder):
    lines, public_key = build_lines(COUNT)
    receipts = pathlib.Path(folder) / "receipts.jsonl"
    receipts.write_bytes(b"\n".join(lines) + b"\n")
    key = pathlib.Path(folder) / "public_key"
    key.write_text(public_key + "\n")
    chain = b"[" + b",".join(lines) + b"]"
    assert _core.verify_action_receipt_chain(chain) == {"kind": "Valid", "length": COUNT}

    def program():
        subprocess.run([str(CLI), str(receipts), str(key)], stdout=subprocess.DEVNULL, check=True)

    ours, baseline = float("inf"), float("inf")
    for _ in range(sized(3, 1)):  # interleaved, so that a change in load falls on both alike
        ours = min(ours, best(program, 1))
        baseline = min(baseline, best(lambda: _core.verify_action_receipt_chain(chain), 1))
    return {"mb": receipts.stat().st_size / 1e6, "ours": ours, "bare": baseline, "ratio": ours / baseline}


def report(m):
    print(f"{COUNT:,} receipts, {m['mb']:.1f} MB")
    print(f"ozra-verify-cli (process)          : {m['ours'] * 1e3:9.1f} ms")
    print(f"verify_action_receipt_chain (bare) : {m['bare'] * 1e3:9.1f} ms")
    print(f"ratio                              : {m['ratio']:9.3f}  (goal <= {GOAL})  "
          f"{'met' if m['ratio'] <= GOAL else 'NOT met'}")


def test_verify_cli_within_goal_of_the_chain_function(tmp_path):
    m = measure(tmp_path)
    report(m)
    assert goal_met(m["ratio"] <= GOAL)


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as folder:
        report(measure(folder))
