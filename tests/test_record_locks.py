"""The module's locks where flock is a whole-file record lock, as an NFS client takes it (the
guide's two sides, whose `ozra-local-data/chains` is one shared mount). A shim preloaded in a
child interpreter takes each flock as fcntl(F_SETLKW or F_SETLK) on the whole file: such a lock
belongs to the process, goes as soon as the process closes any descriptor of the file, and is
taken exclusively only on a descriptor open for writing (EBADF otherwise). The shim also writes
down each close that lets a lock go that way, and each append to a session chain made while the
process holds no exclusive lock on that very file: a project on such a mount must process,
suspend, decide and resume as on a local disk, with neither ever written down."""

import json
import subprocess
import sys
import textwrap

import pytest
import preload_shim
from chain_index_support import chain_verdict, session_files
from project_support import keyed_project, lock_files_deleted, unwritable

from ozra import _core

RECORD_LOCK_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/* The locks this process holds, as the system keeps them: by file, whichever descriptor took
   them, and gone for good once any descriptor of the file is closed. */
struct held { int fd; dev_t dev; ino_t ino; int exclusive; int live; };
static struct held held[256];
static int count;
static pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;

static int (*real_close)(int);
static ssize_t (*real_write)(int, const void *, size_t);

static void note(const char *what, int fd) {
    char path[4096], line[4400];
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
    const char *report = getenv("OZRA_TEST_LOCK_REPORT");
    if (report == NULL) abort();
    int out = open(report, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (out < 0) abort();
    int length = snprintf(line, sizeof line, "%s %s\n", what, path);
    if (real_write(out, line, (size_t)length) != length) abort();
    real_close(out);
}

static void forget(int fd) {
    for (int i = 0; i < count; ++i)
        if (held[i].fd == fd) held[i--] = held[--count];
}

int flock(int fd, int operation) {
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_whence = SEEK_SET; /* from 0 to the end, however far: the whole file */
    switch (operation & ~LOCK_NB) {
        case LOCK_SH: lock.l_type = F_RDLCK; break;
        case LOCK_EX: lock.l_type = F_WRLCK; break;
        case LOCK_UN: lock.l_type = F_UNLCK; break;
        default: errno = EINVAL; return -1;
    }
    /* The system refuses a write lock on a descriptor not open for writing (EBADF). */
    if (fcntl(fd, (operation & LOCK_NB) ? F_SETLK : F_SETLKW, &lock) != 0) {
        if (errno == EACCES || errno == EAGAIN) errno = EWOULDBLOCK;
        return -1;
    }
    struct stat st;
    pthread_mutex_lock(&guard);
    forget(fd);
    if (lock.l_type != F_UNLCK && fstat(fd, &st) == 0) {
        if (count == 256) abort();
        held[count++] = (struct held){fd, st.st_dev, st.st_ino, lock.l_type == F_WRLCK, 1};
    }
    pthread_mutex_unlock(&guard);
    return 0;
}

int close(int fd) {
    if (real_close == NULL) real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
    if (real_write == NULL) real_write = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    struct stat st;
    pthread_mutex_lock(&guard);
    if (count > 0 && fstat(fd, &st) == 0) {
        int lost = 0;
        for (int i = 0; i < count; ++i) {
            if (held[i].dev != st.st_dev || held[i].ino != st.st_ino) continue;
            if (held[i].fd != fd && held[i].live) lost = 1;
            held[i].live = 0;
        }
        if (lost) note("lock-lost", fd);
    }
    forget(fd);
    pthread_mutex_unlock(&guard);
    return real_close(fd);
}

ssize_t write(int fd, const void *bytes, size_t size) {
    if (real_close == NULL) real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
    if (real_write == NULL) real_write = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    char path[4096], link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
    if (n > 6 && strcmp(path + n - 6, ".jsonl") == 0 && strstr(path, "/chains/") != NULL) {
        struct stat st;
        int locked = 0;
        pthread_mutex_lock(&guard);
        if (fstat(fd, &st) == 0)
            for (int i = 0; i < count; ++i)
                if (held[i].dev == st.st_dev && held[i].ino == st.st_ino && held[i].exclusive && held[i].live)
                    locked = 1;
        if (!locked) note("unlocked-append", fd);
        pthread_mutex_unlock(&guard);
    }
    return real_write(fd, bytes, size);
}
"""

ALLOW_TOOLS = ("[[rule]]\nid = 'allow'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
               "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    return preload_shim.build(tmp_path_factory.mktemp("record-lock-shim"), RECORD_LOCK_SHIM)


@pytest.fixture
def project(memory_root):
    return keyed_project(memory_root / "p", ALLOW_TOOLS)


def under_shim(shim, report, script, *args):
    """A child interpreter running `script` with the shim preloaded."""
    environment = preload_shim.environment(shim, OZRA_TEST_LOCK_REPORT=str(report))
    environment.pop("OZRA_KEY_PASSPHRASE", None)
    environment.pop("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", None)
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), *map(str, args)], env=environment,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finished(child, timeout=300):
    out, err = child.communicate(timeout=timeout)
    assert child.returncode == 0, err
    return out


def lost_locks(report):
    return report.read_text().splitlines() if report.exists() else []


def audit_seqs(root):
    lines = (root / "ozra-local-data" / "audit.jsonl").read_text().splitlines()
    entries = [json.loads(line) for line in lines]
    assert all(b["prev_hash"] == a["entry_hash"] for a, b in zip(entries, entries[1:]))
    return [entry["seq"] for entry in entries]


ROADS = """
    import json, sys
    from ozra import _core
    root = sys.argv[1]

    def action(verb, cmd, session=None):
        detail = {"verb": verb, "tool_name": "shell", "workflow": "wf", "account": "acct",
                  "fields": {"cmd": cmd}, "reclassify": False}
        if session:
            detail["session_id"] = session
        return json.dumps(detail).encode()

    _core.process_suspend(action("tool_call", "late"), root, "t", "2d", "2000-01-01T00:00:00Z", "deny", "none", b"")
    answers = [json.loads(_core.process(action("tool_call", cmd, "s"), root))["status"] for cmd in ("ls", "pwd")]
    answers.append(json.loads(_core.process(action("http_request", "fetch", "s"), root))["status"])
    answers.append(json.loads(_core.process(action("http_request", "fetch", "s"), root))["status"])
    token = json.loads(_core.process_suspend(action("tool_call", "deploy"), root, "s",
                                             "2d", "2099-01-01T00:00:00Z", "deny", "none", b""))["resume_token"]
    _core.process_append_decision(root, "s", "approved")
    answers.append(json.loads(_core.process_resume(action("tool_call", "deploy"), root, "s", token, b""))["decision"])
    answers.append(_core.process_sweep(root, "t", "2001-01-01T00:00:00Z")["outcome"])
    answers += [_core.process_read_chain_head(root, session) for session in ("s", "t")]
    print(json.dumps(answers))
"""


def test_every_road_runs_as_on_a_local_disk_and_keeps_its_locks(shim, project, tmp_path):
    """Allowed actions, one queued for a human (the approval queue's shared look, then its
    exclusive append), a suspension, an approval, a resume that fires, a sweep and the chain
    heads: the answers of a local disk, and no lock let go by a close while it was held. The
    sweep's check of the decision key finds its own session in what the approval's check kept
    of the project's chains, unchanged since: that chain is not read again through a
    descriptor of its own."""
    report = tmp_path / "report"
    answers = json.loads(finished(under_shim(shim, report, ROADS, project)))
    assert answers == ["allowed", "allowed", "suspended", "suspended", "fire", "appended", "completed", "expired"]
    assert lost_locks(report) == []
    for session, links in (("s", 5), ("t", 2)):
        assert chain_verdict(_core, project, session) == {"kind": "Valid", "length": links}
    assert audit_seqs(project) == [0, 1]
    tickets = (project / "ozra-local-data" / "approvals.jsonl").read_text().splitlines()
    assert [json.loads(line)["status"] for line in tickets] == [{"state": "pending"}]


WRITER = """
    import json, sys
    from ozra import _core
    root, session, worker = sys.argv[1:]
    for n in range(12):
        doc = {"verb": "tool_call", "tool_name": "t", "workflow": "wf", "account": "a", "reclassify": False,
               "fields": {"worker": worker, "n": n}}
        if int(worker) % 2:
            _core.process_suspend(json.dumps(doc).encode(), root, session, "2d", "2099-01-01T00:00:00Z", "deny",
                                  "none", b"")
        else:
            out = json.loads(_core.process(json.dumps({**doc, "session_id": session}).encode(), root))
            assert out["status"] == "allowed", out
"""


def test_two_processes_never_append_to_one_chain_at_once(shim, project, tmp_path):
    """Eight processes, process and process_suspend, on two sessions, while a clean-up deletes
    the sessions' lock files: each writer appends only while it holds the lock on the chain file
    itself, which no close of its lets go, so every chain holds each link once, in order."""
    report = tmp_path / "report"
    with lock_files_deleted(project / "ozra-local-data" / "chains") as deleted:
        children = [under_shim(shim, report, WRITER, project, session, worker)
                    for session in ("a", "b") for worker in range(4)]
        for child in children:
            finished(child)
    assert deleted
    assert lost_locks(report) == []
    for session in ("a", "b"):
        chain = session_files(project, session)["chain"].read_bytes().splitlines()
        assert [json.loads(line)["content"]["seq"] for line in chain] == list(range(48))
        assert chain_verdict(_core, project, session) == {"kind": "Valid", "length": 48}
    assert audit_seqs(project) == list(range(48))


ONE_ACTION = """
    import json, sys
    from ozra import _core
    try:
        print(json.dumps({"status": json.loads(_core.process(sys.argv[2].encode(), sys.argv[1]))["status"]}))
    except _core.OzraError as refused:
        print(json.dumps({"refused": str(refused)}))
"""


def one_action(root, action):
    try:
        return {"status": json.loads(_core.process(action, str(root)))["status"]}
    except _core.OzraError as refused:
        return {"refused": str(refused)}


@pytest.mark.parametrize("name, verb", [("audit.jsonl", "tool_call"), ("approvals.jsonl", "http_request")])
def test_a_torn_file_that_cannot_be_written_answers_as_on_a_local_disk(shim, tmp_path, name, verb):
    """The audit log, or the approval queue, ends with a piece an append that died part-way left,
    and may be read but not written: it is locked shared where it cannot be locked exclusively,
    and the call answers as it does on a local disk (the cut it needs refused, saying why),
    never with a lock the file system refuses."""
    root = keyed_project(tmp_path / "p", ALLOW_TOOLS)

    def action(cmd):
        return json.dumps({"verb": verb, "tool_name": "shell", "workflow": "wf", "account": "acct",
                           "fields": {"cmd": cmd}}).encode()

    one_action(root, action("first"))
    path = root / "ozra-local-data" / name
    torn = path.read_bytes() + b'{"seq":1,"prev'
    path.write_bytes(torn)
    undo = unwritable(path)
    try:
        local = one_action(root, action("second"))
        report = tmp_path / "report"
        shared = json.loads(finished(under_shim(shim, report, ONE_ACTION, root, action("second").decode())))
    finally:
        undo()
    assert "the file cannot be written (" in local["refused"]
    assert shared == local
    assert path.read_bytes() == torn
    assert lost_locks(report) == []
