"""Multiscale GWR (Fotheringham, Yang and Kang 2017): a bandwidth for every
column, fitted by backfitting in the host library."""

import math
import numbers

import numpy as np

from . import _checks, _zelvan

_NOT_FIT = object()


def _bracket(value, fixed, n, name):
    """One bound for every column: None, a number, or a list of equal ones."""
    if value is None:
        return math.nan
    if isinstance(value, (list, tuple, np.ndarray)):
        vals = [v for v in value if v is not None]
        if not vals:
            return math.nan
        if len(vals) != len(value) or any(v != vals[0] for v in vals):
            raise ValueError(f"{name} must be one bound shared by every "
                             f"column (a number, or a list of equal "
                             f"numbers), not {list(value)!r}")
        value = vals[0]
    return float(_checks.bandwidth(value, fixed, n, name))


def _positive(value, name, integral=False):
    if isinstance(value, bool) or not isinstance(
            value, numbers.Integral if integral else numbers.Real):
        kind = "a positive int" if integral else "a positive number"
        raise TypeError(f"{name} must be {kind}, not {value!r}")
    if not value > 0:
        raise ValueError(f"{name} must be positive, not {value!r}")
    return int(value) if integral else float(value)


def _inference(value):
    if value is None:
        return -1
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"inference must be True, False or None (up to "
                        f"{_zelvan.MULTISCALE_INFERENCE_LIMIT} observations),"
                        f" not {value!r}")
    return 1 if value else 0


def multi_search(sel, criterion, multi_bw_min, multi_bw_max, init_multi,
                 tol_multi, rss_score, max_iter_multi, standardise,
                 verbose):
    """Sel_BW.search with multi=True: the backfitting without inference."""
    if not isinstance(criterion, str) or criterion.lower() != "aicc":
        raise ValueError(f"a multiscale search minimises AICc; pass "
                         f"criterion='AICc', not {criterion!r}")
    lo = _bracket(multi_bw_min, sel.fixed, sel.n, "multi_bw_min")
    hi = _bracket(multi_bw_max, sel.fixed, sel.n, "multi_bw_max")
    if lo > hi:  # False when either is NaN: that end is the library's
        raise ValueError(f"multi_bw_min ({lo:g}) must not exceed "
                         f"multi_bw_max ({hi:g})")
    start = math.nan if init_multi is None else \
        float(_checks.bandwidth(init_multi, sel.fixed, sel.n, "init_multi"))
    if not isinstance(standardise, (bool, np.bool_)):
        raise TypeError(f"standardise must be True or False, not "
                        f"{standardise!r}")
    tol = _positive(tol_multi, "tol_multi")
    iters = _positive(max_iter_multi, "max_iter_multi", integral=True)
    out = sel._model.multiscale(sel.fixed, [], lo, hi, start,
                                bool(standardise), 0, tol, iters,
                                bool(rss_score), 0.95, sel.threads)
    sel.criterion = "AICc"
    sel.multi_options = dict(start=out["start"], standardise=bool(standardise),
                             tolerance=tol, max_iterations=iters,
                             rss_score=bool(rss_score))
    sel.bws_history = out["trials"]
    sel.sel_hist = out["trials"]
    sel.bws_intervals = list(zip(out["bws_lower"], out["bws_upper"]))
    sel.init_bw = out["start"]
    sel.iterations = out["iterations"]
    sel.converged = out["converged"]
    bws = np.array(out["bws"], dtype=float if sel.fixed else np.int64)
    sel.bw = (bws, out)
    if verbose:
        print(f"Start (one common bandwidth): {out['start']}")
        for name, b in zip(sel.names, out["bws"]):
            print(f"Bandwidth of {name}: {b}")
        state = "converged" if out["converged"] else "not converged"
        print(f"{state} after {out['iterations']} iterations")
    return bws


class MGWR:
    """A multiscale GWR at the bandwidths a multiscale search found.

    Parameters
    ----------
    coords, y, X : array_like
        As for `GWR`: coordinates (n by 2), response, explanatory
        variables (without the intercept when `constant`).
    selector : Sel_BW
        A ``Sel_BW(..., multi=True)`` whose `search` has run on the same
        data; its bandwidths, its start, its standardisation and its
        stopping rule are used.
    sigma2_v1 : bool, default True
        Only True is supported: sigma^2 = RSS / (n - tr(S)).
    kernel, fixed, constant, spherical, name_x, threads :
        As for `GWR`; `fixed` must match the selector's.
    inference : bool or None, default None
        Form the standard errors, ENP_j and AICc from the hat matrices of
        the columns, a block of columns at a time (O(m n) memory, O(n^2 K)
        time a backfitting step).
        None: only up to MULTISCALE_INFERENCE_LIMIT observations.

    Notes
    -----
    `fit` backfits once more at the selected bandwidths, without a search,
    from the same common-bandwidth start; its estimates are those of
    ``zelvan-gwr --multiscale --bandwidths ...``. The response and every
    non-constant column are standardised, (value - mean) / sd with divisor
    n, unless the selector was searched with ``standardise=False``;
    `params` are on the original scale, `std_params` on the standardised
    one.
    """

    def __init__(self, coords, y, X, selector, sigma2_v1=True,
                 kernel="bisquare", fixed=False, constant=True,
                 spherical=False, name_x=None, threads=None, inference=None):
        _checks.kernel(kernel, fixed, spherical)
        if sigma2_v1 is not True:
            raise ValueError("only sigma2_v1=True is supported by multiscale "
                             "GWR: sigma^2 = RSS / (n - tr(S))")
        self._model, self.names = _checks.data(coords, y, X, constant, name_x)
        self.n = self._model.n
        self.k = self._model.m
        self.fixed = bool(fixed)
        self.constant = bool(constant)
        self.kernel = "bisquare"
        self.threads = _checks.threads(threads)
        self.inference = _inference(inference)
        if getattr(selector, "bw", None) is None or \
                getattr(selector, "multi_options", None) is None:
            raise ValueError("selector must be a Sel_BW(..., multi=True) "
                             "whose search() has run")
        if selector.fixed != self.fixed:
            raise ValueError("fixed must match the selector's")
        if selector.k != self.k or selector.n != self.n:
            raise ValueError(f"the selector was searched on {selector.n} "
                             f"observations and {selector.k} columns, this "
                             f"model has {self.n} and {self.k}")
        self.selector = selector
        self.bws = selector.bw[0]

    def fit(self, threads=_NOT_FIT):
        """Backfit at the selected bandwidths; returns MGWRResults."""
        t = self.threads if threads is _NOT_FIT else _checks.threads(threads)
        o = self.selector.multi_options
        out = self._model.multiscale(
            self.fixed, [float(b) for b in self.bws], math.nan, math.nan,
            float(o["start"]), o["standardise"], self.inference,
            o["tolerance"], o["max_iterations"], o["rss_score"], 0.95, t)
        return MGWRResults(self, out)


class MGWRResults:
    """A multiscale fit.

    Attributes
    ----------
    params, bse, tvalues : ndarray, shape (n, k)
        Local coefficients on the original scale, their standard errors
        and t-values (NaN without inference).
    std_params, std_bse : ndarray, shape (n, k)
        The same on the standardised scale (equal to params, bse when not
        standardised).
    predy, resid_response : ndarray, shape (n, 1)
    bws : ndarray, shape (k,)
        The bandwidth of every column (ints K when adaptive).
    ENP_j : ndarray, shape (k,)
        tr(R_j), the effective number of parameters of each column (Yu,
        Fotheringham, Li, Oshan and Kang 2019); they sum to tr_S.
    adj_alpha_j : ndarray, shape (k, 3)
        The levels 0.1, 0.05, 0.001 divided by ENP_j.
    tr_S, resid_ss, sigma2, aic, aicc, bic, R2, adj_R2 : float
        adj_R2 = 1 - (1 - R2) (n - 1) / (n - 2 tr(S) + tr(S'S)), the
        command line's, as for GWR there.
    iterations, converged, soc :
        The backfitting's iterations, whether the score of change fell
        below the tolerance, and its last value.
    inference : bool
        Whether the hat matrices were formed (`no_inference` says why not).
    """

    def __init__(self, model, out):
        self.model = model
        self.n, self.k = model.n, model.k
        for key in ("params", "bse", "tvalues", "std_params", "std_bse",
                    "predy", "resid_response", "resid_ss", "R2", "tr_S",
                    "aicc", "aic", "bic", "adj_R2", "iterations",
                    "converged", "soc", "inference", "no_inference"):
            setattr(self, key, out[key])
        self.bws = np.array(out["bws"], dtype=float if model.fixed
                            else np.int64)
        self.ENP_j = np.array(out["ENP_j"])
        self.sigma2 = out["sigma"] ** 2
        self.adj_alpha_j = np.array([[a / e for a in (0.1, 0.05, 0.001)]
                                     for e in self.ENP_j])
        self._out = out

    def critical_tval(self, alpha=None):
        """The critical |t| of every column: the 1 - alpha_j / 2 quantile of
        Student's t on n - 1 df, alpha_j = adj_alpha_j[:, 1] by default or
        alpha / ENP_j."""
        if alpha is None:
            a = self.adj_alpha_j[:, 1]
        else:
            if not 0 < abs(float(alpha)) < 1:
                raise ValueError(f"alpha must lie strictly between 0 and 1, "
                                 f"not {alpha!r}")
            a = abs(float(alpha)) / self.ENP_j
        return np.array([_zelvan.critical_t(float(x), self.n - 1.0)
                         for x in a])

    def filter_tvals(self, critical_t=None, alpha=None):
        """`tvalues` with |t| at or below each column's critical t set to 0."""
        c = self.critical_tval(alpha) if critical_t is None \
            else np.broadcast_to(np.asarray(critical_t, float), (self.k,))
        t = np.array(self.tvalues, copy=True)
        t[np.abs(t) <= c[None, :]] = 0.0
        return t

    def get_bws_intervals(self, selector=None, level=0.95):
        """Per column, the (lower, upper) bandwidths that Akaike weights over
        the trials of the column's last search support at `level` (Li,
        Fotheringham, Oshan and Wolf 2020); None where not computed."""
        sel = self.model.selector if selector is None else selector
        if not 0 < float(level) < 1:
            raise ValueError(f"level must lie strictly between 0 and 1, not "
                             f"{level!r}")
        return [_zelvan.akaike_interval(trials, self.model.fixed,
                                        float(level))
                for trials in sel.bws_history]

    def summary(self, as_str=False, as_text=False):
        """The bandwidths, ENP_j and diagnostics, and the local estimates."""
        names = self.model.names
        out = ["Multiscale GWR (backfitting), bi-square kernel",
               f"{self.n} observations, {self.k} columns"
               f"{', standardised' if self._out['standardised'] else ''}",
               f"{'converged' if self.converged else 'NOT converged'} after "
               f"{self.iterations} iterations (score of change "
               f"{self.soc:.3g})", "",
               f"{'Variable':<20}{'Bandwidth':>12}{'ENP_j':>10}"
               f"{'Adj t-val(95%)':>16}"]
        crit = self.critical_tval()
        for j in range(self.k):
            out.append(f"{names[j]:<20}{self.bws[j]:>12.6g}"
                       f"{self.ENP_j[j]:>10.3f}{crit[j]:>16.3f}")
        out += ["", f"{'Residual sum of squares:':<40}{self.resid_ss:>14.6g}",
                f"{'R2:':<40}{self.R2:>14.6g}"]
        if self.inference:
            out += [f"{'Effective number of parameters (tr(S)):':<40}"
                    f"{self.tr_S:>14.6g}",
                    f"{'AICc:':<40}{self.aicc:>14.6g}",
                    f"{'Adjusted R2:':<40}{self.adj_R2:>14.6g}"]
        else:
            out.append(f"no inference: {self.no_inference}")
        out += ["", f"{'Variable':<20}{'Mean':>11}{'STD':>11}{'Min':>11}"
                    f"{'Median':>11}{'Max':>11}"]
        for j in range(self.k):
            c = self.params[:, j]
            out.append(f"{names[j]:<20}{c.mean():>11.3f}{c.std():>11.3f}"
                       f"{c.min():>11.3f}{np.median(c):>11.3f}"
                       f"{c.max():>11.3f}")
        text = "\n".join(out)
        if as_str or as_text:
            return text
        print(text)
        return None
