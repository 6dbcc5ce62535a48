"""The command line's --demo from Python: simulate, select, fit, map.

Run:  python3 examples/demo.py [MAP.png]
"""

import sys

import numpy as np

from zelvan import GWR, Sel_BW, simulate

sim = simulate()                     # 625 observations on a 25 by 25 grid
coords, y, X = sim.coords, sim.y, sim.X

selector = Sel_BW(coords, y, X)      # adaptive bi-square, intercept added
bw = selector.search(criterion="AICc")
print("bandwidth K =", bw, "AICc =", selector.bw[1])

results = GWR(coords, y, X, bw, name_x=["x1", "x2"]).fit()
results.summary()

# How well the local fits recover the true surfaces.
rmse = np.sqrt(((results.params - sim.beta) ** 2).mean(axis=0))
print("RMSE of b0, b1, b2:", np.round(rmse, 6))

# Significant local estimates at the 5% level, allowing for multiple tests.
t = results.filter_tvals()
print("share of significant x2 estimates:", (t[:, 2] != 0).mean())

try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    print("matplotlib not installed (apt-get install python3-matplotlib): "
          "no map")
else:
    fig, axes = plt.subplots(1, 2, figsize=(9, 4.3), constrained_layout=True)
    for ax, values, title in ((axes[0], sim.beta[:, 2], "true b2"),
                              (axes[1], results.params[:, 2],
                               f"GWR estimate of b2, K = {bw}")):
        grid = values.reshape(25, 25)   # u runs fastest
        im = ax.imshow(grid, origin="lower", vmin=1, vmax=5, cmap="viridis")
        ax.set(title=title, xlabel="u", ylabel="v")
    fig.colorbar(im, ax=axes, shrink=0.8)
    out = sys.argv[1] if len(sys.argv) > 1 else "gwr_b2.png"
    fig.savefig(out, dpi=80)
    print("wrote", out)
