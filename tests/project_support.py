"""A project folder as the process and lifecycle tests set it up: the operator's and the
decision key's seeds in ozra-local-data, and a policy when one is given; a file of it that
cannot be written; a clean-up that deletes its session lock files while writers run; and an
action recorded in flight as the host file's send records it."""
import contextlib
import os
import pathlib
import shutil
import subprocess
import threading
import time
import types
import typing

import pytest

IDENTITY_SEED = bytes([7]) * 32
DECISION_SEED = bytes([9]) * 32


def keyed_project(root: pathlib.Path, policy: str | None = None) -> pathlib.Path:
    data = root / "ozra-local-data"
    data.mkdir(parents=True)
    (data / "identity.key").write_bytes(IDENTITY_SEED)
    (data / "decision.key").write_bytes(DECISION_SEED)
    if policy is not None:
        (root / "ozra.toml").write_text(policy)
    return root


def unwritable(path):
    """Makes `path` impossible to open for writing, also for root (the immutable flag)."""
    if os.geteuid() != 0:
        os.chmod(path, 0o444)
        return lambda: os.chmod(path, 0o644)
    if shutil.which("chattr") is None:
        pytest.skip("chattr (e2fsprogs) is not installed")
    if subprocess.run(["chattr", "+i", str(path)], capture_output=True).returncode != 0:
        pytest.skip("no immutable flag on this file system")
    return lambda: subprocess.run(["chattr", "-i", str(path)], check=True)


@contextlib.contextmanager
def lock_files_deleted(chains: pathlib.Path):
    """A clean-up script that deletes the session lock files of `chains` (the chains folder),
    again and again, for as long as the block runs; gives the list of those it deleted."""
    stop = threading.Event()
    deleted = []

    def janitor():
        while not stop.is_set():
            for lock in chains.glob("*.lock") if chains.is_dir() else ():
                with contextlib.suppress(FileNotFoundError):
                    lock.unlink()
                    deleted.append(lock.name)
            time.sleep(0.002)

    cleaner = threading.Thread(target=janitor)
    cleaner.start()
    try:
        yield deleted
    finally:
        stop.set()
        cleaner.join()


def in_flight_when_free(host: types.ModuleType, project: pathlib.Path, action: typing.Any,
                        then: typing.Callable[[typing.Any], object] = lambda sent: None) -> typing.Any:
    """The host file's record_in_flight as its send takes it: under the session's lock held
    shared, tried again with the lock let go while another action in flight holds the instant;
    `then` gets what was recorded, under the lock. Gives what was recorded."""
    while True:
        with host.session_lock(project, action.get("session_id") or action["workflow"]):
            try:
                sent, _ = host.record_in_flight(project, action)
            except FileExistsError:
                pass  # another action in flight holds the instant: the lock let go, then again
            else:
                then(sent)
                return sent
        time.sleep(0.02)
