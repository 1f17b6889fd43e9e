"""evidence_bundle_tar with its scratch folder on a disk against the same call on tmpfs.

The call stages the bundle's files in a private folder under $TMPDIR, tars them, reads the
archive back and removes the folder. On tmpfs that file work costs next to nothing; on a
disk it costs what the file system does for a handful of small files that live for well
under a millisecond. A file system that writes such files out before they are removed
(ext4 does for a file emptied by a truncation, when it is closed) makes the disk call
several times slower. The same bundles (one receipt, and eight) are built with TMPDIR on
each folder, their samples interleaved: each sample is the mean of a few calls, and each
disk sample is paired with the tmpfs sample taken right after it, so that a change in the
machine's load falls on both alike. The ratio is the median of the pairs' ratios.

Goal: the disk call within 5 times the tmpfs call. Measured here (ext4 on a virtual disk,
tmpfs calls of 0.07 to 0.1 ms), the release before the ownership checks of rewritten files
and this one both take 3 to 4 times as long on the disk (one receipt about 0.3 ms); with
every staged file truncated after its open, as those checks first had it, the disk call
took 8 to 11 times as long (about 1 ms).

The disk folder is /var/tmp, or BENCH_DISK_DIR; the tmpfs folder is /dev/shm. Without a
tmpfs, or with the disk folder on one, there is nothing to compare and the benchmark skips,
saying why.

    python bench/bench_bundle_scratch.py    # the timings and ratios
    pytest bench/bench_bundle_scratch.py    # the same, failing when a goal is missed
"""

import os
import shutil
import statistics
import tempfile
import time

import pytest

from bench_evidence_bundle import receipts_jsonl
from bench_signing import SEED
from ozra import _core
from short_mode import goal_met, sized

GOAL = 5.0
COUNTS = (1, 8)
SAMPLES = sized(300, 2)
CALLS_PER_SAMPLE = sized(5, 1)


def file_system_type(path):
    """The type of the file system holding `path`, as /proc/mounts names it (None when
    there is no such table)."""
    path = os.path.realpath(path)
    found, found_at = None, ""
    try:
        with open("/proc/mounts", encoding="utf-8") as mounts:
            for line in mounts:
                fields = line.split()
                if len(fields) < 3:
                    continue
                mount_point = fields[1].replace("\\040", " ")
                inside = path == mount_point or path.startswith(mount_point.rstrip("/") + "/")
                if inside and len(mount_point) >= len(found_at):
                    found, found_at = fields[2], mount_point
    except OSError:
        return None
    return found


def folders():
    """(disk folder, tmpfs folder), or the reason there is nothing to compare."""
    disk = os.environ.get("BENCH_DISK_DIR", "/var/tmp")
    memory = "/dev/shm"
    if not os.path.isdir(memory) or file_system_type(memory) != "tmpfs":
        return None, "no tmpfs at /dev/shm to compare the disk with"
    if not os.path.isdir(disk):
        return None, f"no disk folder at {disk}"
    kind = file_system_type(disk)
    if kind in (None, "tmpfs", "ramfs"):
        return None, f"{disk} is not on a disk (file system {kind})"
    return (disk, memory), None


def per_call(text, public_key, tmpdir):
    os.environ["TMPDIR"] = tmpdir
    start = time.perf_counter()
    for _ in range(CALLS_PER_SAMPLE):
        _core.evidence_bundle_tar(text, public_key)
    return (time.perf_counter() - start) / CALLS_PER_SAMPLE


def measure(count, disk, memory):
    """The median times per call with the scratch folder on `disk` and on `memory`, and the
    median ratio of paired samples."""
    text = receipts_jsonl(count)
    public_key = _core.key_from_seed(SEED).public_key_b64()
    saved = os.environ.get("TMPDIR")
    try:
        os.environ["TMPDIR"] = disk
        on_disk = _core.evidence_bundle_tar(text, public_key)
        os.environ["TMPDIR"] = memory
        assert _core.evidence_bundle_tar(text, public_key) == on_disk, "the bundle depends on where it was staged"
        pairs = [(per_call(text, public_key, disk), per_call(text, public_key, memory)) for _ in range(SAMPLES)]
    finally:
        if saved is None:
            os.environ.pop("TMPDIR", None)
        else:
            os.environ["TMPDIR"] = saved
    return (statistics.median(d for d, _ in pairs), statistics.median(m for _, m in pairs),
            statistics.median(d / m for d, m in pairs))


def main():
    found, reason = folders()
    if found is None:
        print("skipped: " + reason)
        return None
    # A folder of our own on the disk, so that nothing else under it is timed or left behind.
    disk = tempfile.mkdtemp(prefix="ozra-bench-scratch-", dir=found[0])
    memory = tempfile.mkdtemp(prefix="ozra-bench-scratch-", dir=found[1])
    try:
        met = True
        for count in COUNTS:
            on_disk, in_memory, ratio = measure(count, disk, memory)
            met = met and ratio <= GOAL
            print(f"{count} receipt(s): disk ({file_system_type(disk)}) {on_disk * 1e3:7.3f} ms  "
                  f"tmpfs {in_memory * 1e3:7.3f} ms  ratio {ratio:6.2f}  (goal <= {GOAL})  "
                  f"{'met' if ratio <= GOAL else 'NOT met'}")
        return met
    finally:
        shutil.rmtree(disk, ignore_errors=True)
        shutil.rmtree(memory, ignore_errors=True)


def test_bundle_scratch_on_disk_against_tmpfs():
    _, reason = folders()
    if reason:
        pytest.skip(reason)
    assert goal_met(main())


if __name__ == "__main__":
    main()
