"""Bad input raises with a message saying what to pass; odd layouts work."""

import sys
import threading

import numpy as np
import pytest

import zelvan


@pytest.fixture(scope="module")
def sim():
    return zelvan.simulate()


def swap(sim, **changes):
    args = dict(coords=sim.coords, y=sim.y, X=sim.X, bw=50)
    args.update(changes)
    return args


def nan_at(a, row):
    a = np.array(a, dtype=float)
    a.flat[row * (a.size // len(a))] = np.nan
    return a


BAD = [
    # (changes to the GWR arguments, exception, words of the message)
    (dict(kernel="gaussian"), ValueError, r"'gaussian' is not supported.*"
                                          r"kernel='bisquare'"),
    (dict(kernel=3), TypeError, "kernel must be a string"),
    (dict(spherical=True), ValueError, "planar"),
    (dict(coords="abc"), TypeError, "coords must hold real numbers"),
    (dict(coords=np.zeros((625, 3))), ValueError, r"n by 2.*\(625, 3\)"),
    (dict(y=np.zeros((625, 2))), ValueError, r"y must be a vector.*\(625, 2\)"),
    (dict(X=np.zeros((624, 2))), ValueError, "coords has 625 rows, y 625, "
                                             "X 624"),
    (dict(X=np.zeros((625, 2, 1))), ValueError, "X must be an n by k"),
    (dict(y="nan"), TypeError, "y must hold real numbers"),
    (dict(y=np.full(625, 1 + 0j)), TypeError, "complex"),
    (dict(X=np.empty((625, 0)), constant=False), ValueError, "no column"),
    (dict(constant="yes"), TypeError, "constant must be True or False"),
    (dict(fixed=1), TypeError, "fixed must be True or False"),
    (dict(bw=50.5), ValueError, "pass an int such as 50"),
    (dict(bw=1), ValueError, "between 2 and the 625 observations"),
    (dict(bw=626), ValueError, "between 2 and the 625 observations"),
    (dict(bw="50"), TypeError, "bw must be a number"),
    (dict(bw=True), TypeError, "bw must be a number"),
    (dict(bw=-1.0, fixed=True), ValueError, "positive finite distance"),
    (dict(bw=np.inf, fixed=True), ValueError, "positive finite distance"),
    (dict(threads=0), ValueError, "threads must be at least 1"),
    (dict(threads=2.0), TypeError, "threads must be a positive int"),
    (dict(sigma2_v1=None), TypeError, "sigma2_v1 must be True or False"),
    (dict(name_x=["a"]), ValueError, "1 names for 2 columns"),
]


@pytest.mark.parametrize("changes, exc, words", BAD,
                         ids=[str(sorted(c)) + w[:12] for c, _, w in BAD])
def test_bad_arguments(sim, changes, exc, words):
    with pytest.raises(exc, match=words):
        zelvan.GWR(**swap(sim, **changes))


@pytest.mark.parametrize("name", ["coords", "y", "X"])
@pytest.mark.parametrize("value", [np.nan, np.inf])
def test_non_finite_values_are_named(sim, name, value):
    arr = np.array(getattr(sim, name))
    arr[7, 0] = value
    with pytest.raises(ValueError, match=f"{name} has 1 NaN or infinite "
                                         f"value.*row 8 \\(counted from "
                                         f"1\\)"):
        zelvan.GWR(**swap(sim, **{name: arr}))
    with pytest.raises(ValueError, match=name):
        zelvan.Sel_BW(*[arr if k == name else getattr(sim, k)
                        for k in ("coords", "y", "X")])


def test_fewer_observations_than_columns():
    with pytest.raises(ValueError, match="2 observations are fewer than the "
                                         "4 columns"):
        zelvan.GWR(np.zeros((2, 2)), [1.0, 2.0], np.ones((2, 3)), 2)


def test_singular_local_fit_names_observation_and_bandwidth(sim):
    # Three neighbours, the third of weight zero: two points for three
    # coefficients.
    with pytest.raises(ValueError, match=r"observation 1 is singular with "
                                         r"adaptive bandwidth K = 3"):
        zelvan.GWR(sim.coords, sim.y, sim.X, 3).fit()
    with pytest.raises(ValueError, match=r"singular with fixed bandwidth "
                                         r"0\.5"):
        zelvan.GWR(sim.coords, sim.y, sim.X, 0.5, fixed=True).fit()
    # The library's own error class is a ValueError.
    with pytest.raises(zelvan.Error):
        zelvan.GWR(sim.coords, sim.y, sim.X, 3).fit()


SEARCH_BAD = [
    (dict(criterion="AICC2"), ValueError, "'AICc', 'AIC', 'BIC' or 'CV'"),
    (dict(criterion=None), ValueError, "'AICc', 'AIC', 'BIC' or 'CV'"),
    (dict(search_method="brute"), ValueError,
     "'golden_section' or 'interval'"),
    (dict(bw_min=80, bw_max=40), ValueError, "must not exceed bw_max"),
    (dict(bw_min=10.5), ValueError, "bw_min is a number of neighbours"),
    (dict(bw_max=1000), ValueError, "bw_max must lie between 2 and the 625"),
]


@pytest.mark.parametrize("kwargs, exc, words", SEARCH_BAD)
def test_bad_search_arguments(sim, kwargs, exc, words):
    with pytest.raises(exc, match=words):
        zelvan.Sel_BW(sim.coords, sim.y, sim.X).search(**kwargs)


def test_sel_bw_checks_kernel(sim):
    with pytest.raises(ValueError, match="kernel='bisquare'"):
        zelvan.Sel_BW(sim.coords, sim.y, sim.X, kernel="exponential")


def fit_all(r):
    return {k: getattr(r, k) for k in ("params", "bse", "tvalues", "predy",
                                       "influ", "std_res", "cooksD",
                                       "localR2", "aicc", "tr_STS")}


def assert_same(a, b):
    for k in a:
        np.testing.assert_array_equal(a[k], b[k], err_msg=k)


def test_layouts_and_dtypes_give_the_same_bits(sim):
    base = fit_all(zelvan.GWR(sim.coords, sim.y, sim.X, 50).fit())
    wide = np.zeros((625, 5))
    wide[:, ::2] = np.c_[sim.X[:, 0], np.zeros(625), sim.X[:, 1]]
    cases = {
        "C-ordered": dict(coords=np.ascontiguousarray(sim.coords),
                          X=np.ascontiguousarray(sim.X)),
        "strided columns": dict(X=wide[:, ::2][:, [0, 2]]),
        "negative strides": dict(coords=sim.coords[::-1].copy()[::-1],
                                 y=sim.y[::-1, 0].copy()[::-1]),
        "lists": dict(coords=[tuple(p) for p in sim.coords],
                      y=list(sim.y[:, 0])),
        "Fortran-ordered": dict(coords=np.asfortranarray(sim.coords),
                                X=np.asfortranarray(sim.X)),
    }
    assert cases["negative strides"]["coords"].strides[0] < 0
    for name, changes in cases.items():
        got = fit_all(zelvan.GWR(**swap(sim, **changes)).fit())
        assert_same(base, got)


def test_integer_and_single_column_inputs():
    u, v = np.meshgrid(np.arange(12), np.arange(12))
    coords = np.c_[u.ravel(), v.ravel()]          # int64
    x = (coords[:, 0] * 7 + coords[:, 1] * 3) % 5  # int64, 1-d
    y = 2 * x + coords[:, 0]                       # int64
    r = zelvan.GWR(coords, y, x, 30).fit()
    assert r.params.shape == (144, 2) and r.predy.shape == (144, 1)
    f = zelvan.GWR(coords.astype(float), y.astype(float),
                   x.astype(float)[:, None], 30).fit()
    assert_same(fit_all(r), fit_all(f))
    # One column and no intercept.
    r1 = zelvan.GWR(coords, y, x[:, None], 30, constant=False).fit()
    assert r1.params.shape == (144, 1)
    assert zelvan.Sel_BW(coords, y, x, constant=False).search() >= 2


def test_results_are_the_library_buffers(sim):
    r = zelvan.GWR(sim.coords, sim.y, sim.X, 50).fit()
    for a in (r.params, r.bse, r.predy, r.localR2):
        assert a.flags.f_contiguous and not a.flags.owndata
        assert a.base is not None


def test_threads_give_identical_results(sim):
    one = zelvan.GWR(sim.coords, sim.y, sim.X, 50, threads=1).fit()
    four = zelvan.GWR(sim.coords, sim.y, sim.X, 50, threads=4).fit()
    assert_same(fit_all(one), fit_all(four))
    s1 = zelvan.Sel_BW(sim.coords, sim.y, sim.X, fixed=True, threads=1)
    s4 = zelvan.Sel_BW(sim.coords, sim.y, sim.X, fixed=True, threads=4)
    assert s1.search() == s4.search()
    assert s1.sel_hist == s4.sel_hist


def test_concurrent_fits_from_python_threads(sim):
    # The lock is released during calibration; fits on several Python
    # threads at once give what one fit alone gives.
    base = fit_all(zelvan.GWR(sim.coords, sim.y, sim.X, 50).fit())
    got = [None] * 4

    def work(i):
        got[i] = fit_all(zelvan.GWR(sim.coords, sim.y, sim.X, 50,
                                    threads=2).fit())

    ts = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    for g in got:
        assert_same(base, g)


def test_calibration_releases_the_interpreter_lock(sim):
    # With no forced thread switches the main thread can run while the fit
    # thread is busy only if the fit has let go of the lock.
    model = zelvan.GWR(sim.coords, sim.y, sim.X, 50, threads=1)
    started, state = threading.Event(), {"done": False}

    def work():
        started.set()
        model.fit()
        state["done"] = True

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        t = threading.Thread(target=work)
        t.start()
        started.wait()
        seen_done = state["done"]
        t.join()
    finally:
        sys.setswitchinterval(old)
    assert state["done"] and not seen_done


def test_search_with_a_bracket(sim):
    sel = zelvan.Sel_BW(sim.coords, sim.y, sim.X)
    bw = sel.search(bw_min=30, bw_max=60)
    assert (sel.bw_min, sel.bw_max) == (30, 60)
    assert all(30 <= b <= 60 for b, _ in sel.sel_hist)
    assert sel.bw[1] == min(s for _, s in sel.sel_hist)
    scores = {b: s for b, s in sel.sel_hist}
    assert scores[bw] == zelvan.GWR(sim.coords, sim.y, sim.X, bw).fit().aicc
    fixed = zelvan.Sel_BW(sim.coords, sim.y, sim.X, fixed=True)
    d = fixed.search(bw_min=3.0, bw_max=9.0, criterion="cv")
    assert isinstance(d, float) and 3.0 <= d <= 9.0
    assert fixed.bw[1] == zelvan.GWR(sim.coords, sim.y, sim.X, d,
                                     fixed=True).fit().CV
