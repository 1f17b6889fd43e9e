import pathlib
import sys

# The documents module sits beside the benchmarks.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from short_mode import SHORT  # noqa: E402


def pytest_report_header(config):
    if SHORT:
        return "short run (OZRA_BENCH_SHORT=1): small sizes, one round, goals not checked"
    return None
