"""Lifecycle writers on a long session chain against a full verification of that chain.

A session chain of 20,000 operator-signed action receipts (each its own action) is written
into a project, with the session's cursor written from the chain's last link (as an
operator settles a cursor, docs/guide.md: a chain without its cursor is refused). The
baseline is verify_session_chain of the chain (read from a JSON array,
every signature checked), timed in the same run. The writers re-check the whole chain
before they append, but remember in the session's chain index how far the chain verified
and what the lifecycle state of each action was there, so a later call checks the index
against the chain's bytes and verifies only the links past it.

- process_suspend, the first call on the chain (no index: a full check, then the index is
  written): reported.
- process_suspend, a later call (any process; here a fresh copy of a project whose index a
  first call wrote): goal within 0.1 of verify_session_chain.
- process_append_decision after it: reported.
- process on the same session, each call with its own action, against process on a fresh
  session: reported. process takes the index without reading the chain while the index
  names the cursor's link and the chain file's length, looks up its own action there
  and appends what the call changed (bench_session_length.py holds a call's cost against
  its session's length to its goals).

    python bench/bench_chain_index.py   # the timings and the ratio
    pytest bench/bench_chain_index.py   # the same, failing when the suspend goal is missed
"""

import json
import os
import pathlib
import shutil
import sys
import tempfile
import time

import blake3

from ozra import _core

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import receipt_builder as rb  # noqa: E402
from short_mode import goal_met, sized  # noqa: E402

GOAL = 0.1
LINKS = sized(20_000, 20)
SESSION = "bench-session"
IDENTITY_SEED = bytes([7]) * 32
ALLOW = ("[[rule]]\nid = 'allow'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
         "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")


def action(n, session=None):
    out = {"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct", "reclassify": False,
           "fields": {"n": n}}
    if session is not None:
        out["session_id"] = session
    return json.dumps(out).encode()


def session_file(root, extension):
    name = blake3.blake3(SESSION.encode()).hexdigest() + extension
    return os.path.join(root, "ozra-local-data", "chains", name)


def chain_file(root):
    return session_file(root, ".jsonl")


def make_project(base, links):
    """A project with its keys, its policy, a chain of `links` action receipts and the cursor
    naming its last link; and the chain as a JSON array."""
    root = os.path.join(base, "template")
    data = os.path.join(root, "ozra-local-data")
    os.makedirs(os.path.join(data, "chains"))
    with open(os.path.join(data, "identity.key"), "wb") as f:
        f.write(IDENTITY_SEED)
    with open(os.path.join(data, "decision.key"), "wb") as f:
        f.write(bytes([9]) * 32)
    with open(os.path.join(root, "ozra.toml"), "w") as f:
        f.write(ALLOW)
    lines = write_session(root, SESSION, links)
    return root, b"[" + b",".join(lines) + b"]"


def write_session(root, session, links):
    """A chain of `links` action receipts signed by the identity key, each its own action, and
    the session's cursor naming its last link; the chain's lines."""
    key = _core.key_from_seed(IDENTITY_SEED)
    lines = []
    prev = None
    for seq in range(links):
        content = rb.content(rb.MINIMAL, session_id=session, seq=seq)
        content["action"]["fields"] = {"n": seq, "path": f"/data/{seq}.csv"}
        if prev is not None:
            content["prev_receipt_hash"] = rb.link_hash(prev)
        line = _core.sign_action_content(key, rb.compact(content))
        prev = json.loads(line)["content"]
        lines.append(line)
    name = os.path.join(root, "ozra-local-data", "chains", blake3.blake3(session.encode()).hexdigest())
    with open(name + ".jsonl", "wb") as f:
        f.write(b"".join(line + b"\n" for line in lines))
    with open(name + ".json", "w") as f:
        json.dump({"session_id": session, "last_seq": prev["seq"], "last_hash": rb.link_hash(prev)}, f, indent=2)
    return lines


def once(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def best_on_copies(base, template, fn, rounds):
    """The fastest of `rounds` calls of fn(root), each on a fresh copy of the template."""
    best = float("inf")
    for i in range(rounds):
        root = os.path.join(base, f"copy{i}")
        shutil.copytree(template, root)
        best = min(best, once(lambda: fn(root)))
        shutil.rmtree(root)
    return best


def suspend(root, n):
    return _core.process_suspend(action(n), root, SESSION, "2d", "2099-01-01T00:00:00Z", "deny", "none", b"")


def main():
    base = tempfile.mkdtemp(dir=os.environ.get("BENCH_DIR"))
    try:
        template, chain = make_project(base, LINKS)
        assert _core.verify_session_chain(chain) == {"kind": "Valid", "length": LINKS}
        verify = min(once(lambda: _core.verify_session_chain(chain)) for _ in range(sized(3, 1)))

        first = best_on_copies(base, template, lambda root: suspend(root, -1), sized(2, 1))
        suspend(template, -1)  # the template's index now covers the chain
        later = best_on_copies(base, template, lambda root: suspend(root, -2), sized(5, 1))

        def suspend_then_decide(root):
            suspend(root, -3)
            return once(lambda: _core.process_append_decision(root, SESSION, "denied"))

        decide = float("inf")
        for i in range(sized(3, 1)):
            root = os.path.join(base, f"decide{i}")
            shutil.copytree(template, root)
            decide = min(decide, suspend_then_decide(root))
            shutil.rmtree(root)

        # process: a fresh session against the long one, each call with its own action.
        calls = sized(20, 2)
        fresh = min(once(lambda n=n: _core.process(action(n, "other"), template)) for n in range(calls))
        long = min(once(lambda n=n: _core.process(action(10_000 + n, SESSION), template)) for n in range(calls))

        print(f"chain of {LINKS:,}: {os.path.getsize(chain_file(template)) / 1e6:.1f} MB")
        print(f"verify_session_chain                 : {verify * 1e3:9.1f} ms")
        print(f"process_suspend, first call          : {first * 1e3:9.1f} ms  ratio {first / verify:6.3f}")
        ratio = later / verify
        print(f"process_suspend, later call          : {later * 1e3:9.1f} ms  ratio {ratio:6.3f}  "
              f"(goal <= {GOAL})  {'met' if ratio <= GOAL else 'NOT met'}")
        print(f"process_append_decision, later call  : {decide * 1e3:9.1f} ms  ratio {decide / verify:6.3f}")
        print(f"process, fresh session               : {fresh * 1e3:9.2f} ms")
        process_ratio = long / fresh
        print(f"process, session of {LINKS:,}          : {long * 1e3:9.2f} ms  ratio {process_ratio:6.3f}")
        return ratio <= GOAL
    finally:
        shutil.rmtree(base, ignore_errors=True)


def test_chain_index_goal():
    assert goal_met(main())


if __name__ == "__main__":
    sys.exit(0 if goal_met(main()) else 1)
