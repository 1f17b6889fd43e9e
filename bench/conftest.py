import pathlib
import sys

# The documents module sits beside the benchmarks.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
