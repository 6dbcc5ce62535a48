"""Prediction, the tests of the fit, collinearity, the bandwidth interval,
the Monte Carlo test and the lighter calls, against the command line's
files and report."""

import math
import re

import numpy as np
import pytest

import zelvan
from conftest import read_table, run_cli, write_csv

MODEL = ["--y", "y", "--x", "x1,x2", "--coords", "u,v"]
NAMES = ["Intercept", "x1", "x2"]


@pytest.fixture(scope="module")
def demo(tmp_path_factory, cli):
    """The demo's data, the command line's run on it with prediction points
    (between, on and far outside the observations), collinearity and a Monte
    Carlo test, and its files."""
    d = tmp_path_factory.mktemp("demo")
    run_cli(cli, "--demo", "--dir", d)
    data = read_table(d / "data.csv")
    coords = np.c_[data["u"], data["v"]]
    X = np.c_[data["x1"], data["x2"]]
    pts = np.r_[coords[::53] + [0.37, -0.21], coords[5:8], [[60.0, -30.0]]]
    px = np.r_[X[::53], X[5:8], [[0.5, -1.5]]]
    write_csv(d / "points.csv", {"u": pts[:, 0], "v": pts[:, 1],
                                 "x1": px[:, 0], "x2": px[:, 1]})
    text = run_cli(cli, d / "data.csv", *MODEL, "--select", "aicc",
                   "--collinearity", "--out", d / "listwise.csv",
                   "--predict", d / "points.csv",
                   "--predict-out", d / "pred.csv",
                   "--montecarlo", 19, "--seed", 5, "--keep-bandwidth")
    sel = zelvan.Sel_BW(coords, data["y"], X)
    bw = sel.search()
    r = zelvan.GWR(coords, data["y"], X, bw, sigma2_v1=False,
                   name_x=["x1", "x2"]).fit()
    return dict(text=text, coords=coords, y=data["y"], X=X, pts=pts, px=px,
                sel=sel, bw=bw, r=r, listwise=read_table(d / "listwise.csv"),
                pred=read_table(d / "pred.csv"))


def numbers_after(text, label):
    """The numbers on the report's line that starts with label."""
    line = re.search(r"^\s*" + re.escape(label) + r"(.*)$", text, re.M)[1]
    return [float(f) for f in re.findall(r"[-+]?\d[\d.e+-]*|nan|inf", line)]


def g(value, digits):
    return float(f"%.{digits}g" % value)


def test_prediction_equals_the_command_line(demo):
    model = zelvan.GWR(demo["coords"], demo["y"], demo["X"], demo["bw"])
    p = model.predict(demo["pts"], demo["px"])
    t = demo["pred"]
    np.testing.assert_array_equal(p.predictions[:, 0], t["prediction"])
    np.testing.assert_array_equal(p.se_prediction[:, 0], t["se_prediction"])
    np.testing.assert_array_equal(p.se_mean[:, 0], t["se_mean"])
    np.testing.assert_array_equal(p.bandwidths[:, 0], t["bandwidth"])
    for j, name in enumerate(NAMES):
        np.testing.assert_array_equal(p.params[:, j], t["est_" + name])
        np.testing.assert_array_equal(p.bse[:, j], t["se_" + name])
    np.testing.assert_array_equal(p.tvalues, p.params / p.bse)
    # At the observations' own locations: the calibration's estimates.
    r = demo["r"]
    at = slice(len(demo["pts"]) - 4, len(demo["pts"]) - 1)
    np.testing.assert_array_equal(p.params[at], r.params[5:8])
    np.testing.assert_array_equal(p.bse[at], r.bse[5:8])
    np.testing.assert_array_equal(p.resid_response, r.resid_response)
    assert p.scale == r.resid_ss / r.df_resid


def test_prediction_with_a_given_scale(demo):
    model = zelvan.GWR(demo["coords"], demo["y"], demo["X"], demo["bw"])
    p = model.predict(demo["pts"], demo["px"])
    resid = np.arange(3.0)
    q = model.predict(demo["pts"], demo["px"], exog_scale=4 * p.scale,
                      exog_resid=resid)
    np.testing.assert_array_equal(q.predictions, p.predictions)
    np.testing.assert_array_equal(q.params, p.params)
    # Standard errors scale with sigma: twice the variance's square root.
    np.testing.assert_allclose(q.bse, 2 * p.bse, rtol=4e-16, atol=0)
    np.testing.assert_allclose(q.se_prediction, 2 * p.se_prediction,
                               rtol=4e-16, atol=0)
    assert q.resid_response is resid and q.scale == 4 * p.scale
    same = model.predict(demo["pts"], demo["px"], exog_scale=p.scale)
    np.testing.assert_array_equal(same.bse, p.bse)


@pytest.mark.parametrize("args, words", [
    (([[1.0, 2.0, 3.0]], [[0.1, 0.2]]), "points must be p by 2"),
    (([[1.0, 2.0]], [[0.1, 0.2, 0.3]]), "P must hold the model's 2"),
    (([[np.nan, 2.0]], [[0.1, 0.2]]), r"row 1 \(counted from 1\)"),
    (([[1.0, 2.0]], [[0.1, 0.2]], -1.0), "exog_scale must be a positive"),
])
def test_prediction_refusals(demo, args, words):
    model = zelvan.GWR(demo["coords"], demo["y"], demo["X"], demo["bw"])
    with pytest.raises(ValueError, match=words):
        model.predict(*args)


def test_collinearity_equals_the_command_line(demo):
    corr, vif, cn, vdp = demo["r"].local_collinearity()
    t = demo["listwise"]
    np.testing.assert_array_equal(cn[:, 0], t["cond_number"])
    np.testing.assert_array_equal(corr[:, 0], t["corr_x1_x2"])
    for j, name in enumerate(["x1", "x2"]):
        np.testing.assert_array_equal(vif[:, j], t["vif_" + name])
    for j, name in enumerate(NAMES):
        np.testing.assert_array_equal(vdp[:, j], t["vdp_" + name])
    # A dense reference at a few observations (Belsley, Kuh and Welsch
    # 1980; Wheeler 2007), from the kernel weights.
    coords, X = demo["coords"], np.c_[np.ones(len(demo["y"])), demo["X"]]
    for i in (0, 200, 624):
        d = np.hypot(*(coords - coords[i]).T)
        b = demo["r"].bandwidths[i, 0]
        w = np.where(d < b, (1 - (d / b) ** 2) ** 2, 0.0)
        z = np.sqrt(w)[:, None] * X
        z /= np.linalg.norm(z, axis=0)
        lam, vec = np.linalg.eigh(z.T @ z)
        assert cn[i, 0] == pytest.approx(np.sqrt(lam[-1] / lam[0]),
                                         rel=1e-10)
        phi = vec ** 2 / lam
        np.testing.assert_allclose(vdp[i], phi[:, 0] / phi.sum(axis=1),
                                   rtol=1e-9)
        mean = w @ X[:, 1:] / w.sum()
        c = (X[:, 1:] - mean) * np.sqrt(w)[:, None]
        cov = c.T @ c
        corr_i = cov / np.sqrt(np.outer(np.diag(cov), np.diag(cov)))
        assert corr[i, 0] == pytest.approx(corr_i[0, 1], rel=1e-10)
        np.testing.assert_allclose(vif[i], np.diag(np.linalg.inv(corr_i)),
                                   rtol=1e-10)


def test_tests_equal_the_command_line(demo):
    r, text, t = demo["r"], demo["text"], demo["listwise"]
    for j, name in enumerate(NAMES):
        np.testing.assert_array_equal(r.p_values[:, j], t["p_" + name])
    tests = r.local_tests(0.05)
    for j, name in enumerate(NAMES):
        np.testing.assert_array_equal(tests.significance[:, j],
                                      t["sig_" + name])
    crit = numbers_after(text, "critical |t|")
    assert [g(r.local_tests(a).critical_t, 6) for a in (0.1, 0.05, 0.01)] \
        == crit
    assert tests.adjusted_alpha == 0.05 * 3 / r.tr_S
    assert tests.df == r.df_resid

    a = r.anova()
    assert numbers_after(text, "global residuals") == [
        g(a.global_ss, 10), float("%.6f" % a.global_df)]
    assert numbers_after(text, "GWR improvement") == [
        g(a.improvement_ss, 10), float("%.6f" % a.improvement_df),
        g(a.improvement_ms, 10), g(a.F, 6)]
    assert a.gwr_ss == r.resid_ss and a.gwr_df == r.df_resid
    assert str(a) in text

    f = r.f_tests()
    assert f.computed
    for name, test in (("F1", f.F1), ("F2", f.F2)):
        assert numbers_after(text, name + " ") == [
            g(test.F, 8), g(test.df1, 6), g(test.df2, 6), g(test.p, 6)]
    for j, name in enumerate(NAMES):
        test = f.F3[j]
        assert numbers_after(text, "F3 " + name) == [
            g(test.F, 8), g(test.df1, 6), g(test.df2, 6), g(test.p, 6)]
    traces = dict(re.findall(r"(delta1|delta2|nu1|nu2) = ([^,\s]+)", text))
    assert {k: float(v) for k, v in traces.items()} == {
        "delta1": g(f.delta1, 10), "delta2": g(f.delta2, 10),
        "nu1": g(f.nu1, 10), "nu2": g(f.nu2, 10)}
    assert str(f) in text


def test_bandwidth_interval_equals_the_command_line(demo):
    lo, hi = map(int, re.search(r"95% of the weight between K = (\d+) and "
                                r"K = (\d+)", demo["text"]).groups())
    assert demo["r"].get_bws_intervals(demo["sel"]) == (lo, hi) == (38, 48)
    # A wider level holds a wider interval.
    wide = demo["r"].get_bws_intervals(demo["sel"], level=0.999)
    assert wide[0] <= lo and wide[1] >= hi and wide != (lo, hi)
    cv = zelvan.Sel_BW(demo["coords"], demo["y"], demo["X"])
    cv.search(criterion="CV", bw_min=30, bw_max=60)
    with pytest.raises(ValueError, match="need an AICc or AIC search"):
        demo["r"].get_bws_intervals(cv)


def test_fixed_interval_equals_the_command_line(cli, tmp_path):
    rng = np.random.default_rng(3)
    n = 120
    u, v = rng.uniform(0, 10, n), rng.uniform(0, 10, n)
    x1, x2 = rng.normal(size=n), rng.normal(size=n)
    y = 1 + np.cos(u / 2) * x1 + (v / 4) * x2 + rng.normal(0, 0.3, n)
    path = tmp_path / "d.csv"
    write_csv(path, {"u": u, "v": v, "y": y, "x1": x1, "x2": x2})
    text = run_cli(cli, path, *MODEL, "--select", "aicc", "--fixed")
    m = re.search(r"95% of the weight between (\S+) and (\S+)$", text,
                  re.M)
    sel = zelvan.Sel_BW(np.c_[u, v], y, np.c_[x1, x2], fixed=True)
    bw = sel.search()
    r = zelvan.GWR(np.c_[u, v], y, np.c_[x1, x2], bw, fixed=True).fit()
    lo, hi = r.get_bws_intervals(sel)
    assert (lo, hi) == (float(m[1]), float(m[2]))
    assert lo < bw < hi


def test_monte_carlo_kept_bandwidth_equals_the_command_line(demo):
    r, text = demo["r"], demo["text"]
    p = r.spatial_variability(demo["sel"], n_iters=19, seed=5,
                              keep_bandwidth=True)
    mc = r.montecarlo
    table = text[text.index("Monte Carlo test"):]
    for j, name in enumerate(NAMES):
        var, exceeded, pj = numbers_after(table, name)
        assert (g(mc["observed"][j], 8), mc["exceed"][j], g(p[j], 6)) == \
            (var, exceeded, pj)
    assert mc["report"].strip("\n") in text
    assert mc["replicates"].shape == (19, 3)
    # The statistic is the variance of each column's estimates, divisor n.
    np.testing.assert_allclose(mc["observed"], r.params.var(axis=0),
                               rtol=1e-12)
    assert list(p) == [(1 + e) / 20 for e in mc["exceed"]]


def test_monte_carlo_reselected_equals_the_command_line(cli, tmp_path):
    rng = np.random.default_rng(11)
    n = 90
    u, v = rng.uniform(0, 10, n), rng.uniform(0, 10, n)
    x1, x2 = rng.normal(size=n), rng.normal(size=n)
    y = 1 + (u / 5) * x1 + x2 + rng.normal(0, 0.4, n)
    path = tmp_path / "d.csv"
    write_csv(path, {"u": u, "v": v, "y": y, "x1": x1, "x2": x2})
    text = run_cli(cli, path, *MODEL, "--select", "aicc",
                   "--montecarlo", 7, "--seed", 123)
    coords, X = np.c_[u, v], np.c_[x1, x2]
    sel = zelvan.Sel_BW(coords, y, X)
    bw = sel.search()
    assert bw == int(re.search(r"Selected: adaptive bandwidth K = (\d+)",
                               text)[1])
    r = zelvan.GWR(coords, y, X, bw, name_x=["x1", "x2"]).fit()
    p = r.spatial_variability(sel, n_iters=7, seed=123)
    assert "bandwidth re-selected in every replicate" in text
    assert r.montecarlo["report"].strip("\n") in text
    table = text[text.index("Monte Carlo test"):]
    for j, name in enumerate(NAMES):
        var, exceeded, pj = numbers_after(table, name)
        assert (g(r.montecarlo["observed"][j], 8), r.montecarlo["exceed"][j],
                g(p[j], 6)) == (var, exceeded, pj)
    with pytest.raises(ValueError, match="n_iters must be a positive int"):
        r.spatial_variability(sel, n_iters=0)


def test_lite_fit_and_summary_text(demo):
    model = zelvan.GWR(demo["coords"], demo["y"], demo["X"], demo["bw"],
                       sigma2_v1=False)
    lite = model.fit(lite=True)
    r = demo["r"]
    for key in ("params", "predy", "resid_response", "influ", "bandwidths"):
        np.testing.assert_array_equal(getattr(lite, key), getattr(r, key),
                                      err_msg=key)
    assert not hasattr(lite, "bse")
    text = r.summary(as_str=True)
    assert text == r.summary(as_text=True)
    assert "Bandwidth used:" in text and text.endswith("=" * 75)
    with pytest.raises(ValueError, match="singular"):
        zelvan.GWR(demo["coords"], demo["y"], demo["X"], 3).fit(lite=True)


def test_interval_search(demo):
    sel = zelvan.Sel_BW(demo["coords"], demo["y"], demo["X"])
    bw = sel.search(search_method="interval", bw_min=30, bw_max=52,
                    interval=4)
    assert [b for b, _ in sel.sel_hist] == [30, 34, 38, 42, 46, 50, 52]
    for b, score in sel.sel_hist:
        fit = zelvan.GWR(demo["coords"], demo["y"], demo["X"], b).fit()
        assert score == fit.aicc
    assert bw == 38 == min(sel.sel_hist, key=lambda t: t[1])[0]
    assert (sel.bw_min, sel.bw_max) == (30, 52)
    # Fixed: a grid of distances; an end left out is the library's.
    fsel = zelvan.Sel_BW(demo["coords"], demo["y"], demo["X"], fixed=True)
    fsel.search(search_method="interval", bw_max=6.0, interval=0.5)
    grid = [b for b, _ in fsel.sel_hist]
    assert grid[-1] == 6.0 and all(0 < d < 0.5 + 1e-12
                                   for d in np.diff(grid))
    for kwargs, words in ((dict(interval=0), "positive step"),
                          (dict(interval=2.5), "pass an int")):
        with pytest.raises(ValueError, match=words):
            sel.search(search_method="interval", **kwargs)


def test_one_sided_multiscale_bounds(cli, tmp_path):
    rng = np.random.default_rng(5)
    n = 80
    coords = rng.uniform(0, 10, (n, 2))
    X = rng.normal(size=(n, 2))
    y = 1 + (coords[:, 0] / 5) * X[:, 0] + X[:, 1] + rng.normal(0, 0.3, n)
    path = tmp_path / "d.csv"
    write_csv(path, {"u": coords[:, 0], "v": coords[:, 1], "y": y,
                     "x1": X[:, 0], "x2": X[:, 1]})

    def search(**kwargs):
        sel = zelvan.Sel_BW(coords, y, X, multi=True)
        return list(sel.search(**kwargs)), sel.bws_history, sel.init_bw

    # The upper end left out is the whole data, as --range 15,80 gives it.
    one = search(multi_bw_min=[15])
    assert one == search(multi_bw_min=15, multi_bw_max=n)
    text = run_cli(cli, path, *MODEL, "--multiscale", "--range", "15,80",
                   "--no-inference")
    for name, b in zip(NAMES, one[0]):
        assert re.search(r"^  %s +(\d+) " % name, text, re.M)[1] == str(b)
    # The lower end left out is each column's lowest, as with no bracket.
    assert search(multi_bw_max=[n]) == search()
    low = search(multi_bw_max=40)
    assert all(b <= 40 for b in low[0])
    assert all(t[0] <= 40 for column in low[1] for t in column)
    with pytest.raises(ValueError, match="lies above its upper end"):
        search(multi_bw_max=[3])


def test_multiscale_intervals_equal_the_command_line(cli, tmp_path):
    rng = np.random.default_rng(8)
    n = 70
    coords = rng.uniform(0, 10, (n, 2))
    X = rng.normal(size=(n, 2))
    y = 1 + (coords[:, 1] / 4) * X[:, 0] - X[:, 1] + rng.normal(0, 0.3, n)
    path = tmp_path / "d.csv"
    write_csv(path, {"u": coords[:, 0], "v": coords[:, 1], "y": y,
                     "x1": X[:, 0], "x2": X[:, 1]})
    text = run_cli(cli, path, *MODEL, "--multiscale", "--no-inference")
    sel = zelvan.Sel_BW(coords, y, X, multi=True)
    sel.search()
    r = zelvan.MGWR(coords, y, X, sel, inference=False).fit()
    for name, (lo, hi) in zip(NAMES, r.get_bws_intervals()):
        row = re.search(r"^  %s +\d+ +(\d+) \.\. (\d+)" % name, text, re.M)
        assert (lo, hi) == (int(row[1]), int(row[2]))
    assert r.summary(as_str=True) == r.summary(as_text=True)


def test_gaussian_only_calls_refuse_other_families(demo):
    y = np.round(np.abs(demo["y"]))
    model = zelvan.GWR(demo["coords"], y, demo["X"], 60,
                       family=zelvan.Poisson())
    with pytest.raises(ValueError, match="Gaussian"):
        model.fit(lite=True)
    with pytest.raises(ValueError, match="Gaussian"):
        model.predict(demo["pts"], demo["px"])
    assert math.isfinite(model.fit().aicc)
