<<<<<<< HEAD
"""The one timing loop of the paired benchmarks: the best mean time per call over rounds."""
=======
"""The best time per call over several rounds, for the one-run comparisons of bench_*.py."""
>>>>>>> issue-18

import time


def best_per_call(fn, calls=2000, rounds=7):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        best = min(best, (time.perf_counter() - start) / calls)
    return best
