"""The package against the command line: same library, same bits."""

import re
import subprocess

import numpy as np
import pytest

import zelvan
from conftest import read_table, report_figures, run_cli, write_csv

LISTWISE = [("yhat", "predy"), ("residual", "resid_response"),
            ("std_residual", "std_res"), ("influence", "influ"),
            ("cooks_d", "cooksD"), ("local_r2", "localR2"),
            ("bandwidth", "bandwidths")]

REPORT = [("residual sum of squares", "resid_ss"),
          ("effective number of parameters tr(S)", "tr_S"),
          ("tr(S'S)", "tr_STS"),
          ("residual df n - 2 tr(S) + tr(S'S)", "df_resid"),
          ("AIC", "aic"), ("AICc", "aicc"), ("BIC", "bic"),
          ("R-squared", "R2"), ("CV", "CV")]


def assert_listwise_equal(table, r, names):
    for col, attr in LISTWISE:
        np.testing.assert_array_equal(getattr(r, attr)[:, 0], table[col],
                                      err_msg=col)
    for j, name in enumerate(names):
        for prefix, attr in (("est_", "params"), ("se_", "bse"),
                             ("t_", "tvalues")):
            np.testing.assert_array_equal(getattr(r, attr)[:, j],
                                          table[prefix + name],
                                          err_msg=prefix + name)


def assert_report_equal(text, r):
    fig = report_figures(text)["local"]
    for label, attr in REPORT:
        assert fig[label] == float("%.10g" % getattr(r, attr)), label
    assert fig["sigma"] == float("%.10g" % np.sqrt(r.sigma2))
    assert fig["-2 log-likelihood"] == float("%.10g" % (-2 * r.llf))


def cli_trials(text):
    """(bandwidth, score) of every trial line the command line prints (all
    of them with --trials)."""
    pat = re.compile(r"^\s+(?:K|bandwidth) = (\S+)\s+\S+ = (\S+)$")
    return [(float(m[1]), float(m[2])) for m in map(pat.match,
                                                     text.splitlines()) if m]


def test_demo_equals_the_command_line(cli, tmp_path):
    text = run_cli(cli, "--demo", "--dir", tmp_path, "--trials")
    data = read_table(tmp_path / "data.csv")
    sim = zelvan.simulate()
    np.testing.assert_array_equal(sim.coords, np.c_[data["u"], data["v"]])
    np.testing.assert_array_equal(sim.y[:, 0], data["y"])
    np.testing.assert_array_equal(sim.X, np.c_[data["x1"], data["x2"]])
    np.testing.assert_array_equal(
        sim.beta, np.c_[data["beta0"], data["beta1"], data["beta2"]])

    sel = zelvan.Sel_BW(sim.coords, sim.y, sim.X)
    bw = sel.search(criterion="AICc")
    assert isinstance(bw, int)
    chosen = int(re.search(r"Selected: adaptive bandwidth K = (\d+)", text)[1])
    assert bw == chosen
    assert [(b, float("%.10g" % s)) for b, s in sel.sel_hist] == \
        cli_trials(text)
    assert sel.bw[0] == bw and sel.bw[2] is sel.sel_hist
    lo, hi = re.search(r"K from (\d+) to (\d+)", text).groups()
    assert (sel.bw_min, sel.bw_max) == (int(lo), int(hi))

    r = zelvan.GWR(sim.coords, sim.y, sim.X, bw, sigma2_v1=False,
                   name_x=["x1", "x2"]).fit()
    assert_listwise_equal(read_table(tmp_path / "listwise.csv"), r,
                          ["Intercept", "x1", "x2"])
    assert_report_equal(text, r)
    assert sel.bw[1] == r.aicc

    # The global model of the summary is the command line's.
    g, fig = r._global_fit(), report_figures(text)["global"]
    assert fig["residual sum of squares"] == float("%.8g" % g["resid_ss"])
    assert fig["AICc"] == float("%.8g" % g["aicc"])
    assert fig["adjusted R-squared"] == float("%.8g" % g["adj_R2"])
    for j, name in enumerate(["Intercept", "x1", "x2"]):
        # estimate, std. error, t, then the p-value
        row = re.search(r"^  %s +(\S+) +(\S+) +(\S+) +\S+$" % name, text,
                        re.M)
        assert [float(f) for f in row.groups()] == [
            float("%.6g" % g["params"][j]), float("%.6g" % g["bse"][j]),
            float("%.4g" % g["tvalues"][j])]


@pytest.fixture(scope="module")
def scattered(tmp_path_factory):
    """150 scattered observations with a smooth and a rough surface."""
    rng = np.random.default_rng(7)
    n = 150
    u, v = rng.uniform(0, 10, n), rng.uniform(0, 10, n)
    x1, x2 = rng.normal(size=n), rng.normal(size=n)
    y = 1 + np.sin(u / 3) * x1 + (v / 5) * x2 + rng.normal(0, 0.3, n)
    path = tmp_path_factory.mktemp("scattered") / "data.csv"
    write_csv(path, {"u": u, "v": v, "y": y, "x1": x1, "x2": x2})
    coords = np.c_[u, v]
    X = np.c_[x1, x2]
    return path, coords, y[:, None], X


MODEL = ["--y", "y", "--x", "x1,x2", "--coords", "u,v"]


@pytest.mark.parametrize("criterion", ["AICc", "AIC", "BIC", "CV"])
@pytest.mark.parametrize("fixed", [False, True])
def test_search_equals_the_command_line(cli, scattered, criterion, fixed):
    path, coords, y, X = scattered
    run = subprocess.run([cli, "--quiet", "--threads", "3", str(path), *MODEL,
                          "--select", criterion.lower(),
                          "--fixed" if fixed else "--adaptive", "--trials"],
                         capture_output=True, text=True)
    text = run.stdout
    sel = zelvan.Sel_BW(coords, y, X, fixed=fixed)
    bw = sel.search(criterion=criterion)
    trials = cli_trials(text)
    assert len(trials) == len(sel.sel_hist)
    for (b, s), (cb, cs) in zip(sel.sel_hist, trials):
        assert float("%.8g" % b if fixed else b) == cb
        assert float("%.10g" % s) == cs
    model = zelvan.GWR(coords, y, X, bw, fixed=fixed, sigma2_v1=False)
    # AIC can select local models that reproduce the data; both refuse such
    # a fit, whose sigma and tests are undefined, in the same words (the
    # command line adds which search chose it).
    if run.returncode == 2:
        with pytest.raises(ValueError) as e:
            model.fit()
        assert "residual df" in str(e.value)
        assert run.stderr.startswith("zelvan-gwr: " + str(e.value) + " ("), \
            run.stderr
        return
    assert run.returncode == 0, run.stderr
    r = model.fit()
    attr = {"AICc": "aicc", "AIC": "aic", "BIC": "bic", "CV": "CV"}[criterion]
    assert sel.bw[1] == getattr(r, attr)


def test_fixed_bandwidth_listwise_equals_the_command_line(cli, scattered,
                                                          tmp_path):
    path, coords, y, X = scattered
    d = 3.25
    out = tmp_path / "listwise.csv"
    text = run_cli(cli, path, *MODEL, "--bandwidth", d, "--out", out)
    r = zelvan.GWR(coords, y, X, d, fixed=True, sigma2_v1=False,
                   name_x=["x1", "x2"]).fit()
    assert_listwise_equal(read_table(out), r, ["Intercept", "x1", "x2"])
    assert_report_equal(text, r)


def test_local_tests_equal_the_command_line(cli, scattered, tmp_path):
    # With the command line's sigma, the critical |t| is on its df, the
    # residual df of the p-values: at its adjusted levels it is the report's
    # figure, and the t-values it keeps are the cells sig_ marks.
    path, coords, y, X = scattered
    out = tmp_path / "listwise.csv"
    text = run_cli(cli, path, *MODEL, "--bandwidth", 3.25, "--out", out)
    r = zelvan.GWR(coords, y, X, 3.25, fixed=True, sigma2_v1=False).fit()
    row = re.search(r"^  critical \|t\| +(\S+) +(\S+) +(\S+)$", text, re.M)
    levels = [zelvan._zelvan.adjusted_alpha(a, r.k, r.tr_S)
              for a in (0.1, 0.05, 0.01)]
    assert [float(f) for f in row.groups()] == [
        float("%.6g" % r.critical_tval(a)) for a in levels]
    assert re.search(r"critical \|t\| with n - 2 tr\(S\) \+ tr\(S'S\) = "
                     r"(\S+) df", text)[1] == "%.6g" % r.df_resid
    table = read_table(out)
    kept = r.filter_tvals(alpha=levels[1])
    for j, name in enumerate(["Intercept", "x1", "x2"]):
        np.testing.assert_array_equal(kept[:, j] != 0,
                                      table["sig_" + name] != 0, name)
        np.testing.assert_array_equal(np.sign(kept[:, j]),
                                      table["sig_" + name], name)
    # PySAL's own convention keeps n - 1.
    v1 = zelvan.GWR(coords, y, X, 3.25, fixed=True).fit()
    assert v1.critical_tval(0.01) == zelvan._zelvan.critical_t(0.01,
                                                               r.n - 1.0)
    assert r.critical_tval(0.01) == zelvan._zelvan.critical_t(0.01,
                                                              r.df_resid)
