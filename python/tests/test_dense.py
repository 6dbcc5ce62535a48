"""The package against an explicit hat matrix built with numpy."""

import numpy as np
import pytest

import zelvan


def dense_gwr(coords, y, X, bw, fixed, sigma2_v1):
    """The literal model: every local fit and the whole of S."""
    n = len(y)
    Xc = np.c_[np.ones(n), X]
    m = Xc.shape[1]
    d = np.sqrt(((coords[:, None, :] - coords[None, :, :]) ** 2).sum(-1))
    S = np.empty((n, n))
    B = np.empty((n, m))
    CCT = np.empty((n, m))
    for i in range(n):
        b = bw if fixed else np.sort(d[i])[bw - 1]
        w = np.where(d[i] < b, (1 - (d[i] / b) ** 2) ** 2, 0.0)
        C = np.linalg.solve(Xc.T @ (w[:, None] * Xc), Xc.T * w)  # m by n
        B[i] = C @ y
        S[i] = Xc[i] @ C
        CCT[i] = (C ** 2).sum(1)
    yhat = S @ y
    e = y - yhat
    rss = e @ e
    tr_s, tr_sts = np.trace(S), np.trace(S.T @ S)
    df = n - 2 * tr_s + tr_sts
    sigma2 = rss / (n - tr_s) if sigma2_v1 else rss / df
    h = np.diag(S)
    std_res = e / np.sqrt(sigma2 * (1 - h))
    neg2 = n * np.log(rss / n) + n * np.log(2 * np.pi) + n
    enp = tr_s if sigma2_v1 else 2 * tr_s - tr_sts
    r2 = 1 - rss / ((y - y.mean()) ** 2).sum()
    return dict(
        params=B, bse=np.sqrt(sigma2 * CCT), predy=yhat, resid_response=e,
        influ=h, std_res=std_res, cooksD=std_res ** 2 * h / (tr_s * (1 - h)),
        tr_S=tr_s, tr_STS=tr_sts, df_resid=df, df_model=n - tr_s,
        sigma2=sigma2, ENP=enp, resid_ss=rss,
        aic=neg2 + 2 * (tr_s + 1),
        aicc=neg2 + 2 * n * (tr_s + 1) / (n - tr_s - 2),
        bic=neg2 + np.log(n) * (tr_s + 1), R2=r2,
        adj_R2=1 - (1 - r2) * (n - 1) / (n - enp - 1),
        CV=np.mean((e / (1 - h)) ** 2),
        adj_alpha=np.array([0.1, 0.05, 0.001]) * m / enp)


@pytest.fixture(scope="module")
def small():
    rng = np.random.default_rng(11)
    n = 40
    coords = rng.uniform(0, 5, (n, 2))
    X = rng.normal(size=(n, 2))
    y = 2 + coords[:, 0] * X[:, 0] - X[:, 1] + rng.normal(0, 0.2, n)
    return coords, y, X


@pytest.mark.parametrize("bw, fixed", [(15, False), (40, False),
                                       (2.5, True)])
@pytest.mark.parametrize("sigma2_v1", [True, False])
def test_against_the_explicit_hat_matrix(small, bw, fixed, sigma2_v1):
    coords, y, X = small
    want = dense_gwr(coords, y, X, bw, fixed, sigma2_v1)
    r = zelvan.GWR(coords, y, X, bw, fixed=fixed, sigma2_v1=sigma2_v1).fit()
    for key, value in want.items():
        got = np.asarray(getattr(r, key))
        np.testing.assert_allclose(got.reshape(np.shape(value)), value,
                                   rtol=1e-10, atol=1e-12, err_msg=key)
    np.testing.assert_allclose(r.tvalues, want["params"] / want["bse"],
                               rtol=1e-10)
    assert r.llf == pytest.approx(-(r.aic - 2 * (r.tr_S + 1)) / 2, rel=1e-14)


def test_local_tests():
    # Student's t, 0.975 quantile with 9 df: 2.262157 (published tables).
    rng = np.random.default_rng(3)
    coords = rng.uniform(0, 1, (10, 2))
    r = zelvan.GWR(coords, rng.normal(size=10), rng.normal(size=10), 10).fit()
    assert r.critical_tval(0.05) == pytest.approx(2.2621571627, abs=1e-9)
    assert r.critical_tval() > r.critical_tval(0.05)
    c = 1.5
    t = r.filter_tvals(critical_t=c)
    keep = np.abs(r.tvalues) >= c
    np.testing.assert_array_equal(t[keep], r.tvalues[keep])
    assert (t[~keep] == 0).all()
    np.testing.assert_array_equal(r.filter_tvals(),
                                  r.filter_tvals(r.critical_tval()))
