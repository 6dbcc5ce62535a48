"""The README's tutorial runs and gives the command line's numbers."""

import pathlib
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"


def test_demo_tutorial(tmp_path):
    png = tmp_path / "b2.png"
    r = subprocess.run([sys.executable, str(EXAMPLES / "demo.py"), str(png)],
                       capture_output=True, text=True, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert "bandwidth K = 38 AICc = 1188.05965885" in r.stdout
    # The command line's demo: RMSE 0.153521, 0.137516, 0.275035.
    assert "RMSE of b0, b1, b2: [0.153521 0.137516 0.275035]" in r.stdout
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        assert "no map" in r.stdout
    else:
        assert png.stat().st_size > 1000


def test_fit_csv(tmp_path):
    from conftest import write_csv
    import zelvan
    sim = zelvan.simulate()
    path = tmp_path / "d.csv"
    write_csv(path, {"u": sim.coords[:, 0], "v": sim.coords[:, 1],
                     "y": sim.y[:, 0], "x1": sim.X[:, 0], "x2": sim.X[:, 1]})
    r = subprocess.run([sys.executable, str(EXAMPLES / "fit_csv.py"),
                        str(path), "46"], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("AICc 1189.42402 ")


def test_whole_analysis_tutorial(tmp_path):
    png = tmp_path / "est_x2.png"
    r = subprocess.run([sys.executable, str(EXAMPLES / "tutorial.py"),
                        str(png)], capture_output=True, text=True,
                       cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    # The command line's report on its demo data: the interval, the local
    # tests at 5%, the ANOVA and the Monte Carlo test (--montecarlo 19
    # --seed 5 --keep-bandwidth).
    for words in ("bandwidth K = 38 interval: (38, 48)",
                  "adjusted alpha 0.00120811, critical |t| 3.25729",
                  "ANOVA F = 29.9706, p = 1.06361e-172",
                  "Monte Carlo p-values (19 permutations): [1.   0.05 0.05]",
                  "Poisson: K = "):
        assert words in r.stdout, r.stdout
    try:
        import geopandas  # noqa: F401
        import matplotlib  # noqa: F401
    except ImportError:
        assert "no map" in r.stdout
    else:
        assert png.stat().st_size > 1000
