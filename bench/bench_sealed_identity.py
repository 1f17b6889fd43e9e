"""The lifecycle calls with a sealed identity against the same calls with a raw seed of the
same key, timed side by side in one run.

A new user's identity is sealed (init_identity writes it so): Argon2id at 19456 KiB and two
passes. A process opens it once; every later call reads the file again, finds it unchanged
with the same passphrase, and signs without deriving the key again. Two projects hold the
same operator key (and the same decision key), one sealed at the writer's costs, one as raw
seeds. Each call runs on a session of its own in its project, so both projects grow alike.
Goal, from the second call in the process: process, process_suspend and process_resume each
within 1.2 of the raw-seed call. The first call (the derivation) is shown as well. The
projects live in memory where the machine has a tmpfs (BENCH_DIR chooses otherwise), so that
the disk's syncs, which vary far more than a key costs, do not decide the ratio.

    python bench/bench_sealed_identity.py     # the timings and the ratios, one run
    pytest bench/bench_sealed_identity.py     # the same, failing when a goal is missed
"""

import itertools
import json
import os
import shutil
import struct
import tempfile
import time

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from ozra import _core
from short_mode import goal_met, sized
from timing import paired_best_per_call

GOAL = 1.2
PASSPHRASE = "correct horse battery staple"
OPERATOR_SEED = bytes([7]) * 32
DECISION_SEED = bytes([9]) * 32
ALLOW = ("[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
         "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
ROUNDS = sized(15, 1)
CALLS = sized(4, 1)


def sealed(seed):
    """A container as the writer makes it (19456 KiB, 2 passes, 1 lane), made without our code."""
    salt, nonce = os.urandom(16), os.urandom(12)
    head = b"OSK1\x01" + struct.pack(">III", 19456, 2, 1) + salt + nonce
    key = hash_secret_raw(PASSPHRASE.encode(), salt, time_cost=2, memory_cost=19456, parallelism=1, hash_len=32,
                          type=Type.ID, version=19)
    return head + AESGCM(key).encrypt(nonce, seed, head)


def make_project(base, name, seal):
    root = os.path.join(base, name)
    data = os.path.join(root, "ozra-local-data")
    os.makedirs(data)
    with open(os.path.join(root, "ozra.toml"), "w") as f:
        f.write(ALLOW)
    for file, seed in (("identity.key", OPERATOR_SEED), ("decision.key", DECISION_SEED)):
        with open(os.path.join(data, file), "wb") as f:
            f.write(sealed(seed) if seal else seed)
    return root


def action(n):
    return json.dumps({"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct",
                       "reclassify": False, "fields": {"n": n}}).encode()


def suspend(root, session, n):
    return json.loads(_core.process_suspend(action(n), root, session, "2d", "2099-01-01T00:00:00Z", "deny", "none",
                                            b""))["resume_token"]


class Calls:
    """The three calls on one project, each on a session it has not used."""

    def __init__(self, root):
        self.root = root
        self.sessions = (f"s{n}" for n in itertools.count())
        self.approved = []  # (session, n, token) of approved suspensions, for process_resume

    def process(self):
        session = next(self.sessions)
        out = json.loads(_core.process(json.dumps({"verb": "tool_call", "tool_name": "shell", "workflow": "wf",
                                                   "account": "acct", "session_id": session,
                                                   "fields": {"q": session}}).encode(), self.root))
        assert out["status"] == "allowed", out

    def suspend(self):
        suspend(self.root, next(self.sessions), 1)

    def prepare_resumes(self, count):
        for _ in range(count):
            session = next(self.sessions)
            token = suspend(self.root, session, 2)
            _core.process_append_decision(self.root, session, "approved")
            self.approved.append((session, token))

    def resume(self):
        session, token = self.approved.pop()
        out = json.loads(_core.process_resume(action(2), self.root, session, token, b""))
        assert out["decision"] == "fire", out


def first_call(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def report(label, sealed_time, raw_time):
    ratio = sealed_time / raw_time
    print(f"{label:<16}: sealed {sealed_time * 1e3:7.2f} ms  raw seed {raw_time * 1e3:7.2f} ms  ratio {ratio:6.3f}  "
          f"(goal <= {GOAL})  {'met' if ratio <= GOAL else 'NOT met'}")
    return ratio <= GOAL


def main():
    memory = "/dev/shm" if os.path.isdir("/dev/shm") else None
    base = tempfile.mkdtemp(dir=os.environ.get("BENCH_DIR", memory))
    saved = os.environ.get("OZRA_KEY_PASSPHRASE")
    os.environ["OZRA_KEY_PASSPHRASE"] = PASSPHRASE
    try:
        sealed_calls = Calls(make_project(base, "sealed", True))
        raw_calls = Calls(make_project(base, "raw", False))
        # The first call in the process opens the sealed identity: the derivation.
        first = first_call(sealed_calls.process)
        raw_first = first_call(raw_calls.process)
        print(f"first process call: sealed {first * 1e3:7.2f} ms  raw seed {raw_first * 1e3:7.2f} ms")
        met = []
        for label, name in (("process", "process"), ("process_suspend", "suspend")):
            sealed_time, raw_time = paired_best_per_call([getattr(sealed_calls, name), getattr(raw_calls, name)], CALLS,
                                                          ROUNDS)
            met.append(report(label, sealed_time, raw_time))
        for calls in (sealed_calls, raw_calls):
            calls.prepare_resumes(ROUNDS * CALLS)
        sealed_time, raw_time = paired_best_per_call([sealed_calls.resume, raw_calls.resume], CALLS, ROUNDS)
        met.append(report("process_resume", sealed_time, raw_time))
        return all(met)
    finally:
        if saved is None:
            os.environ.pop("OZRA_KEY_PASSPHRASE", None)
        else:
            os.environ["OZRA_KEY_PASSPHRASE"] = saved
        shutil.rmtree(base, ignore_errors=True)


def test_sealed_identity_within_goal_of_raw_seed():
    assert goal_met(main())


if __name__ == "__main__":
    main()
