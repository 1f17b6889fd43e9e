"""The timing loops of the paired benchmarks: the best mean time per call over rounds."""

import time


def best_per_call(fn, calls=2000, rounds=7):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def paired_best_per_call(fns, calls=2000, rounds=15):
    """The best mean time per call of each function, their rounds interleaved, so that a
    change in the machine's load between rounds falls on every function alike."""
    best = [float("inf")] * len(fns)
    for _ in range(rounds):
        for k, fn in enumerate(fns):
            start = time.perf_counter()
            for _ in range(calls):
                fn()
            best[k] = min(best[k], (time.perf_counter() - start) / calls)
    return best
