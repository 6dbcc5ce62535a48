"""MixedGWR against the command line of the same build: the same report,
the same listwise figures to the bit, the same variability test; and
against numpy's dense formulas of the mixed model."""

import numpy as np
import pytest

import zelvan
from conftest import read_table, run_cli


def _data(n=100, seed=3):
    rng = np.random.default_rng(seed)
    coords = rng.uniform(0, 10, (n, 2))
    X = rng.normal(size=(n, 3))
    y = (1 + X[:, 0] * coords[:, 0] / 5 - X[:, 1] * (1 + coords[:, 1] / 10)
         + 2 * X[:, 2] + 0.3 * rng.normal(size=n))
    return coords, y, X


def _csv(tmp_path, coords, y, X):
    path = tmp_path / "data.csv"
    with open(path, "w") as f:
        f.write("u,v,x1,x2,x3,y\n")
        for i in range(len(y)):
            f.write(",".join(repr(float(v)) for v in
                             (*coords[i], *X[i], y[i])) + "\n")
    return path


def test_fit_and_test_are_the_command_lines(cli, tmp_path):
    coords, y, X = _data()
    path = _csv(tmp_path, coords, y, X)
    out = tmp_path / "t.csv"
    text = run_cli(cli, path, "--y", "y", "--x", "x1,x2,x3", "--coords",
                   "u,v", "--global", "x3", "--neighbours", 35,
                   "--variability-test", "--out", out)
    model = zelvan.MixedGWR(coords, y, X, 35, global_vars=["x3"],
                            name_x=["x1", "x2", "x3"])
    r = model.fit()
    test = model.variability_test()
    assert text.startswith(r.summary(as_text=True) + test["report"])
    t = read_table(out)
    for k, name in enumerate(model.names):
        np.testing.assert_array_equal(r.params[:, k], t["est_" + name])
        np.testing.assert_array_equal(r.bse[:, k], t["se_" + name])
    np.testing.assert_array_equal(r.predy[:, 0], t["yhat"])
    assert np.all(r.params[:, 3] == r.global_params[0])
    assert r.global_names == ["x3"] and r.local_names[0] == "Intercept"
    names = [row[0] for row in test["rows"]]
    assert names == ["Intercept", "x1", "x2"]
    # Each row is the criterion of its own calibration less the model's.
    for name, bw, score, diff in test["rows"]:
        other = zelvan.MixedGWR(coords, y, X, bw, global_vars=[name, "x3"],
                                name_x=["x1", "x2", "x3"]).fit()
        assert score == other.aicc
        assert diff == other.aicc - r.aicc


def test_matches_dense_formulas():
    coords, y, X = _data(60, 8)
    model = zelvan.MixedGWR(coords, y, X, 6.0, global_vars=[2], fixed=True)
    r = model.fit()
    n = len(y)
    Z = np.column_stack([np.ones(n), X[:, 0], X[:, 2]])  # local
    Xg = X[:, [1]]
    d2 = ((coords[:, None, :] - coords[None, :, :]) ** 2).sum(-1)
    W = np.where(d2 < 36.0, (1 - d2 / 36.0) ** 2, 0.0)
    S = np.zeros((n, n))
    for i in range(n):
        R = np.linalg.solve(Z.T @ (W[i][:, None] * Z), Z.T * W[i])
        S[i] = Z[i] @ R
    I = np.eye(n)
    A = (I - S) @ Xg
    M = np.linalg.solve(A.T @ A, A.T @ (I - S))
    H = S + A @ M
    a = M @ y
    np.testing.assert_allclose(r.global_params, a, rtol=1e-9)
    np.testing.assert_allclose(r.tr_S, np.trace(H), rtol=1e-9)
    np.testing.assert_allclose(r.tr_STS, np.trace(H.T @ H), rtol=1e-9)
    np.testing.assert_allclose(r.predy[:, 0], H @ y, rtol=1e-9, atol=1e-12)
    sigma = np.sqrt(((y - H @ y) ** 2).sum()
                    / (n - 2 * np.trace(H) + np.trace(H.T @ H)))
    np.testing.assert_allclose(r.global_bse,
                               sigma * np.sqrt((M ** 2).sum(1)), rtol=1e-9)


def test_bad_global_columns_are_refused():
    coords, y, X = _data(40)
    with pytest.raises(ValueError, match="not a column"):
        zelvan.MixedGWR(coords, y, X, 20, global_vars=["x9"])
    with pytest.raises(ValueError, match="twice"):
        zelvan.MixedGWR(coords, y, X, 20, global_vars=["X1", 1])
    with pytest.raises(ValueError, match="no bandwidth"):
        zelvan.MixedGWR(coords, y, X, None, global_vars=["X1"]).fit()
    m = zelvan.MixedGWR(coords, y, X, None, global_vars=["X3"])
    assert m.search() == m.bw and isinstance(m.bw, int)
