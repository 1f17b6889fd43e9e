"""What the host file's roads cost as a project grows, with what its fleet may send at once.

- `send` of a new action, and `recover_in_flight` with nothing in flight, in a workflow's shared
  session of 100 and of 10,000 kept answers (each answer sent through `send`).
- A start, with one action in flight: `sessions_in_flight` and `suspends_in_flight`, and beside
  them `open_sessions` and `carried_unparked`, in a project of 1,000 and of 50,000 settled
  sessions (one answer each; made as `send` leaves them, by copying one such session's files).
- 1, 4 and 8 workers, each a process, sending notes without an instant into one shared session
  for a while: their sends a second in all, and the slowest send.

Goals: the figure at the larger size at most 1.3 times the figure at the smaller, for each of the
first two (printed beside each figure). The workers' figures are printed, and held to no goal.
Everything runs on tmpfs (/dev/shm where there is one), so that the disk's syncs do not hide
what the roads read.

OZRA_BENCH_HOST names another host file (the one before, say) to measure in the same way, in
the same run: its figures are printed after this one's, and held to no goal.

    python bench/bench_host_roads.py
    OZRA_BENCH_HOST=/path/to/earlier/ozra_host.py python bench/bench_host_roads.py
"""

import importlib.machinery
import importlib.util
import json
import multiprocessing
import os
import pathlib
import shutil
import sys
import tempfile
import time
import types

from ozra import _core
from short_mode import goal_met, sized

PROJECT = pathlib.Path(__file__).resolve().parents[1]
HOST_FILE = PROJECT / "examples" / "ozra_host.py"
IDENTITY_SEED, DECISION_SEED = bytes([7]) * 32, bytes([9]) * 32
KEYS = (_core.key_from_seed(IDENTITY_SEED).public_key_b64(), _core.key_from_seed(DECISION_SEED).public_key_b64())
ALLOW = ("[[rule]]\nid = 'allow'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
         "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
KEPT = sized((100, 10_000), (10, 60))
SETTLED = sized((1_000, 50_000), (20, 200))
WORKERS = (1, 4, 8)
SENDS, ROUNDS = sized((20, 5), (2, 1))
WORKING = sized(4.0, 0.5)  # seconds the workers send
GOAL = 1.3
FORK = multiprocessing.get_context("fork")


def imported(path: pathlib.Path) -> types.ModuleType:
    name = f"ozra_host_{abs(hash(str(path)))}"
    loader = importlib.machinery.SourceFileLoader(name, str(path))
    spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def project(folder: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path]:
    """A project with its keys and a policy that allows tool calls, and its lasting records."""
    data = folder / "project" / "ozra-local-data"
    data.mkdir(parents=True)
    (data / "identity.key").write_bytes(IDENTITY_SEED)
    (data / "decision.key").write_bytes(DECISION_SEED)
    (folder / "project" / "ozra.toml").write_text(ALLOW)
    return folder / "project", folder / "lasting"


def note(text: str, session: str | None) -> dict:
    action = {"verb": "tool_call", "tool_name": "add_note", "workflow": "notes", "account": "acct",
              "fields": {"note": text}}
    if session is not None:
        action["session_id"] = session
    return action


def best_per_call(call, arguments) -> float:
    """The fastest round's mean seconds per call of `call` over `arguments`, a round after another."""
    best = float("inf")
    for round_ in range(ROUNDS):
        start = time.perf_counter()
        for argument in arguments(round_):
            call(argument)
        best = min(best, (time.perf_counter() - start) / SENDS)
    return best


def session_figures(host: types.ModuleType, folder: pathlib.Path) -> dict[int, tuple[float, float]]:
    """Per number of kept answers in the shared session: seconds per send of a new action, and per
    recover_in_flight with nothing in flight."""
    root, lasting = project(folder)
    for kept in KEPT:
        for number in range(kept):
            host.send(root, lasting, note(f"{kept}.{number}", f"shared-{kept}"), *KEYS)
    figures = {}
    for kept in KEPT:
        sent = best_per_call(lambda action: host.send(root, lasting, action, *KEYS),
                             lambda round_: [note(f"{kept}.new.{round_}.{n}", f"shared-{kept}") for n in range(SENDS)])
        recovered = best_per_call(lambda session: host.recover_in_flight(root, lasting, session, *KEYS),
                                  lambda round_: [f"shared-{kept}"] * SENDS)
        figures[kept] = (sent, recovered)
    return figures


def settled_project(host: types.ModuleType, folder: pathlib.Path, settled: int) -> tuple[pathlib.Path, pathlib.Path]:
    """A project of `settled` sessions of one answer each, as send leaves them, and one action in
    flight: the first session made by send, the others by copying its files under their names."""
    root, lasting = project(folder)
    host.send(root, lasting, note("first", "settled-0"), *KEYS)
    first = _core.blake3_hash(b"settled-0")
    chains, records = root / "ozra-local-data" / "chains", root / "host-records"
    files = [path for path in (*chains.glob(f"{first}*"), *(records / first).glob("*")) if path.is_file()]
    answers = [path for path in lasting.iterdir() if path.name.startswith(("act-", "answer-"))]
    for number in range(1, settled):
        other = _core.blake3_hash(f"settled-{number}".encode())
        (records / other).mkdir()
        for path in files:
            shutil.copyfile(path, path.parent.parent / other / path.name if path.parent.name == first
                            else path.with_name(path.name.replace(first, other)))
        for path in answers:
            shutil.copyfile(path, path.with_name(path.name.replace(path.name[4:68] if path.name.startswith("act-")
                                                                   else path.name[7:71], f"{number:064x}")))
    with host.session_lock(root, "in-flight"):
        host.record_in_flight(root, note("in flight", "in-flight"))
    return root, lasting


def start_figures(host: types.ModuleType, folder: pathlib.Path) -> dict[int, tuple[float, float]]:
    """Per number of settled sessions: seconds for a start (sessions_in_flight and
    suspends_in_flight), and for open_sessions and carried_unparked."""
    figures = {}
    for settled in SETTLED:
        root, lasting = settled_project(host, folder / f"settled-{settled}", settled)
        assert host.sessions_in_flight(root) == ["in-flight"]
        start = best_per_call(lambda _: (host.sessions_in_flight(root), host.suspends_in_flight(root)),
                              lambda round_: range(SENDS))
        others = best_per_call(lambda _: (host.open_sessions(root), host.carried_unparked(root, lasting)),
                               lambda round_: range(SENDS))
        figures[settled] = (start, others)
    return figures


def worker(path: str, root: pathlib.Path, lasting: pathlib.Path, number: int, until: float, out) -> None:
    host = imported(pathlib.Path(path))
    sends, slowest, step = 0, 0.0, 0
    while time.monotonic() < until:
        start = time.perf_counter()
        host.send(root, lasting, note(f"worker {number}, note {step}", None), *KEYS)
        slowest = max(slowest, time.perf_counter() - start)
        sends, step = sends + 1, step + 1
    out.put((sends, slowest))


def worker_figures(path: pathlib.Path, folder: pathlib.Path) -> dict[int, tuple[float, float]]:
    """Per number of workers on the workflow's shared session: sends a second in all, and the slowest."""
    figures = {}
    for workers in WORKERS:
        root, lasting = project(folder / f"workers-{workers}")
        imported(path).send(root, lasting, note("first", None), *KEYS)  # the folders made before the clock starts
        out = FORK.Queue()
        until = time.monotonic() + 0.2 + WORKING
        processes = [FORK.Process(target=worker, args=(str(path), root, lasting, number, until, out))
                     for number in range(workers)]
        for process in processes:
            process.start()
        results = [out.get(timeout=120 + WORKING) for _ in processes]
        for process in processes:
            process.join(60)
        figures[workers] = (sum(sends for sends, _ in results) / WORKING, max(slow for _, slow in results))
    return figures


def measured(path: pathlib.Path, base: pathlib.Path) -> tuple[dict, dict, dict]:
    host = imported(path)
    folder = pathlib.Path(tempfile.mkdtemp(prefix="host-", dir=base))
    try:
        return session_figures(host, folder / "sessions"), start_figures(host, folder / "starts"), \
            worker_figures(path, folder / "workers")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def ratio_line(what: str, small: int, large: int, figure_small: float, figure_large: float, held: bool) -> bool:
    ratio = figure_large / figure_small
    met = ratio <= GOAL
    goal = f"(goal <= {GOAL}) {'met' if met else 'NOT met'}" if held else "(no goal)"
    print(f"  {what}: {small:,}: {figure_small * 1e3:9.3f} ms   {large:,}: {figure_large * 1e3:9.3f} ms   "
          f"{ratio:6.2f}x {goal}")
    return met or not held


def main() -> bool:
    base = pathlib.Path("/dev/shm") if os.path.isdir("/dev/shm") else PROJECT / "build"
    hosts = {"this host file": HOST_FILE}
    if os.environ.get("OZRA_BENCH_HOST"):
        hosts["the host file before"] = pathlib.Path(os.environ["OZRA_BENCH_HOST"])
    os.environ.pop("OZRA_KEY_PASSPHRASE", None)
    met = True
    for name, path in hosts.items():
        sessions, starts, workers = measured(path, base)
        held = name == "this host file"
        print(f"{name} ({path}), on {base}:")
        small, large = KEPT
        met &= ratio_line("send, kept answers", small, large, sessions[small][0], sessions[large][0], held)
        met &= ratio_line("recover_in_flight with nothing in flight, kept answers", small, large, sessions[small][1],
                          sessions[large][1], held)
        small, large = SETTLED
        met &= ratio_line("a start (sessions_in_flight, suspends_in_flight), settled sessions", small, large,
                          starts[small][0], starts[large][0], held)
        met &= ratio_line("open_sessions and carried_unparked, settled sessions", small, large, starts[small][1],
                          starts[large][1], held)
        for count, (rate, slowest) in workers.items():
            print(f"  {count} worker{'s' if count > 1 else ''} on one shared session: {rate:8.1f} sends a second in "
                  f"all, the slowest {slowest:6.3f} s")
    return met


def test_host_roads_goal():
    assert goal_met(main())


if __name__ == "__main__":
    sys.exit(0 if goal_met(main()) else 1)
