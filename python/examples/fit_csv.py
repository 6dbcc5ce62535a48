"""Fit an adaptive GWR to a CSV file, as the command line does.

python3 examples/fit_csv.py FILE.csv K [--read-only]

The file has a header row and the columns u, v, y, x1, x2. With --read-only
the script stops after reading the file: the time of the rest is what
GWR(...).fit() costs.
"""

import sys

import numpy as np

path, k = sys.argv[1], int(sys.argv[2])
table = np.loadtxt(path, delimiter=",", skiprows=1)
if "--read-only" in sys.argv[3:]:
    sys.exit(0)

from zelvan import GWR  # noqa: E402

u, v, y, x1, x2 = table.T
results = GWR(np.c_[u, v], y, np.c_[x1, x2], k).fit()
print(f"AICc {results.aicc:.10g}  tr(S) {results.tr_S:.10g}")
