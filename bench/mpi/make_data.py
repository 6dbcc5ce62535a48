"""Writes the benchmark's data: n points uniform in the unit square, an
intercept and three standard normal covariates, y linear in them with
coefficients that vary over the square, plus noise. Fixed seed.

usage: make_data.py N FILE.csv
"""
import sys

import numpy as np

n, path = int(sys.argv[1]), sys.argv[2]
rng = np.random.default_rng(20260101)
u, v = rng.random(n), rng.random(n)
x = rng.standard_normal((n, 3))
y = 1 + x[:, 0] * (1 + u) - x[:, 1] * (1 + v) + 0.5 * x[:, 2] + 0.3 * rng.standard_normal(n)
np.savetxt(path, np.column_stack([y, x, u, v]), delimiter=",", fmt="%.17g",
           header="y,x1,x2,x3,u,v", comments="")
