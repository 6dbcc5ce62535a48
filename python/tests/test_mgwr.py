"""Multiscale GWR against an explicit backfitting of coefficient operators
in numpy, and the package's promises: bits independent of threads, the
bracket, the intervals, the refusals."""

import re

import numpy as np
import pytest

import zelvan
from conftest import read_table, run_cli, write_csv


def sample(n, seed):
    rng = np.random.default_rng(seed)
    coords = rng.uniform(0, 10, (n, 2))
    X = rng.normal(size=(n, 2))
    u, v = coords[:, 0], coords[:, 1]
    y = 1 + X[:, 0] * u / 5 - X[:, 1] * (1 + v / 10) + 0.3 * rng.normal(size=n)
    return coords, y, X


def dense_mgwr(coords, y, X, start, bws, tol=1e-5, max_iter=200):
    """Backfitting written as coefficient operators, beta_k = C_k y:
    C_k <- B_k (I - S + diag(x_k) C_k), S = sum_k diag(x_k) C_k, B_k the
    one-column fit's operator. Its own stopping rule: after each sweep
    SOC_f = sqrt((sum_k sum_i (f_ik - f_ik,old)^2 / n) / sum_i (sum_k
    f_ik)^2), f_k = diag(x_k) C_k y; stop at the first below tol."""
    n = len(y)
    Xc = np.c_[np.ones(n), X]
    m = Xc.shape[1]
    d = np.sqrt(((coords[:, None, :] - coords[None, :, :]) ** 2).sum(-1))

    def weights(i, k):
        b = np.sort(d[i])[k - 1]
        return np.where(d[i] < b, (1 - (d[i] / b) ** 2) ** 2, 0.0)

    C = np.zeros((m, n, n))
    for i in range(n):
        w = weights(i, start)
        C[:, i] = np.linalg.solve(Xc.T @ (w[:, None] * Xc), Xc.T * w)

    def hat():
        return sum(Xc[:, k][:, None] * C[k] for k in range(m))

    def terms():
        return np.stack([Xc[:, k] * (C[k] @ y) for k in range(m)])

    f, iterations, soc = terms(), 0, np.inf
    while iterations < max_iter and not soc < tol:
        for k in range(m):
            B = np.empty((n, n))
            xk = Xc[:, k]
            for i in range(n):
                w = weights(i, bws[k])
                B[i] = (xk * w) / (xk @ (w * xk))
            C[k] = B @ (np.eye(n) - hat() + xk[:, None] * C[k])
        iterations += 1
        fnew = terms()
        soc = np.sqrt(((fnew - f) ** 2).sum(1).sum() / n /
                      (fnew.sum(0) ** 2).sum())
        f = fnew
    S = hat()
    e = y - S @ y
    rss = e @ e
    tr_s, tr_sts = np.trace(S), (S ** 2).sum()
    sigma2 = rss / (n - tr_s)
    r2 = 1 - rss / ((y - y.mean()) ** 2).sum()
    return dict(params=np.stack([C[k] @ y for k in range(m)], 1),
                bse=np.sqrt(sigma2 * (C ** 2).sum(2)).T, tr_S=tr_s,
                resid_ss=rss, iterations=iterations,
                adj_R2=1 - (1 - r2) * (n - 1) / (n - 2 * tr_s + tr_sts),
                ENP_j=np.array([Xc[:, k] @ np.diag(C[k]) for k in range(m)]))


@pytest.fixture(scope="module")
def searched():
    coords, y, X = sample(60, 4)
    sel = zelvan.Sel_BW(coords, y, X, multi=True, threads=3)
    bws = sel.search(standardise=False)
    return coords, y, X, sel, bws


def test_against_the_dense_backfitting(searched):
    coords, y, X, sel, bws = searched
    r = zelvan.MGWR(coords, y, X, sel, threads=2).fit()
    assert r.inference and r.converged
    assert list(r.bws) == list(bws)
    want = dense_mgwr(coords, y, X, sel.init_bw, [int(b) for b in bws])
    assert r.iterations == want["iterations"]
    assert r.adj_R2 == pytest.approx(want["adj_R2"], abs=1e-10)
    np.testing.assert_allclose(r.params, want["params"], rtol=0, atol=1e-8)
    np.testing.assert_allclose(r.bse, want["bse"], rtol=0, atol=1e-8)
    np.testing.assert_allclose(r.ENP_j, want["ENP_j"], rtol=0, atol=1e-8)
    assert r.tr_S == pytest.approx(want["tr_S"], abs=1e-8)
    assert r.ENP_j.sum() == pytest.approx(r.tr_S, abs=1e-10)
    assert r.resid_ss == pytest.approx(want["resid_ss"], abs=1e-8)
    # Without standardising the two scales are one.
    assert np.array_equal(r.params, r.std_params)
    crit = r.critical_tval()
    assert np.all(crit > 1.96)
    f = r.filter_tvals()
    assert np.array_equal(f != 0, np.abs(r.tvalues) > crit[None, :])


def test_thread_count_changes_no_bit():
    coords, y, X = sample(120, 8)
    out = []
    for t in (1, 4):
        sel = zelvan.Sel_BW(coords, y, X, multi=True, threads=t)
        sel.search(max_iter_multi=6)
        r = zelvan.MGWR(coords, y, X, sel, threads=t).fit()
        out.append((sel.bw[0], sel.bws_history, r.params, r.bse, r.ENP_j))
    (b1, h1, p1, s1, e1), (b4, h4, p4, s4, e4) = out
    assert list(b1) == list(b4) and h1 == h4
    for a, b in ((p1, p4), (s1, s4), (e1, e4)):
        assert a.tobytes() == b.tobytes()


def test_bracket_and_intervals(searched):
    coords, y, X, _, _ = searched
    sel = zelvan.Sel_BW(coords, y, X, multi=True, threads=2)
    bws = sel.search(multi_bw_min=[20], multi_bw_max=45, max_iter_multi=4)
    for trials in sel.bws_history:
        assert trials and all(20 <= b <= 45 for b, _ in trials)
    r = zelvan.MGWR(coords, y, X, sel, inference=False).fit()
    assert not r.inference and np.isnan(r.bse).all()
    narrow = r.get_bws_intervals(level=0.5)
    wide = r.get_bws_intervals(level=0.99)
    assert r.get_bws_intervals() == [tuple(i) for i in sel.bws_intervals]
    for b, (lo, hi), (wlo, whi) in zip(bws, narrow, wide):
        assert wlo <= lo <= b <= hi <= whi


def test_standardised_scales():
    coords, y, X = sample(80, 2)
    X = X * np.array([10.0, 0.1]) + 5
    sel = zelvan.Sel_BW(coords, y, X, multi=True, threads=2)
    sel.search(max_iter_multi=5)
    r = zelvan.MGWR(coords, y, X, sel).fit()
    Xc = np.c_[np.ones(len(y)), X]
    np.testing.assert_allclose((Xc * r.params).sum(1), r.predy[:, 0],
                               rtol=1e-10, atol=1e-10)
    sd = X.std(0)
    np.testing.assert_allclose(r.params[:, 1:],
                               r.std_params[:, 1:] * y.std() / sd,
                               rtol=1e-12)


@pytest.mark.parametrize("call, message", [
    (lambda c, y, X: zelvan.MGWR(c, y, X, zelvan.Sel_BW(c, y, X, multi=True)),
     r"whose search\(\) has run"),
    (lambda c, y, X: zelvan.Sel_BW(c, y, X, multi=True).search(
        multi_bw_min=[10, 20, 30], multi_bw_max=40), "one bound shared"),
    (lambda c, y, X: zelvan.Sel_BW(c, y, X, multi=True).search(
        multi_bw_min=[41]), "multi_bw_min must lie between 2 and the 40"),
    (lambda c, y, X: zelvan.Sel_BW(c, y, X, multi=True).search(
        multi_bw_max=[3]), "lies above its upper end"),
    (lambda c, y, X: zelvan.Sel_BW(c, y, X, multi=True).search(
        criterion="CV"), "minimises AICc"),
    (lambda c, y, X: zelvan.Sel_BW(c, y, X, multi=True).search(
        multi_bw_min=30, multi_bw_max=20), "must not exceed"),
])
def test_refusals(call, message):
    coords, y, X = sample(40, 1)
    with pytest.raises(ValueError, match=message):
        call(coords, y, X)


def test_equals_the_command_line(cli, tmp_path):
    coords, y, X = sample(70, 6)
    csv = tmp_path / "d.csv"
    write_csv(csv, {"y": y, "x1": X[:, 0], "x2": X[:, 1], "u": coords[:, 0],
                    "v": coords[:, 1]})
    sel = zelvan.Sel_BW(coords, y, X, multi=True, threads=2)
    bws = sel.search()
    r = zelvan.MGWR(coords, y, X, sel, threads=3, name_x=["x1", "x2"]).fit()
    given = ",".join(str(int(b)) for b in bws)
    for args in ([], ["--bandwidths", given]):
        out = tmp_path / "ms.csv"
        text = run_cli(cli, csv, "--y", "y", "--x", "x1,x2", "--coords", "u,v",
                       "--multiscale", *args, "--out", out)
        table = read_table(out)
        assert f"start: GWR at adaptive bandwidth K = {sel.init_bw} " in text
        if args:  # the same calibration: the same bits
            for j, name in enumerate(["Intercept", "x1", "x2"]):
                for prefix, attr in (("est_", "params"), ("se_", "bse"),
                                     ("t_", "tvalues"),
                                     ("std_est_", "std_params")):
                    np.testing.assert_array_equal(getattr(r, attr)[:, j],
                                                  table[prefix + name],
                                                  err_msg=prefix + name)
            np.testing.assert_array_equal(r.predy[:, 0], table["yhat"])
        else:  # the search's bandwidths
            for b, name in zip(bws, ["Intercept", "x1", "x2"]):
                assert re.search(rf"^  {name}\s+{b}\s", text, re.M), name
