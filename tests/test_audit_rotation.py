"""The audit log rotated as the guide rotates it (`rotate_audit_log`) and the series checked as
its auditor checks it (`audit_series_verifies`), with the guide's own functions: a daily job on
days with and without actions, rotations killed by SIGKILL at each of their steps, processes
rotating while others append, a quarter of files handed over without the live log, files and
records removed, the way back from a log cut without its lock, and a whole restore of the
project, after which the series goes on.

Expectations come from outside the guide's code: the receipts `process` answered (every
allowed action has exactly one audit line in the series, in order), hashlib for the records'
SHA-256, and the module's own refusal of a broken log.
"""
import builtins
import hashlib
import json
import multiprocessing
import os
import pathlib
import shutil
import signal
import time
import types

import pytest

import guide_code
from project_support import keyed_project
from ozra import _core

ALLOW = ("[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
         "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
NAMES = ("rotate_audit_log", "audit_series_verifies", "rotation_records", "rotation_pin", "audit_log_verifies",
         "json_lines")
GUIDE: dict = {}
exec(compile(guide_code.functions(*NAMES), "docs/guide.md", "exec"), GUIDE)
guide = types.SimpleNamespace(**{name: GUIDE[name] for name in NAMES})
NO_RECORD = (0, "0" * 64)


class Project:
    """A project whose host allows actions and rotates the audit log, recording the rotations in
    its lasting records, beside the project folder; it keeps the action_hash of every action
    `process` allowed, in order."""

    def __init__(self, root: pathlib.Path):
        self.root = keyed_project(root, ALLOW)
        self.data = self.root / "ozra-local-data"
        self.rotations = root.with_name(f"{root.name}.lasting") / "audit-rotations.jsonl"
        self.allowed: list[str] = []

    def allow(self, count: int = 1, session: str = "s") -> None:
        for _ in range(count):
            action = {"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct",
                      "session_id": session, "fields": {"cmd": f"echo {len(self.allowed)} {os.getpid()}"}}
            answer = json.loads(_core.process(json.dumps(action).encode(), str(self.root)))
            assert answer["status"] == "allowed", answer
            self.allowed.append(answer["receipt"]["content"]["action_hash"])

    def rotate(self) -> tuple[int, str]:
        return guide.rotate_audit_log(self.root, self.rotations)

    def records(self) -> list[dict]:
        return [json.loads(line) for line in guide.rotation_records(self.rotations)]


def audit_hashes(path: pathlib.Path) -> list[str]:
    return [json.loads(line)["action_hash"] for line in path.read_bytes().split(b"\n") if line.strip()]


def holds_every_action_once(project: Project, pin: tuple[int, str]) -> None:
    """The series the records name verifies with the pin, names each file moved aside once, and
    with the live log holds one line for each action allowed, in order: nothing lost, nothing
    twice."""
    records = project.records()
    files = [record["file"] for record in records]
    assert sorted(files) == sorted(path.name for path in project.data.glob("audit.*.jsonl"))
    assert len(set(files)) == len(files)
    # Each record names its file's SHA-256 and the SHA-256 of the record before it; the pin
    # counts them and names the newest.
    previous = "0" * 64
    for line in project.rotations.read_bytes().split(b"\n")[:-1]:
        record = json.loads(line)
        assert record == {"file": record["file"], "previous_sha256": previous,
                          "sha256": hashlib.sha256((project.data / record["file"]).read_bytes()).hexdigest()}
        previous = hashlib.sha256(line).hexdigest()
    assert pin == (len(records), previous)
    assert guide.audit_series_verifies(project.data, project.rotations, pin)
    live = project.data / "audit.jsonl"
    series = [h for name in files for h in audit_hashes(project.data / name)]
    assert series + (audit_hashes(live) if live.exists() else []) == project.allowed


def hand_over(project: Project, folder: pathlib.Path) -> pathlib.Path:
    """What the auditor is handed: the files the records name, and the records; no live log."""
    folder.mkdir()
    shutil.copy(project.rotations, folder / "rotations.jsonl")
    for record in project.records():
        shutil.copy(project.data / record["file"], folder / record["file"])
    return folder


@pytest.fixture
def project(tmp_path: pathlib.Path) -> Project:
    return Project(tmp_path / "project")


def test_a_daily_job_rotates_a_project_with_no_log_and_twice_in_a_row(project: Project) -> None:
    # No action allowed yet: no log, nothing moved, nothing recorded, and the job goes on.
    assert project.rotate() == NO_RECORD
    assert project.rotate() == NO_RECORD
    assert project.records() == [] and not list(project.data.glob("audit*.jsonl"))
    assert guide.audit_series_verifies(project.data, project.rotations, NO_RECORD)
    project.allow(2)
    pin = project.rotate()
    assert pin[0] == 1 and project.rotate() == pin and project.rotate() == pin
    assert project.records() == [{"file": "audit.1.jsonl",
                                  "sha256": hashlib.sha256((project.data / "audit.1.jsonl").read_bytes()).hexdigest(),
                                  "previous_sha256": "0" * 64}]
    project.allow(1)
    pin = project.rotate()
    assert [record["file"] for record in project.records()] == ["audit.1.jsonl", "audit.2.jsonl"]
    holds_every_action_once(project, pin)


def test_a_quarter_of_daily_files_is_checked_as_handed_over_without_a_live_log(project: Project,
                                                                               tmp_path: pathlib.Path) -> None:
    pin = NO_RECORD
    for day in range(91):
        project.allow(day % 3)  # a day in three allows nothing
        pin = project.rotate()
    assert pin[0] == 60
    holds_every_action_once(project, pin)
    handed = hand_over(project, tmp_path / "auditor")
    assert guide.audit_series_verifies(handed, handed / "rotations.jsonl", pin)
    # A pin received earlier still covers the records it counts; the later ones are checked alike.
    earlier = guide.rotation_pin(guide.rotation_records(project.rotations)[:40])
    assert guide.audit_series_verifies(handed, handed / "rotations.jsonl", earlier)
    # Not a pin the host sent: another count, another newest record.
    assert not guide.audit_series_verifies(handed, handed / "rotations.jsonl", (61, pin[1]))
    assert not guide.audit_series_verifies(handed, handed / "rotations.jsonl", (60, earlier[1]))


def drop_record(handed: pathlib.Path, at: int, rechain: bool = False) -> None:
    """Removes the record at `at`; with `rechain`, rewrites those after it to chain again, as
    whoever removed a file with its record would."""
    lines = guide.rotation_records(handed / "rotations.jsonl")
    del lines[at]
    if rechain:
        previous = hashlib.sha256(lines[at - 1].encode()).hexdigest() if at else "0" * 64
        for index in range(at, len(lines)):
            lines[index] = json.dumps(dict(json.loads(lines[index]), previous_sha256=previous))
            previous = hashlib.sha256(lines[index].encode()).hexdigest()
    (handed / "rotations.jsonl").write_text("".join(line + "\n" for line in lines))


def remove_file(handed: pathlib.Path, number: int) -> None:
    (handed / f"audit.{number}.jsonl").unlink()


def cut_last_line(handed: pathlib.Path, number: int) -> None:
    path = handed / f"audit.{number}.jsonl"
    path.write_bytes(b"".join(line + b"\n" for line in path.read_bytes().split(b"\n")[:-2]))


@pytest.mark.parametrize("change", [
    pytest.param(lambda handed: (remove_file(handed, 3), drop_record(handed, 2)), id="a-file-and-its-record"),
    pytest.param(lambda handed: (remove_file(handed, 3), drop_record(handed, 2, rechain=True)),
                 id="a-file-and-its-record-the-rest-chained-again"),
    pytest.param(lambda handed: (remove_file(handed, 5), drop_record(handed, 4)), id="the-last-file-and-its-record"),
    pytest.param(lambda handed: (remove_file(handed, 1), drop_record(handed, 0, rechain=True)),
                 id="the-first-file-and-its-record-the-rest-chained-again"),
    pytest.param(lambda handed: remove_file(handed, 3), id="a-file"),
    pytest.param(lambda handed: drop_record(handed, 2), id="a-record"),
    pytest.param(lambda handed: cut_last_line(handed, 4), id="the-last-line-of-a-file"),
    pytest.param(lambda handed: (handed / "audit.2.jsonl").write_bytes(b"not an audit line\n"), id="a-file-replaced"),
    pytest.param(lambda handed: (handed / "rotations.jsonl").write_bytes(b"\xff\n"), id="records-that-do-not-read"),
])
def test_a_series_cut_changed_or_left_out_fails(project: Project, tmp_path: pathlib.Path, change) -> None:
    for _ in range(5):
        project.allow(2)
        pin = project.rotate()
    handed = hand_over(project, tmp_path / "auditor")
    assert guide.audit_series_verifies(handed, handed / "rotations.jsonl", pin)
    change(handed)
    assert not guide.audit_series_verifies(handed, handed / "rotations.jsonl", pin)


class KilledRecords:
    """The records file as a rotation in a child process writes it: a write of it at the step
    where the child kills itself is half made, a cut not made."""

    def __init__(self, file, steps: "Steps"):
        self.file, self.steps = file, steps

    def write(self, data: bytes) -> int:
        if self.steps.reached("write"):
            self.file.write(data[:len(data) // 2])
            self.file.flush()
            self.steps.kill()
        return self.file.write(data)

    def truncate(self, size: int) -> int:
        if self.steps.reached("truncate"):
            self.steps.kill()
        return self.file.truncate(size)

    def __getattr__(self, name: str):
        return getattr(self.file, name)

    def __enter__(self) -> "KilledRecords":
        return self

    def __exit__(self, *exc) -> None:
        self.file.close()


class Steps:
    """A rotation's steps on disk, in a child process: each write and cut of the records, each
    cut, move and sync of a file or folder. The child kills itself with SIGKILL at the step
    numbered `kill_at`, or at the first of the kind it names."""

    def __init__(self, kill_at: int | str | None):
        self.kill_at, self.seen = kill_at, []

    def reached(self, kind: str) -> bool:
        self.seen.append(kind)
        return self.kill_at in (len(self.seen), kind)

    @staticmethod
    def kill() -> None:
        os.kill(os.getpid(), signal.SIGKILL)

    def before(self, call):
        def step(*args, **kwargs):
            if self.reached(call.__name__):
                self.kill()
            return call(*args, **kwargs)
        return step


def rotate_in_child(project: Project, kill_at: int | str | None) -> list[str] | None:
    """The guide's rotation in a forked child that kills itself at `kill_at` (None: never): the
    kinds of the steps it made when it ran to its end, None when it was killed."""
    seen = project.root.with_name(f"{project.root.name}-steps.json")
    child = os.fork()
    if child == 0:
        try:
            steps = Steps(kill_at)
            os.rename, os.fsync, os.ftruncate = (steps.before(call) for call in (os.rename, os.fsync, os.ftruncate))
            GUIDE["open"] = lambda *args, **kwargs: KilledRecords(builtins.open(*args, **kwargs), steps)
            guide.rotate_audit_log(project.root, project.rotations)
            seen.write_text(json.dumps(steps.seen))
        finally:
            os._exit(0)
    _, status = os.waitpid(child, 0)
    if os.WIFSIGNALED(status):
        assert os.WTERMSIG(status) == signal.SIGKILL
        return None
    assert os.WEXITSTATUS(status) == 0
    return json.loads(seen.read_bytes())


def log_to_move(project: Project) -> tuple[int, str]:
    """One rotation done and its pin sent; three lines in the log since. Returns the pin."""
    project.allow(2)
    pin = project.rotate()
    project.allow(3)
    return pin


def left_by_kills(project: Project) -> tuple[int, str]:
    """Then a rotation killed half-way through its record (the log moved, no whole record), two
    actions allowed since, and an append killed part-way through its line."""
    pin = log_to_move(project)
    assert rotate_in_child(project, "write") is None
    assert not project.rotations.read_bytes().endswith(b"\n") and len(project.records()) == 1
    project.allow(2)
    with open(project.data / "audit.jsonl", "ab") as log:
        log.write(b'{"seq":2,"prev_hash":"')
    return pin


@pytest.mark.parametrize("before", [log_to_move, left_by_kills])
def test_a_rotation_killed_at_any_step_is_settled_by_the_next(tmp_path: pathlib.Path, before) -> None:
    template = Project(tmp_path / "template")
    before(template)
    steps = rotate_in_child(template, None)
    assert steps is not None and {"rename", "fsync", "write", "truncate"} <= set(steps)
    assert ("ftruncate" in steps) == (before is left_by_kills)
    for kill_at in range(1, len(steps) + 1):
        project = Project(tmp_path / f"killed-at-{kill_at}")
        sent = before(project)
        assert rotate_in_child(project, kill_at) is None
        # What the kill left passes the series check with the pin sent before it.
        assert guide.audit_series_verifies(project.data, project.rotations, sent)
        project.rotate()
        project.allow(2)
        pin = project.rotate()
        holds_every_action_once(project, pin)
        assert project.rotate() == pin


def append_or_rotate(project: Project, rotate: bool, allowed) -> None:
    """One process of the fleet: 15 actions allowed in a session of its own, or 15 rotations."""
    for _ in range(15):
        if rotate:
            project.rotate()
            time.sleep(0.01)
        else:
            project.allow(1, session=f"s-{os.getpid()}")
    allowed.put(project.allowed)


def test_processes_rotating_while_others_append_lose_and_repeat_nothing(project: Project) -> None:
    context = multiprocessing.get_context("fork")
    allowed = context.Queue()
    fleet = [context.Process(target=append_or_rotate, args=(project, rotate, allowed)) for rotate in [False, True] * 4]
    for process in fleet:
        process.start()
    answered = [hash_ for _ in fleet for hash_ in allowed.get(timeout=120)]
    for process in fleet:
        process.join(timeout=120)
        assert process.exitcode == 0
    pin = project.rotate()
    assert not (project.data / "audit.jsonl").exists()
    files = [record["file"] for record in project.records()]
    assert len(set(files)) == len(files) >= 2
    assert guide.audit_series_verifies(project.data, project.rotations, pin)
    series = [hash_ for name in files for hash_ in audit_hashes(project.data / name)]
    assert len(series) == 60 and sorted(series) == sorted(answered)


def test_a_log_cut_without_its_lock_is_refused_until_the_rotation_moves_it_aside(project: Project) -> None:
    project.allow(5)
    project.rotate()
    project.allow(22)
    # A cut without the lock that lands while the call of seq 21 appends leaves its line first.
    log = project.data / "audit.jsonl"
    log.write_bytes(log.read_bytes().split(b"\n")[-2] + b"\n")
    for _ in range(2):
        with pytest.raises(_core.OzraError, match="audit chain broken at seq 0: expected seq 0, found 21$"):
            project.allow(1)
    # The way back: the log moved aside under its lock, broken as it is.
    pin = project.rotate()
    project.allow(1)
    assert json.loads(log.read_bytes())["seq"] == 0
    assert [record["file"] for record in project.records()] == ["audit.1.jsonl", "audit.2.jsonl"]
    assert guide.audit_log_verifies(project.data / "audit.1.jsonl")
    assert not guide.audit_log_verifies(project.data / "audit.2.jsonl")
    assert not guide.audit_series_verifies(project.data, project.rotations, pin)


def test_records_inside_the_project_are_refused_before_anything_moves(project: Project) -> None:
    project.allow(1)
    inside = project.root / "host-records" / "audit-rotations.jsonl"
    with pytest.raises(ValueError, match="are inside the project folder .*: a restore of the project would take them "
                                         "back"):
        guide.rotate_audit_log(project.root, inside)
    assert not inside.parent.exists() and [path.name for path in project.data.glob("audit*")] == ["audit.jsonl"]


def entries(path: pathlib.Path) -> list[tuple[int, str]]:
    return [(line["seq"], line["entry_hash"]) for line in map(json.loads, guide.json_lines(path))]


@pytest.mark.parametrize("rotated_between", [True, False], ids=["a rotation between", "no rotation between"])
def test_after_a_whole_restore_the_series_goes_on_and_shows_the_rollback_to_the_auditor_only_after_a_rotation(
        project: Project, tmp_path: pathlib.Path, rotated_between: bool) -> None:
    auditor = tmp_path / "auditor"
    auditor.mkdir()
    pins = []

    def day(actions: int) -> None:
        """A day of the project: actions allowed, then the daily rotation; the host hands the
        auditor the file it moved aside, the records and the pin."""
        project.allow(actions)
        pins.append(project.rotate())
        for record in project.records():
            handed = auditor / record["file"]
            moved = project.data / record["file"]
            if handed.exists():
                assert not moved.exists() or moved.read_bytes() == handed.read_bytes(), "a name handed over twice"
            else:
                shutil.copy(moved, handed)
        shutil.copy(project.rotations, auditor / "rotations.jsonl")

    day(2)
    project.allow(3)
    backup = shutil.copytree(project.root, tmp_path / "backup")  # with a log in use
    if rotated_between:
        day(1)
        assert guide.audit_series_verifies(auditor, auditor / "rotations.jsonl", pins[-1])
    else:
        project.allow(1)  # its line goes back with the log in use, never handed over
    shutil.rmtree(project.root)
    shutil.copytree(backup, project.root)
    day(2)
    day(1)
    files = [f"audit.{n}.jsonl" for n in range(1, len(pins) + 1)]
    assert [record["file"] for record in project.records()] == files
    assert [pin[0] for pin in pins] == list(range(1, len(pins) + 1))
    for pin in pins:
        assert guide.audit_series_verifies(auditor, auditor / "rotations.jsonl", pin)
    # The rollback, as the auditor sees it: after a rotation between the backup and the restore,
    # the file after the restore begins with the lines of the log put back, lines that the file
    # before holds too, then parts from it. Without one, no file holds a line another holds: the
    # files show nothing, and only the record of the restore does.
    shared = [set(entries(auditor / name)) & set(entries(auditor / other))
              for name in files for other in files if name < other]
    if rotated_between:
        before, after = entries(auditor / "audit.2.jsonl"), entries(auditor / "audit.3.jsonl")
        assert after[:3] == before[:3] and after[3][0] == before[3][0] == 3 and after[3] != before[3]
        assert [len(lines) for lines in shared] == [0, 0, 0, 3, 0, 0]
    else:
        assert [len(lines) for lines in shared] == [0, 0, 0]
