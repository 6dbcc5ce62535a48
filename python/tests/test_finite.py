"""Data whose figures would not be finite: the package refuses it with the
command line's own words, and warns of the figures a sound fit may leave
undefined."""

import pathlib
import subprocess
import sys
import warnings

import numpy as np
import pytest

from zelvan import GWR
from zelvan.family import Poisson


def table(n=60, seed=5):
    rng = np.random.default_rng(seed)
    coords = rng.uniform(0, 10, (n, 2))
    X = rng.normal(size=(n, 2))
    y = 1 + X[:, 0] - X[:, 1] + rng.normal(scale=0.5, size=n)
    return coords, y, X


def with_value(col, row, value):
    coords, y, X = table()
    if col == "y":
        y[row] = value
    else:
        X[row, col] = value
    return coords, y, X


def one_place(count):
    coords, y, X = table(40)
    if count:
        return coords, np.full(40, 3.0), X, {"family": Poisson()}, 20
    return np.tile([1.0, 2.0], (40, 1)), y, X, {"fixed": True}, 1e-300


# Each: the data, the model's keyword arguments, the bandwidth, and the
# message's own words.
CASES = {
    "x_one_value_overflows": (*with_value(0, 4, 1e155), {}, 30,
                              'column "X1" has values of order 1e+154, whose '
                              "squares overflow"),
    "x_largest_double": (*with_value(1, 0, sys.float_info.max), {}, 30,
                         'column "X2" has values of order 1e+307'),
    "y_overflows": (*with_value("y", 7, 1e300), {}, 30,
                    'the response "y" has values of order 1e+299, whose '
                    "squares overflow"),
    "bandwidth_squared_is_zero": (*one_place(False),
                                  "local_r2 is NaN at observation 1: the "
                                  "bandwidth there is 1e-300, whose square "
                                  "is 0"),
    "poisson_constant_count": (*one_place(True),
                               'the response "y" has the same value 3 at '
                               "every observation, so the null deviance is "
                               "0"),
    "constant_response": (table()[0], np.full(60, 5.0), table()[2], {}, 30,
                          'the response "y" has the same value 5 at every '
                          "observation, so R-squared and the likelihood are "
                          "undefined"),
    "four_observations_four_neighbours": (
        np.array([[0, 0], [1, 0], [2, 0], [3, 0]], float),
        np.array([2.24, 5.67, 0.38, 1.56]),
        np.array([[-1.06, 0.42], [2.13, 0.44], [-0.1, -2.01], [0.16, -1.4]]),
        {}, 4, "the local models reproduce the data, so sigma, the standard "
               "errors and the tests are undefined"),
    "constant_column": (*with_value(1, 0, 0.0)[:2],
                        np.c_[table()[2][:, 0], np.full(60, 2.0)], {}, 30,
                        "the global fit is singular"),
    "singular_local_fit": (*table(), {}, 3,
                           "the local fit at observation 1 is singular with "
                           "adaptive bandwidth K = 3 nearest neighbours"),
}


def cli_message(cli, tmp_path, coords, y, X, kwargs, bw):
    """The command line's one line on the same data, with no file written."""
    data = tmp_path / "d.csv"
    rows = np.column_stack([coords, y, X])
    data.write_text("u,v,y,X1,X2\n" + "".join(
        ",".join(repr(float(v)) for v in r) + "\n" for r in rows))
    args = [cli, str(data), "--y", "y", "--x", "X1,X2", "--coords", "u,v",
            "--quiet", "--out", str(tmp_path / "o.csv")]
    if "family" in kwargs:
        args += ["--family", "poisson"]
    args += ["--bandwidth", repr(bw)] if kwargs.get("fixed") else \
        ["--neighbours", str(bw)]
    r = subprocess.run(args, capture_output=True, text=True)
    assert r.returncode == 2, r.stderr
    assert not (tmp_path / "o.csv").exists()
    lines = r.stderr.splitlines()
    assert len(lines) == 1, r.stderr
    return lines[0].removeprefix("zelvan-gwr: ")


@pytest.mark.parametrize("name", list(CASES))
def test_refused_with_the_command_lines_words(cli, tmp_path, name):
    coords, y, X, kwargs, bw, words = CASES[name]
    with pytest.raises(ValueError) as e:
        GWR(coords, y, X, bw, **kwargs).fit()
    assert words in str(e.value)
    assert str(e.value) == cli_message(cli, tmp_path, coords, y, X, kwargs,
                                       bw)


# Two observations far from the rest: the fits there pass through both, so
# S_ii is 1 up to rounding (1 + 1 ulp at the first).
PAIR = np.array([
    [0, 0, -2.7, -1.8], [0, 1, 2.0, 0.2], [0, 2, -1.9, -1.8],
    [0, 3, -2.8, -1.6], [1, 0, 1.7, 0.5], [1, 1, -0.3, -0.7],
    [1, 2, -0.6, -1.1], [1, 3, -0.7, -1.2], [2, 0, 3.5, 1.2],
    [2, 1, -2.2, -1.9], [2, 2, -2.8, -1.9], [2, 3, -0.5, -0.3],
    [3, 0, 2.4, 0.5], [3, 1, 1.4, 0.3], [3, 2, 1.2, 0.0], [3, 3, -0.5, -1.1],
    [4, 0, 5.6, 2.0], [4, 1, 4.3, 1.8], [4, 2, 3.9, 1.9], [4, 3, 0.1, -0.1],
    [50, 50, -0.2, 0.7], [50.5, 50, 0.8, -0.2]])


def test_a_hat_value_of_one_is_a_warning(cli, tmp_path):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = GWR(PAIR[:, :2], PAIR[:, 2], PAIR[:, 3], 3.0, fixed=True,
                sigma2_v1=False).fit()
    said = [str(w.message) for w in caught
            if issubclass(w.category, RuntimeWarning)]
    assert any(s.startswith("std_residual and cooks_d are undefined at "
                            "observation 21, where S_ii = "
                            "1.0000000000000002") for s in said), said
    h = r.influ[:, 0]
    assert abs(h[20] - 1) <= 4 * np.finfo(float).eps and h[20] >= 1
    assert not np.isfinite(r.std_res[20, 0])
    assert np.isfinite(r.std_res[np.arange(22) != 20]).all()
    # The command line says the same on stderr and leaves the fields empty.
    data = tmp_path / "p.csv"
    data.write_text("u,v,y,x1\n" + "".join(
        ",".join(repr(float(v)) for v in row) + "\n" for row in PAIR))
    out = subprocess.run(
        [cli, str(data), "--y", "y", "--x", "x1", "--coords", "u,v",
         "--bandwidth", "3", "--quiet", "--out", str(tmp_path / "o.csv")],
        capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    for s in said:
        assert "zelvan-gwr: warning: " + s in out.stderr
    row = (tmp_path / "o.csv").read_text().splitlines()[21].split(",")
    assert row[6] == "" and row[8] == ""
