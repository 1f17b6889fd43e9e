"""The benchmarks' short mode.

With OZRA_BENCH_SHORT=1 every benchmark runs through its own code at small sizes and a
round or two, prints its figures and does not hold them to its goals (so small a run on a
shared machine says nothing about them). `make test` runs the benchmarks so, to keep each
one working; `make bench` runs them in full, goals checked.
"""

import os

SHORT = os.environ.get("OZRA_BENCH_SHORT") == "1"


def sized(full, short):
    """`full`, or `short` in the short mode."""
    return short if SHORT else full


def goal_met(met):
    """Whether a benchmark passes on a goal: the goal's own outcome, or always in the short
    mode."""
    return bool(met) or SHORT
