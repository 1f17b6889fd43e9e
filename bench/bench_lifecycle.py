"""Lifecycle calls against the work they cannot avoid, timed in the same run.

A session chain of 201 links (100 suspended actions, each denied, and one suspended and
approved) is the starting point. Each goal compares one call with a bare baseline on the
same chain and the same filesystem:

- process_resume (fire): verify_session_chain on the chain + one PyNaCl signature + loading
  the identity and decision keys + 7 bare fsyncs of small files and folders (marker, claims
  folder, two cursor temporaries, two folders, chain). Goal: within 1.5.
- process_suspend: verify_session_chain on the chain with one more link + one signature +
  two key loads + 5 bare fsyncs. Goal: within 1.5.
- process_sweep, not due (the chain above, fired, with one more open suspension):
  verify_session_chain + the decision-key load. Goal: within 1.2.

    python bench/bench_lifecycle.py     # the three ratios
    pytest bench/bench_lifecycle.py     # the same, failing when a goal is missed
"""

import json
import os
import shutil
import tempfile
import time

import blake3
import nacl.signing

from ozra import _core
from short_mode import goal_met, sized

SESSION = "bench-session"
DENIED = sized(100, 3)  # suspended and denied actions before the approved one
ACTION = {"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct", "reclassify": False}


def action(n):
    return json.dumps({**ACTION, "fields": {"n": n}}).encode()


def make_template(base):
    root = os.path.join(base, "template")
    data = os.path.join(root, "ozra-local-data")
    os.makedirs(data)
    with open(os.path.join(data, "identity.key"), "wb") as f:
        f.write(bytes([7]) * 32)
    with open(os.path.join(data, "decision.key"), "wb") as f:
        f.write(bytes([9]) * 32)
    for n in range(DENIED):
        _core.process_suspend(action(n), root, SESSION, "2d", "2026-06-01T00:00:00Z", "deny", "none", b"")
        _core.process_append_decision(root, SESSION, "denied")
    token = json.loads(_core.process_suspend(action(DENIED), root, SESSION, "2d", "2099-01-01T00:00:00Z", "deny",
                                             "none", b""))["resume_token"]
    _core.process_append_decision(root, SESSION, "approved")
    return root, token


def chain_json(root):
    name = blake3.blake3(SESSION.encode()).hexdigest() + ".jsonl"
    with open(os.path.join(root, "ozra-local-data", "chains", name), "rb") as f:
        return b"[" + b",".join(line for line in f.read().splitlines() if line) + b"]"


def bare_fsyncs(folder, count):
    for i in range(count):
        if i % 2:
            fd = os.open(folder, os.O_RDONLY)
        else:
            fd = os.open(os.path.join(folder, f"f{i}"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
            os.write(fd, b"x" * 200)
        os.fsync(fd)
        os.close(fd)


def timed(fn, prepare, rounds):
    best = float("inf")
    for _ in range(rounds):
        state = prepare()
        start = time.perf_counter()
        fn(state)
        best = min(best, time.perf_counter() - start)
    return best


def report(label, ours, bare, goal):
    ratio = ours / bare
    print(f"{label:<34}: {ours * 1e3:8.2f} ms  bare {bare * 1e3:8.2f} ms  ratio {ratio:6.3f}  (goal <= {goal})  "
          f"{'met' if ratio <= goal else 'NOT met'}")
    return ratio <= goal


def main():
    base = tempfile.mkdtemp(dir=os.environ.get("BENCH_DIR"))
    try:
        template, token = make_template(base)
        chain = chain_json(template)
        assert _core.verify_session_chain(chain)["kind"] == "Valid"
        signer = nacl.signing.SigningKey(bytes([7]) * 32)
        data = os.path.join(template, "ozra-local-data")
        scratch = os.path.join(base, "scratch")
        os.makedirs(scratch)
        counter = iter(range(10**6))

        def fresh():
            root = os.path.join(base, f"run{next(counter)}")
            shutil.copytree(template, root)
            return root

        def bare_common(fsyncs, verifications=1):
            for _ in range(verifications):
                _core.verify_session_chain(chain)
            signer.sign(chain[:2000])
            _core.load_key(os.path.join(data, "identity.key"))
            _core.load_key(os.path.join(data, "decision.key"))
            bare_fsyncs(scratch, fsyncs)

        rounds = sized(15, 1)
        fire = timed(lambda root: _core.process_resume(action(DENIED), root, SESSION, token, b""), fresh, rounds)
        bare = timed(lambda _: bare_common(7), lambda: None, rounds)
        met = [report("process_resume (fire)", fire, bare, 1.5)]

        suspend = timed(lambda root: _core.process_suspend(action(500), root, SESSION, "2d", "2099-01-01T00:00:00Z",
                                                           "deny", "none", b""), fresh, rounds)
        bare = timed(lambda _: bare_common(5), lambda: None, rounds)
        met.append(report("process_suspend", suspend, bare, 1.5))

        # An open suspension after the fired one: what a sweep looks at.
        open_root = fresh()
        _core.process_resume(action(DENIED), open_root, SESSION, token, b"")
        _core.process_suspend(action(500), open_root, SESSION, "2d", "2099-01-01T00:00:00Z", "deny", "none", b"")
        chain = chain_json(open_root)
        assert _core.process_sweep(open_root, SESSION, "2030-01-01T00:00:00Z") == {"outcome": "not_yet_due"}
        sweep = timed(lambda _: _core.process_sweep(open_root, SESSION, "2030-01-01T00:00:00Z"), lambda: None, rounds)
        bare = timed(lambda _: (_core.verify_session_chain(chain), _core.load_key(os.path.join(data, "decision.key"))),
                     lambda: None, rounds)
        met.append(report("process_sweep (not due)", sweep, bare, 1.2))
        return all(met)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def test_lifecycle_goals():
    assert goal_met(main())


if __name__ == "__main__":
    main()
