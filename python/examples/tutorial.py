"""A whole analysis on the classic simulation: the search, the fit and its
summary, the significance of the local estimates, the tests against the
global model, a map, prediction at new points and a Poisson model.

Run:  python3 examples/tutorial.py [MAP.png]
"""

import sys

import numpy as np

import zelvan
from zelvan import GWR, Poisson, Sel_BW

sim = zelvan.simulate()
coords, y, X = sim.coords, sim.y, sim.X

# 1. The bandwidth: every K from the lowest non-singular one to n, by AICc,
#    and the bandwidths that Akaike weights support.
selector = Sel_BW(coords, y, X)
bw = selector.search(criterion="AICc")
model = GWR(coords, y, X, bw, name_x=["x1", "x2"], sigma2_v1=False)
results = model.fit()
print("bandwidth K =", bw, "interval:", results.get_bws_intervals(selector))
print(results.summary(as_str=True).splitlines()[1])

# 2. Which local estimates differ from 0, at 5% allowing for multiple
#    tests: the adjusted level, its critical |t| and the share per column.
tests = results.local_tests(0.05)
print(f"adjusted alpha {tests.adjusted_alpha:.6g}, critical |t| "
      f"{tests.critical_t:.6g}, significant shares {tests.share}")
p = results.p_values                      # n by 3, two-sided

# 3. Does GWR improve on the global model, and which coefficients vary?
anova = results.anova()
print(f"ANOVA F = {anova.F:.6g}, p = {anova.p:.6g}")
f = results.f_tests()
print("F3 p-values:", [f"{t.p:.3g}" for t in f.F3])
mc = results.spatial_variability(selector, n_iters=19, seed=5,
                                 keep_bandwidth=True)
print("Monte Carlo p-values (19 permutations):", mc)
corr, vif, cn, vdp = results.local_collinearity()
print(f"largest local condition number {cn.max():.4g}")

# 4. A map of the estimate of b2 from the listwise table (geopandas and
#    matplotlib, where installed).
try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    frame = results.to_frame()
except ImportError as e:
    print("no map:", e)
else:
    ax = frame.plot(column="est_x2", cmap="viridis", markersize=30,
                    legend=True)
    ax.set_title(f"GWR estimate of b2, K = {bw}")
    out = sys.argv[1] if len(sys.argv) > 1 else "est_x2.png"
    ax.figure.savefig(out, dpi=80)
    print("wrote", out)

# 5. The local models at new points between the observations.
points = np.array([[3.5, 4.5], [12.5, 12.5], [20.5, 2.5]])
P = np.array([[0.0, 1.0], [1.0, 1.0], [-1.0, 0.5]])
pred = model.predict(points, P)
print("predictions:", np.round(pred.predictions[:, 0], 4),
      "their standard errors:", np.round(pred.se_prediction[:, 0], 4))

# 6. A Poisson model: counts with expected values E exp(x b), b varying.
rng = np.random.default_rng(1)
E = rng.uniform(5, 15, len(y))
rate = np.exp(-0.5 + 0.1 * sim.beta[:, 1] * X[:, 0])
counts = rng.poisson(E * rate).astype(float)
psel = Sel_BW(coords, counts, X[:, :1], family=Poisson(), offset=E)
pbw = psel.search()
pois = GWR(coords, counts, X[:, :1], pbw, family=Poisson(), offset=E,
           name_x=["x1"]).fit()
print(f"Poisson: K = {pbw}, deviance explained {pois.D2:.4f}")
