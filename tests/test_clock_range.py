"""The system clock past 2262 and past year 9999, through process.

The module runs in a child interpreter with a small preloaded library in front of the C
library's clock_gettime: CLOCK_REALTIME answers the reading given in the environment, every
other clock the kernel's. Nothing in the module is told about it, so this checks the real
reading path. A reading of 2^63 ns is where a signed 64-bit nanosecond count ends.
"""

import json
import subprocess
import sys
import textwrap

import pytest

import preload_shim

SHIM = r"""
#define _GNU_SOURCE
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int clock_gettime(clockid_t id, struct timespec *ts) {
    const char *fake = getenv("OZRA_TEST_REALTIME");
    if (id == CLOCK_REALTIME && fake != NULL) {
        char *end = NULL;
        ts->tv_sec = (time_t)strtoll(fake, &end, 10);
        ts->tv_nsec = *end == '.' ? strtol(end + 1, NULL, 10) : 0;
        return 0;
    }
    return (int)syscall(SYS_clock_gettime, id, ts);
}
"""

CHILD = textwrap.dedent("""
    import json, pathlib, sys
    from ozra import _core

    root = pathlib.Path(sys.argv[1])
    action = {"verb": "tool_call", "tool_name": "search", "workflow": "wf", "account": "acct",
              "session_id": "s-1", "fields": {"q": "weather"}}
    texts = {}
    for name, policy in (("allowed", "[[rule]]\\nid = 'allow'\\norder = 1\\nenabled = true\\n"
                                     "subject = { kind = 'any' }\\nverb = 'tool_call'\\nscope = '*'\\n"
                                     "decision = 'allow'\\n"),
                         ("suspended", None)):
        project = root / name
        project.mkdir()
        (project / "key.seed").write_bytes(bytes(range(32)))
        if policy:
            (project / "ozra.toml").write_text(policy)
        out = json.loads(_core.process(json.dumps(action).encode(), str(project)))
        assert out["status"] == name, out
        data = project / "ozra-local-data"
        texts[name + " captured_at"] = out["receipt"]["content"]["captured_at"]
        if name == "allowed":
            audit = (data / "audit.jsonl").read_bytes().split(b"\\n")[:-1]
            texts["audit recorded_at"] = json.loads(audit[-1])["recorded_at"]
        else:
            texts["ticket enqueued_at"] = out["ticket"]["enqueued_at"]
            queued = (data / "approvals.jsonl").read_bytes().split(b"\\n")[:-1]
            texts["queue enqueued_at"] = json.loads(queued[-1])["enqueued_at"]
    print(json.dumps(texts))
""")


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    return preload_shim.build(tmp_path_factory.mktemp("clock-shim"), SHIM)


@pytest.mark.parametrize("reading, text", [
    # An ordinary instant shows that the shim is in front of the module's clock.
    ("1700000000.5", "2023-11-14T22:13:20Z"),
    ("9223372036.854775807", "2262-04-11T23:47:16Z"),
    ("9223372036.854775808", "2262-04-11T23:47:16Z"),  # 2^63 ns
    ("9223372037", "2262-04-11T23:47:17Z"),
    ("253402300799.999999999", "9999-12-31T23:59:59Z"),
    ("253402300800", "10000-01-01T00:00:00Z"),
    ("-1.5", "1970-01-01T00:00:00Z"),
])
def test_every_time_process_writes_reads_the_whole_seconds(shim, tmp_path, reading, text):
    environment = preload_shim.environment(shim, OZRA_TEST_REALTIME=reading)
    done = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path)], env=environment, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    texts = json.loads(done.stdout)
    assert texts == {name: text for name in ("allowed captured_at", "audit recorded_at", "suspended captured_at",
                                             "ticket enqueued_at", "queue enqueued_at")}
