"""The timing loops of the paired benchmarks: the best mean time per call over rounds (one
round of a few calls in the short mode); and the many-process runs, in a scratch folder in
memory, with the ratio of their throughputs."""

import multiprocessing
import os
import tempfile
import time

from short_mode import sized


def best(fn, rounds=5):
    """The fastest of `rounds` single runs of `fn`, in seconds."""
    out = float("inf")
    for _ in range(sized(rounds, 1)):
        start = time.perf_counter()
        fn()
        out = min(out, time.perf_counter() - start)
    return out


def best_per_call(fn, calls=2000, rounds=7):
    """The fastest of `rounds` runs of `calls` calls, in seconds per call."""
    best = float("inf")
    calls = sized(calls, min(calls, 3))
    for _ in range(sized(rounds, 1)):
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def compare(ours_label, ours, bare_label, bare, goal):
    """Times both calls in one run and prints them with their ratio against the goal."""
    ours_time = best_per_call(ours)
    bare_time = best_per_call(bare)
    ratio = ours_time / bare_time
    _print_figures([(ours_label, f"{ours_time * 1e6:8.2f} us"), (bare_label, f"{bare_time * 1e6:8.2f} us")],
                   ratio, f"<= {goal}", ratio <= goal)
    return ratio


def _print_figures(figures, ratio, goal, met):
    """Labelled figures, one a line, then their ratio against the goal."""
    width = max(len("ratio"), *(len(label) for label, _ in figures))
    for label, figure in figures:
        print(f"{label:<{width}} : {figure}")
    print(f"{'ratio':<{width}} : {ratio:8.3f}  (goal {goal})  {'met' if met else 'NOT met'}")


def paired_best_per_call(fns, calls=2000, rounds=15):
    """The best mean time per call of each function, their rounds interleaved, so that a
    change in the machine's load between rounds falls on every function alike."""
    best = [float("inf")] * len(fns)
    calls = sized(calls, min(calls, 3))
    for _ in range(sized(rounds, 1)):
        for k, fn in enumerate(fns):
            start = time.perf_counter()
            for _ in range(calls):
                fn()
            best[k] = min(best[k], (time.perf_counter() - start) / calls)
    return best


def memory_scratch(prefix):
    """A new folder on tmpfs (/dev/shm) where there is one, else in the temporary folder."""
    return tempfile.mkdtemp(prefix=prefix, dir="/dev/shm" if os.path.isdir("/dev/shm") else None)


def seconds_in_processes(target, argument_lists):
    """Runs `target(*arguments)` in one forked process per list of arguments, all started
    together: the seconds until the last one ended. Fails when any of them failed."""
    context = multiprocessing.get_context("fork")
    workers = [context.Process(target=target, args=tuple(arguments)) for arguments in argument_lists]
    start = time.perf_counter()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    took = time.perf_counter() - start
    assert all(worker.exitcode == 0 for worker in workers)
    return took


def speedup(one_label, one, many_label, many, unit, goal):
    """Prints two throughputs and their ratio against the goal (at least `goal`); the ratio."""
    ratio = many / one
    _print_figures([(one_label, f"{one:8.1f} {unit}/s"), (many_label, f"{many:8.1f} {unit}/s")], ratio,
                   f">= {goal}", ratio >= goal)
    return ratio
