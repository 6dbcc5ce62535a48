"""Bandwidth selection by the host library's search (every K where that is
affordable, else golden section and a scan near its best); with
``multi=True``, one bandwidth per column by multiscale backfitting."""

import math
import numbers

import numpy as np

from . import _checks, mgwr
from .family import of as family_of

_CRITERIA = {"aicc": "aicc", "aic": "aic", "bic": "bic", "cv": "cv"}


class Sel_BW:
    """Chooses the bandwidth of a GWR by minimising a criterion.

    Parameters
    ----------
    coords : array_like, shape (n, 2)
        Planar coordinates of the observations.
    y : array_like, shape (n, 1) or (n,)
        The response.
    X_loc : array_like, shape (n, k) or (n,)
        The explanatory variables, without the intercept when `constant`.
    fixed : bool, default False
        Search a fixed distance rather than an adaptive number of
        neighbours.
    kernel : str, default 'bisquare'
        Only 'bisquare' is supported; any other raises ValueError.
    constant : bool, default True
        Add an intercept column.
    spherical : bool, default False
        Only planar coordinates are supported; True raises ValueError.
    multi : bool, default False
        Search one bandwidth per column by multiscale backfitting
        (Fotheringham, Yang and Kang 2017) for `MGWR`.
    threads : int, optional
        Threads of each trial calibration; default every core. The trials
        and the result are identical for every value.
    family : Gaussian(), Poisson() or Binomial(), default Gaussian()
        As for `GWR`; Poisson and Binomial search by AICc over the
        library's own bracket.
    offset : array_like, shape (n, 1) or (n,), optional
        With Poisson: the expected counts.

    Attributes
    ----------
    bw : tuple
        After `search`: (bandwidth, score, trials); with multi, (bws, the
        library's whole result).
    bws_history : list of lists of (bandwidth, score)
        With multi: per column, the trials of its last search.
    bws_intervals : list of (lower, upper)
        With multi: per column, the bandwidths that Akaike weights over
        those trials support at 95% (None where not computed).
    sel_hist : list of (bandwidth, score)
        Every trial in the order evaluated.
    bw_min, bw_max : int or float
        The bracket searched.
    criterion : str
        The criterion of the last search.

    Notes
    -----
    The data are copied once into the host library's column-major store
    (float64; other dtypes converted by numpy first), then every trial
    reads that copy. See `GWR` for the kernel and the K-th neighbour.
    """

    def __init__(self, coords, y, X_loc, fixed=False, kernel="bisquare",
                 constant=True, spherical=False, multi=False, threads=None,
                 family=None, offset=None):
        _checks.kernel(kernel, fixed, spherical)
        self._model, self.names = _checks.data(coords, y, X_loc, constant)
        self.n = self._model.n
        self.family = family_of(family)
        self.offset = _checks.offset(offset, self.family, self.n)
        self.k = self._model.m
        self.fixed = bool(fixed)
        self.kernel = "bisquare"
        self.constant = bool(constant)
        self.threads = _checks.threads(threads)
        self.bw = None
        self.sel_hist = None
        self.bw_min = self.bw_max = None
        self.criterion = None
        if not isinstance(multi, (bool, np.bool_)):
            raise TypeError(f"multi must be True or False, not {multi!r}")
        self.multi = bool(multi)
        self.multi_options = None
        self._given_bracket = False

    def search(self, search_method="golden_section", criterion="AICc",
               bw_min=None, bw_max=None, interval=0.0, verbose=False,
               multi_bw_min=None, multi_bw_max=None, init_multi=None,
               tol_multi=1.0e-5, rss_score=False, max_iter_multi=200,
               standardise=True):
        """Golden-section search for the bandwidth.

        Adaptive bandwidths are searched on integer K (a Fibonacci search),
        fixed ones to 1e-4 of the bracket. Without `bw_min` and `bw_max`
        the bracket runs from the smallest bandwidth at which every local
        fit is non-singular to the whole data (K = n, or the largest
        distance between two observations), exactly as the command line's
        ``--select``; the interpreter lock is released meanwhile.

        Parameters
        ----------
        search_method : {'golden_section', 'interval'}
            'golden_section': the library's search (above); 'interval':
            every bandwidth from `bw_min` in steps of `interval` up to
            `bw_max`, and `bw_max` itself (default ends: the library's
            bracket).
        criterion : {'AICc', 'AIC', 'BIC', 'CV'}
            The criterion to minimise (any letter case). AICc as Hurvich,
            Simonoff and Tsai (1998); AIC and BIC charge tr(S) + 1
            parameters; CV is the mean squared leave-one-out residual.
        bw_min, bw_max : int or float, optional
            Ends of the bracket (ints K when adaptive).
        interval : int or float
            With 'interval': the step (an int K when adaptive).
        verbose : bool, default False
            Print every trial.
        multi_bw_min, multi_bw_max : number or list, optional
            With multi: the bracket of every column's search (one bound
            for all columns: a number, or a list of equal ones, a
            one-element list included); default each column's lowest
            non-singular bandwidth to the whole data (beyond 50,000
            observations, the bandwidth of 1,000 neighbours). Either may be
            given alone: the other end is then the default.
        init_multi : int or float, optional
            With multi: the common bandwidth of the start; default
            searched by AICc.
        tol_multi, max_iter_multi : float, int
            With multi: stop when the score of change falls below
            tol_multi, or after max_iter_multi iterations.
        rss_score : bool, default False
            With multi: the score of change of the residual sum of
            squares rather than of the fitted terms.
        standardise : bool, default True
            With multi: standardise the response and every non-constant
            column, (value - mean) / sd with divisor n, before fitting.

        Returns
        -------
        int or float, or ndarray with multi
            The bandwidth of least criterion: an int K when adaptive, a
            distance when fixed; with multi one per column, the intercept
            first.

        Raises
        ------
        ValueError
            An unknown criterion or method, a bracket out of range or
            reversed, or no bandwidth at which every local fit is
            non-singular.
        """
        if search_method not in ("golden_section", "interval"):
            raise ValueError(f"search_method {search_method!r} is not "
                             f"supported; pass 'golden_section' or "
                             f"'interval'")
        self._given_bracket = bw_min is not None or bw_max is not None
        if search_method == "interval" and (
                self.multi or self.family != "gaussian"):
            raise ValueError("search_method='interval' goes with the "
                             "Gaussian model of one bandwidth")
        if self.family != "gaussian":
            return self._search_glm(criterion, bw_min, bw_max, verbose)
        if self.multi:
            return mgwr.multi_search(self, criterion, multi_bw_min,
                                     multi_bw_max, init_multi, tol_multi,
                                     rss_score, max_iter_multi, standardise,
                                     verbose)
        if not isinstance(criterion, str) or \
                criterion.lower() not in _CRITERIA:
            raise ValueError(f"criterion must be 'AICc', 'AIC', 'BIC' or "
                             f"'CV', not {criterion!r}")
        lo = math.nan if bw_min is None else \
            _checks.bandwidth(bw_min, self.fixed, self.n, "bw_min")
        hi = math.nan if bw_max is None else \
            _checks.bandwidth(bw_max, self.fixed, self.n, "bw_max")
        if lo > hi:  # False when either is NaN
            raise ValueError(f"bw_min ({bw_min}) must not exceed bw_max "
                             f"({bw_max})")
        if search_method == "interval":
            out = self._interval(_CRITERIA[criterion.lower()], lo, hi,
                                 interval)
        else:
            out = self._model.select(self.fixed,
                                     _CRITERIA[criterion.lower()],
                                     self.threads, float(lo), float(hi))
        return self._record(out, criterion, verbose, "widen the bracket")

    def _interval(self, criterion, lo, hi, interval):
        """Every bandwidth bw_min + j interval up to bw_max (and bw_max),
        scored as the library's search scores them; the least wins, the
        smaller bandwidth on a tie."""
        if isinstance(interval, (bool, np.bool_)) or \
                not isinstance(interval, numbers.Real) or \
                not (math.isfinite(interval) and interval > 0):
            raise ValueError(f"search_method='interval' needs interval, a "
                             f"positive step, not {interval!r}")
        if not self.fixed and interval != int(interval):
            raise ValueError(f"interval is a step of neighbours with "
                             f"fixed=False: pass an int, not {interval!r}")
        if math.isnan(lo) or math.isnan(hi):
            dlo, dhi = self._model.default_bracket(self.fixed, self.threads)
            lo = dlo if math.isnan(lo) else lo
            hi = dhi if math.isnan(hi) else hi
        if lo > hi:
            raise ValueError(f"bw_min ({lo}) must not exceed bw_max ({hi})")
        grid = []
        j = 0
        while True:
            b = lo + j * interval
            if b > hi:
                break
            grid.append(b)
            j += 1
        if grid[-1] != hi:
            grid.append(hi)
        if not self.fixed:
            grid = [int(b) for b in grid]
        trials = [(b, self._model.score(self.fixed, float(b), criterion,
                                        self.threads)) for b in grid]
        best = min(range(len(trials)),
                   key=lambda i: (not math.isfinite(trials[i][1]),
                                  trials[i][1] if math.isfinite(trials[i][1])
                                  else 0.0, i))
        return {"bw": trials[best][0], "score": trials[best][1],
                "lower": grid[0], "upper": grid[-1], "trials": trials}

    @classmethod
    def from_frame(cls, frame, y, X, **kwargs):
        """A selector over the rows of a geopandas GeoDataFrame (see
        `GWR.from_frame`)."""
        from . import frames
        coords, yv, Xv, names, kwargs = frames.columns(frame, y, X, kwargs)
        sel = cls(coords, yv, Xv, **kwargs)
        sel.names = (["Intercept"] if sel.constant else []) + names
        return sel

    def _record(self, out, criterion, verbose, remedy):
        self.criterion = criterion
        self.sel_hist = out["trials"]
        self.bw_min, self.bw_max = out["lower"], out["upper"]
        self.bw = (out["bw"], out["score"], self.sel_hist)
        if verbose:
            for b, s in self.sel_hist:
                print(f"Bandwidth: {b}, score: {s:.10g}")
        if not np.isfinite(out["score"]):
            raise ValueError(f"the criterion {criterion} is undefined at "
                             f"every bandwidth tried between {self.bw_min} "
                             f"and {self.bw_max}; {remedy}")
        return out["bw"]

    def _search_glm(self, criterion, bw_min, bw_max, verbose):
        if not isinstance(criterion, str) or criterion.lower() != "aicc":
            raise ValueError(f"a {self.family} model is searched by AICc; "
                             f"pass criterion='AICc', not {criterion!r}")
        if bw_min is not None or bw_max is not None:
            raise ValueError(f"a {self.family} model is searched over the "
                             f"library's own bracket; leave bw_min and "
                             f"bw_max out")
        if self.multi:
            raise ValueError("multi=True goes with the Gaussian family only")
        out = self._model.select_glm(self.family, self.offset, self.fixed,
                                     self.threads)
        return self._record(out, criterion, verbose,
                            "no local fit converged; check the response")
