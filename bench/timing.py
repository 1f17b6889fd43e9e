"""The timing loops of the paired benchmarks: the best mean time per call over rounds (one
round of a few calls in the short mode)."""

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
    width = max(len(ours_label), len(bare_label), len("ratio"))
    print(f"{ours_label:<{width}} : {ours_time * 1e6:8.2f} us")
    print(f"{bare_label:<{width}} : {bare_time * 1e6:8.2f} us")
    print(f"{'ratio':<{width}} : {ratio:8.3f}  (goal <= {goal})  {'met' if ratio <= goal else 'NOT met'}")
    return ratio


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
