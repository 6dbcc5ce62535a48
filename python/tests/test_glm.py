"""Poisson and binomial GWR against the command line: the same bits."""

import numpy as np
import pytest

import zelvan
from conftest import read_table, run_cli, write_csv
from test_cli import cli_trials

# Listwise columns of the command line and the results' attributes.
LISTWISE = [("mu", "mu"), ("deviance_residual", "resid_deviance"),
            ("influence", "influ"), ("local_deviance_explained", "pDev"),
            ("bandwidth", "bandwidths"), ("iterations", "iterations")]


def lattice(family, s=12, seed=3):
    """Counts with expected counts E, or 0/1 outcomes, on an s by s grid
    whose intercept and slope vary linearly across it."""
    rng = np.random.default_rng(seed)
    u, v = np.meshgrid(np.arange(s, dtype=float), np.arange(s, dtype=float))
    u, v = u.ravel(), v.ravel()
    x1 = rng.standard_normal(s * s)
    eta = -0.3 + 0.6 * (u / s - 0.5) + (0.2 + 0.5 * v / s) * x1
    e = rng.uniform(5, 15, s * s)
    if family == "poisson":
        y = rng.poisson(e * np.exp(eta)).astype(float)
    else:
        y = (rng.uniform(size=s * s) < 1 / (1 + np.exp(-eta))).astype(float)
    return np.c_[u, v], y, x1, e


def command_line(cli, tmp_path, family, coords, y, x1, e, *args):
    data, out = tmp_path / "data.csv", tmp_path / "lw.csv"
    write_csv(data, {"u": coords[:, 0], "v": coords[:, 1], "y": y, "x1": x1,
                     "e": e})
    off = ["--offset", "e"] if family == "poisson" else []
    text = run_cli(cli, data, "--y", "y", "--x", "x1", "--coords", "u,v",
                   "--family", family, *off, "--out", out, *args)
    return text, read_table(out)


def assert_same(table, r):
    for col, attr in LISTWISE:
        np.testing.assert_array_equal(getattr(r, attr)[:, 0], table[col],
                                      err_msg=col)
    for j, name in enumerate(["Intercept", "x1"]):
        for prefix, attr in (("est_", "params"), ("se_", "bse"),
                             ("t_", "tvalues")):
            np.testing.assert_array_equal(getattr(r, attr)[:, j],
                                          table[prefix + name],
                                          err_msg=prefix + name)


@pytest.mark.parametrize("family,fixed,bw,option", [
    ("poisson", False, 40, ["--neighbours", "40"]),
    ("binomial", True, 4.5, ["--bandwidth", "4.5"]),
])
def test_given_bandwidth_equals_the_command_line(cli, tmp_path, family,
                                                 fixed, bw, option):
    coords, y, x1, e = lattice(family)
    text, table = command_line(cli, tmp_path, family, coords, y, x1, e,
                               *option)
    offset = e if family == "poisson" else None
    r = zelvan.GWR(coords, y, x1, bw, fixed=fixed, family=family,
                   offset=offset, name_x=["x1"]).fit()
    assert isinstance(r, zelvan.GLMResults)
    assert_same(table, r)
    np.testing.assert_array_equal(r.resid_response[:, 0], y - r.mu[:, 0])
    assert r.predy is r.mu
    assert r.summary(as_str=True) in text


def test_search_equals_the_command_line(cli, tmp_path):
    coords, y, x1, e = lattice("poisson", s=10, seed=8)
    text, table = command_line(cli, tmp_path, "poisson", coords, y, x1, e,
                               "--select", "aicc", "--trials")
    sel = zelvan.Sel_BW(coords, y, x1, family=zelvan.Poisson(), offset=e)
    bw = sel.search()
    assert isinstance(bw, int)
    # The command line prints each trial's AICc to 10 significant digits.
    assert [(float(b), float("%.10g" % s)) for b, s in sel.sel_hist] == \
        cli_trials(text)
    r = zelvan.GWR(coords, y, x1, bw, family=zelvan.Poisson(),
                   offset=e).fit()
    assert_same(table, r)


def test_thread_counts_change_no_bit():
    coords, y, x1, _ = lattice("binomial", seed=5)
    a = zelvan.GWR(coords, y, x1, 50, family=zelvan.Binomial(),
                   threads=1).fit()
    b = zelvan.GWR(coords, y, x1, 50, family=zelvan.Binomial(),
                   threads=4).fit()
    for name in ("params", "bse", "mu", "pDev"):
        np.testing.assert_array_equal(getattr(a, name), getattr(b, name))
    assert (a.deviance, a.aicc, a.tr_S) == (b.deviance, b.aicc, b.tr_S)


@pytest.mark.parametrize("call,error,words", [
    (lambda c, y, x, e: zelvan.GWR(c, y, x, 30, family="negbin"),
     ValueError, "family must be"),
    (lambda c, y, x, e: zelvan.GWR(c, y, x, 30, offset=e),
     ValueError, "offset goes with family=Poisson()"),
    (lambda c, y, x, e: zelvan.GWR(c, y, x, 30, family=zelvan.Poisson(),
                                   offset=e[:-1]),
     ValueError, "one expected count per observation"),
    (lambda c, y, x, e: zelvan.GWR(c, -y, x, 30,
                                   family=zelvan.Poisson()).fit(),
     zelvan.Error, "negative count"),
    (lambda c, y, x, e: zelvan.Sel_BW(c, y, x, family=zelvan.Poisson())
     .search(criterion="CV"), ValueError, "searched by AICc"),
    (lambda c, y, x, e: zelvan.Sel_BW(c, y, x, family=zelvan.Poisson())
     .search(bw_min=10), ValueError, "library's own bracket"),
])
def test_bad_glm_input_is_named(call, error, words):
    coords, y, x1, e = lattice("poisson", s=6)
    y[0] = 1.0  # a count that stays non-zero when negated
    with pytest.raises(error, match=words.replace("(", r"\(")
                       .replace(")", r"\)")):
        call(coords, y, x1, e)
