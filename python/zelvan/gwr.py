"""Geographically weighted regression with a bi-square kernel."""

import collections
import math
import numbers
import warnings

import numpy as np

from . import _checks, _zelvan
from .family import of as family_of

_NOT_FIT = object()


class GWR:
    """A geographically weighted regression, ready to be fitted.

    Parameters
    ----------
    coords : array_like, shape (n, 2)
        Planar coordinates of the observations (a list of (x, y) tuples
        will do).
    y : array_like, shape (n, 1) or (n,)
        The response.
    X : array_like, shape (n, k) or (n,)
        The explanatory variables, without the intercept column when
        `constant` is True.
    bw : int or float
        The bandwidth: with ``fixed=False`` the number K of nearest
        neighbours, counting the observation itself, whose distance is the
        bandwidth of each fit (an int, or a float with an integral value);
        with ``fixed=True`` one distance for every fit.
    fixed : bool, default False
        A fixed distance rather than an adaptive number of neighbours.
    kernel : str, default 'bisquare'
        Only 'bisquare' is supported; any other raises ValueError.
    constant : bool, default True
        Add an intercept column before the columns of X.
    sigma2_v1 : bool, default True
        True: sigma^2 = RSS / (n - tr(S)). False: sigma^2 =
        RSS / (n - 2 tr(S) + tr(S'S)), the command line's convention; the
        standard errors, t-values, standardised residuals, Cook's distances,
        ENP and adjusted alpha follow it.
    spherical : bool, default False
        Only planar coordinates are supported; True raises ValueError.
    name_x : list of str, optional
        Names of the columns of X for `summary`; default X1, X2, ...
    family : Gaussian(), Poisson() or Binomial(), default Gaussian()
        From `zelvan.family` (another package's family objects of those
        names, or the names as strings, serve too). Poisson and Binomial
        fit each location by iteratively reweighted least squares, and
        `fit` returns a `GLMResults`.
    offset : array_like, shape (n, 1) or (n,), optional
        With Poisson: the expected counts E_i (y_i ~ Poisson(E_i exp(x_i
        b_i))).
    threads : int, optional
        Threads of the calibration; default every core. Every result is
        identical, bit for bit, for every value.

    Raises
    ------
    TypeError
        An argument of the wrong kind (non-numeric arrays, a non-bool
        `fixed`, a non-number `bw`, a non-int `threads`).
    ValueError
        Shapes that do not match, NaN or infinite values, fewer
        observations than columns, an unsupported kernel, a bandwidth out
        of range; on `fit`, a singular local fit (the message names the
        observation, counted from 1, and the bandwidth).

    Notes
    -----
    The weight of observation j in the fit at i is (1 - (d_ij / b_i)^2)^2
    for d_ij < b_i and 0 beyond. Adaptively, b_i is the distance from i to
    its K-th nearest observation, counting i itself, so the K-th neighbour
    gets weight exactly 0 here (about 4e-14 in the popular Python GWR
    package).

    The observations are copied once, when the model is built, into the
    host library's column-major store (O(n k), next to nothing beside the
    O(n^2 k) calibration); arrays that are not float64 are converted by
    numpy in that step. The result arrays are the library's own buffers,
    handed to numpy without a copy (Fortran-ordered).
    """

    def __init__(self, coords, y, X, bw, fixed=False, kernel="bisquare",
                 constant=True, sigma2_v1=True, spherical=False, name_x=None,
                 threads=None, family=None, offset=None):
        _checks.kernel(kernel, fixed, spherical)
        self._model, self.names = _checks.data(coords, y, X, constant,
                                               name_x)
        self.n = self._model.n
        self.family = family_of(family)
        self.offset = _checks.offset(offset, self.family, self.n)
        self.k = self._model.m
        self.fixed = bool(fixed)
        self.kernel = "bisquare"
        self.constant = bool(constant)
        self.bw = _checks.bandwidth(bw, self.fixed, self.n)
        if not isinstance(sigma2_v1, (bool, np.bool_)):
            raise TypeError(f"sigma2_v1 must be True or False, not "
                            f"{sigma2_v1!r}")
        self.sigma2_v1 = bool(sigma2_v1)
        self.threads = _checks.threads(threads)

    @classmethod
    def from_frame(cls, frame, y, X, bw, **kwargs):
        """A model over the rows of a geopandas GeoDataFrame.

        Parameters
        ----------
        frame : geopandas.GeoDataFrame
            Point geometries, or polygons (their centroids are the
            locations), in a projected coordinate reference system.
        y : str
            The response's column.
        X : str or list of str
            The explanatory columns (they name the estimates).
        bw : int or float
            As for `GWR`.
        **kwargs
            As for `GWR`; `offset` may name a column.

        Raises
        ------
        ImportError
            geopandas is not installed.
        ValueError
            A geographic CRS, a geometry that is neither a point nor a
            polygon, a missing or non-numeric column.
        """
        from . import frames
        coords, yv, Xv, names, kwargs = frames.columns(frame, y, X, kwargs)
        kwargs.setdefault("name_x", names)
        model = cls(coords, yv, Xv, bw, **kwargs)
        model.frame = frame
        return model

    def predict(self, points, P, exog_scale=None, exog_resid=None,
                threads=_NOT_FIT):
        """The local models at new points.

        Each point gets one local fit with the model's bandwidth (adaptive:
        the distance from the point to its K-th nearest observation), as
        the command line's ``--predict``.

        Parameters
        ----------
        points : array_like, shape (p, 2)
            The points' planar coordinates.
        P : array_like, shape (p, k) or (p,)
            The points' explanatory variables, the columns of X (without
            the intercept when `constant`).
        exog_scale : float, optional
            The error variance of the standard errors. Default: the
            calibration's, RSS / (n - 2 tr(S) + tr(S'S)), from a fit made
            here (the command line's).
        exog_resid : array_like, optional
            Kept as the results' `resid_response`; default the fit's.

        Returns
        -------
        PredictionResults
        """
        t = self.threads if threads is _NOT_FIT else _checks.threads(threads)
        if self.family != "gaussian":
            raise ValueError(f"prediction is of the Gaussian model; this one "
                             f"is {self.family}")
        coords, x = _checks.points(points, P, self._model.m, self.constant)
        if exog_scale is None:
            train = self.fit() if threads is _NOT_FIT else \
                self.fit(threads=threads)
            fit, scale = train._fit, math.nan
            exog_scale = train.resid_ss / train.df_resid
            if exog_resid is None:
                exog_resid = train.resid_response
        else:
            fit, scale = None, float(exog_scale)
            if not (np.isfinite(scale) and scale > 0):
                raise ValueError(f"exog_scale must be a positive finite "
                                 f"variance, not {exog_scale!r}")
        out = self._model.predict(fit, self.fixed, float(self.bw), scale,
                                  coords, x, t)
        return PredictionResults(self, out, coords, exog_scale, exog_resid)

    def fit(self, threads=_NOT_FIT, lite=False):
        """Calibrate the local models at every observation.

        The interpreter lock is released while the host library's threads
        run, so other Python threads keep working; Ctrl-C (SIGINT) stops
        the calibration within a fraction of a second and raises
        KeyboardInterrupt.

        Parameters
        ----------
        threads : int, optional
            Overrides the model's `threads` for this fit.
        lite : bool, default False
            Only the estimates, fitted values and residuals (and S_ii and
            the bandwidths), the same bits as the whole fit's, without the
            local R^2 pass and the diagnostics.

        Returns
        -------
        GWRResults, or GWRResultsLite with lite

        Raises
        ------
        ValueError
            A local fit is singular at this bandwidth (the message names the
            first such observation, counted from 1); give a larger one.
        """
        t = self.threads if threads is _NOT_FIT else _checks.threads(threads)
        if not isinstance(lite, (bool, np.bool_)):
            raise TypeError(f"lite must be True or False, not {lite!r}")
        if lite:
            if self.family != "gaussian":
                raise ValueError(f"lite=True goes with the Gaussian model; "
                                 f"this one is {self.family}")
            out = self._model.calibrate_lite(self.fixed, float(self.bw), t)
            return GWRResultsLite(self, out)
        if self.family != "gaussian":
            out = self._model.calibrate_glm(self.family, self.offset,
                                            self.fixed, float(self.bw), t)
            _warn(out)
            return GLMResults(self, out)
        out = self._model.calibrate(self.fixed, float(self.bw),
                                    self.sigma2_v1, t)
        _warn(out)
        return GWRResults(self, out)


def _warn(out):
    """Pass on the host library's warnings: figures a sound fit leaves
    undefined (NaN or infinite), each named with its cause."""
    for w in out.pop("warnings", []):
        warnings.warn(w, RuntimeWarning, stacklevel=3)


class GWRResults:
    """The calibrated local models and their diagnostics.

    Attributes
    ----------
    params, bse, tvalues : ndarray, shape (n, k)
        Local coefficients, their standard errors sqrt(sigma^2 CCT) and
        t-values.
    CCT : ndarray, shape (n, k)
        The variance factors: diagonal of C C' with C the response to
        coefficient matrix of each local fit.
    predy, resid_response : ndarray, shape (n, 1)
        Fitted values S y and residuals y - S y.
    influ : ndarray, shape (n, 1)
        The diagonal S_ii of the hat matrix.
    std_res : ndarray, shape (n, 1)
        e_i / (sigma sqrt(1 - S_ii)).
    cooksD : ndarray, shape (n, 1)
        std_res_i^2 S_ii / (tr(S) (1 - S_ii)).
    localR2 : ndarray, shape (n, 1)
        The local R^2 of each fit, as the command line reports it.
    bandwidths : ndarray, shape (n, 1)
        The kernel bandwidth (a distance) of each fit.
    tr_S, tr_STS : float
        tr(S) and tr(S'S).
    ENP : float
        tr(S) with sigma2_v1, else 2 tr(S) - tr(S'S).
    df_model : float
        n - tr(S).
    df_resid : float
        n - 2 tr(S) + tr(S'S).
    sigma2, resid_ss : float
        The error variance (see `GWR`'s `sigma2_v1`) and the RSS.
    llf : float
        Log-likelihood, -(n ln(RSS/n) + n ln(2 pi) + n) / 2.
    aic, aicc, bic : float
        -2 llf + 2 (tr(S) + 1); AICc = -2 llf + n (n + tr(S)) /
        (n - 2 - tr(S)) (Hurvich, Simonoff and Tsai 1998); -2 llf +
        ln(n) (tr(S) + 1).
    R2, adj_R2 : float
        1 - RSS / TSS and 1 - (1 - R2) (n - 1) / (n - ENP - 1).
    CV : float
        Mean of (e_i / (1 - S_ii))^2.
    adj_alpha : ndarray, shape (3,)
        The levels 0.1, 0.05, 0.001 times k / ENP, allowing for multiple
        testing (da Silva and Fotheringham 2016).
    """

    def __init__(self, model, out):
        self.model = model
        self.n = model.n
        self.k = model.k
        for key in ("params", "bse", "tvalues", "CCT", "predy",
                    "resid_response", "std_res", "influ", "cooksD",
                    "localR2", "bandwidths", "resid_ss", "tr_S", "tr_STS",
                    "df_resid", "sigma2", "aic", "aicc", "bic", "R2"):
            setattr(self, key, out[key])
        self.CV = out["cv"]
        self.llf = -out["neg2_loglik"] / 2.0
        self.scale = self.sigma2
        self.df_model = self.n - self.tr_S
        self.ENP = self.tr_S if model.sigma2_v1 else \
            2.0 * self.tr_S - self.tr_STS
        self.adj_R2 = 1.0 - (1.0 - self.R2) * (self.n - 1.0) / \
            (self.n - self.ENP - 1.0)
        self.adj_alpha = np.array(
            [_zelvan.adjusted_alpha(a, self.k, self.ENP)
             for a in (0.1, 0.05, 0.001)])
        self._global = None
        self._fit = out["fit"]
        self._p_values = None

    def critical_tval(self, alpha=None):
        """The two-sided critical |t| of the local tests.

        Parameters
        ----------
        alpha : float, optional
            The level; default ``adj_alpha[1]``, the 5% level allowing for
            multiple testing.

        Returns
        -------
        float
            The 1 - alpha/2 quantile of Student's t (Boost.Math): on n - 1
            degrees of freedom with ``sigma2_v1``, else on the command
            line's, the residual df n - 2 tr(S) + tr(S'S) of sigma and of
            the local p-values.
        """
        a = self.adj_alpha[1] if alpha is None else abs(float(alpha))
        if not 0 < a < 1:
            raise ValueError(f"alpha must lie strictly between 0 and 1, not "
                             f"{alpha!r}")
        df = self.n - 1.0 if self.model.sigma2_v1 else self.df_resid
        return _zelvan.critical_t(a, df)

    def filter_tvals(self, critical_t=None, alpha=None):
        """The t-values with those not significant set to 0.

        Parameters
        ----------
        critical_t : float, optional
            The critical |t|; default ``critical_tval(alpha)``.
        alpha : float, optional
            The level passed to `critical_tval` when `critical_t` is None.

        Returns
        -------
        ndarray, shape (n, k)
            A copy of `tvalues`, 0 where -critical < t < critical.
        """
        c = self.critical_tval(alpha) if critical_t is None \
            else float(critical_t)
        t = np.array(self.tvalues, copy=True)
        t[(t < c) & (t > -c)] = 0.0
        return t

    def _global_fit(self):
        if self._global is None:
            self._global = self.model._model.fit_global()
        return self._global

    def summary(self, as_str=False, as_text=False):
        """Print the global model, the GWR model and the local estimates.

        Parameters
        ----------
        as_str, as_text : bool, default False
            Return the text instead of printing it (either name).
        """
        text = _summary(self)
        if as_str or as_text:
            return text
        print(text)
        return None

    # ---- The command line's tests, from the library's own fit ----

    @property
    def p_values(self):
        """Two-sided p-values of the local t-values (n by k), Student's t
        on the residual df n - 2 tr(S) + tr(S'S): the listwise table's
        p_ columns, whatever `sigma2_v1`."""
        if self._p_values is None:
            self._p_values = self.model._model.p_values(self._fit)
        return self._p_values

    def local_tests(self, alpha=0.05):
        """The local tests at level `alpha` allowing for multiple testing
        (da Silva and Fotheringham 2016), as the command line reports them.

        Returns
        -------
        LocalTests
            alpha, adjusted_alpha (alpha k / tr(S)), critical_t (on the
            residual df), df, share (per column, of the observations
            significant) and significance (n by k: -1, 0 or +1, the sign of
            t where its p-value is below the adjusted level; the listwise
            table's sig_ columns at alpha = 0.05).
        """
        a = float(alpha)
        if not 0 < a < 1:
            raise ValueError(f"alpha must lie strictly between 0 and 1, not "
                             f"{alpha!r}")
        out = self.model._model.local_tests(self._fit, a)
        return LocalTests(out["alpha"], out["adjusted"], out["critical"],
                          out["df"], np.asarray(out["share"]),
                          out["significance"])

    def anova(self):
        """The GWR ANOVA table (Fotheringham, Brunsdon and Charlton 2002):
        global residuals, GWR improvement, GWR residuals and F, as the
        command line reports it; `str()` gives its report."""
        return Anova(self.model._model.anova(self._fit))

    def f_tests(self, threads=_NOT_FIT):
        """The F tests of the global model against GWR (Leung, Mei and
        Zhang 2000), as the command line reports them.

        Returns
        -------
        FTests
            F1, F2 and F3 (per column) as FTest(F, df1, df2, p), with the
            traces delta1, delta2, nu1, nu2, gamma1, gamma2; `computed` is
            False (and `reason` says why) when a bandwidth spanning most of
            the data would make the work too large. `str()` gives the
            report.
        """
        t = self.model.threads if threads is _NOT_FIT else \
            _checks.threads(threads)
        return FTests(self.model._model.f_tests(self._fit, t))

    def local_collinearity(self):
        """Local collinearity diagnostics (Wheeler 2007) at the fit's
        bandwidths.

        Returns
        -------
        corr : ndarray, shape (n, q (q - 1) / 2)
            The local correlation of every pair of covariates (the columns
            that vary; the intercept is left out), pairs (a, b), a < b.
        vif : ndarray, shape (n, q)
            The local variance inflation factor of every covariate.
        cn : ndarray, shape (n, 1)
            The local condition number (intercept included).
        vdp : ndarray, shape (n, k)
            The variance-decomposition proportions on the smallest
            singular value, per column.
        """
        out = self.model._model.collinearity(self._fit, self.model.threads)
        return out["corr"], out["vif"], out["cn"], out["vdp"]

    def get_bws_intervals(self, selector, level=0.95):
        """The bandwidths that Akaike weights over the selector's trials
        support at `level` (Li, Fotheringham, Oshan and Wolf 2020): the
        command line's bandwidth interval.

        Parameters
        ----------
        selector : Sel_BW
            The selector whose AICc (or AIC) search chose the bandwidth.
        level : float, default 0.95

        Returns
        -------
        tuple (lower, upper)
        """
        return _interval(selector, self.model.fixed, level)

    def spatial_variability(self, selector, n_iters=1000, seed=5536,
                            keep_bandwidth=False, threads=_NOT_FIT):
        """The Monte Carlo test of non-stationarity (Hope 1968; Brunsdon,
        Fotheringham and Charlton 1998), as the command line's
        ``--montecarlo N --seed S``.

        Each of the `n_iters` replicates permutes the locations among the
        observations and recalibrates, with the bandwidth searched again as
        the selector searched it (its kind, criterion and any bracket it
        was given), or kept with ``keep_bandwidth=True`` (or
        ``selector=None``).

        Returns
        -------
        ndarray, shape (k,)
            Per column, p = (1 + #{replicates whose variance of the local
            estimates is at least the data's}) / (n_iters + 1). The whole
            result (the statistics and every replicate's) is kept as
            `montecarlo`.
        """
        t = self.model.threads if threads is _NOT_FIT else \
            _checks.threads(threads)
        if isinstance(n_iters, bool) or not isinstance(n_iters, numbers.Integral) \
                or n_iters < 1:
            raise ValueError(f"n_iters must be a positive int, not "
                             f"{n_iters!r}")
        if isinstance(seed, bool) or not isinstance(seed, numbers.Integral) \
                or not 0 <= seed < 2 ** 64:
            raise ValueError(f"seed must be an int from 0 to 2^64 - 1, not "
                             f"{seed!r}")
        reselect = selector is not None and not keep_bandwidth
        crit, lo, hi = "aicc", math.nan, math.nan
        if reselect:
            if selector.sel_hist is None or selector.multi:
                raise ValueError("selector must be a Sel_BW whose search() "
                                 "chose one bandwidth")
            if selector.fixed != self.model.fixed:
                raise ValueError("the selector searched a different kind of "
                                 "bandwidth than this model's")
            crit = selector.criterion.lower()
            if selector._given_bracket:
                lo, hi = float(selector.bw_min), float(selector.bw_max)
        out = self.model._model.monte_carlo(self._fit, int(n_iters),
                                            int(seed), reselect, crit, lo,
                                            hi, t)
        self.montecarlo = out
        return np.asarray(out["p"])

    def to_frame(self):
        """The listwise table as a geopandas GeoDataFrame, ready for
        ``.plot(column=...)``: y, yhat, residual, std_residual, influence,
        cooks_d, local_r2, bandwidth, then est_, se_, t_, p_ and sig_ per
        column, named and ordered as the command line's ``--out`` table
        (with ``sigma2_v1=False`` every column holds its figures, bit for
        bit). The geometry is the frame's when the model came from
        `GWR.from_frame`, else the points; the index and CRS are the
        frame's."""
        from . import frames
        sig = self.local_tests(0.05).significance
        cols = {"y": self.model._model.y()[:, 0],
                "yhat": self.predy[:, 0], "residual": self.resid_response[:, 0],
                "std_residual": self.std_res[:, 0],
                "influence": self.influ[:, 0], "cooks_d": self.cooksD[:, 0],
                "local_r2": self.localR2[:, 0],
                "bandwidth": self.bandwidths[:, 0]}
        names = self.model.names
        for j, name in enumerate(names):
            cols["est_" + name] = self.params[:, j]
            cols["se_" + name] = self.bse[:, j]
            cols["t_" + name] = self.tvalues[:, j]
        for j, name in enumerate(names):
            cols["p_" + name] = self.p_values[:, j]
        for j, name in enumerate(names):
            cols["sig_" + name] = sig[:, j].astype(np.int64)
        return frames.frame(self.model, cols)


LocalTests = collections.namedtuple(
    "LocalTests", "alpha adjusted_alpha critical_t df share significance")
FTest = collections.namedtuple("FTest", "F df1 df2 p")


class Anova:
    """The GWR ANOVA table: sums of squares (`global_ss`,
    `improvement_ss`, `gwr_ss`), their df and mean squares, `F` and `p`."""

    def __init__(self, out):
        self._report = out.pop("report")
        for key, value in out.items():
            setattr(self, key, value)

    def __str__(self):
        return self._report.strip("\n")


class FTests:
    """The F tests of Leung, Mei and Zhang (2000): F1, F2 and F3 (a list,
    one per column) as FTest(F, df1, df2, p)."""

    def __init__(self, out):
        self._report = out.pop("report")
        self.computed, self.reason = out.pop("computed"), out.pop("reason")
        self.F1 = self.F2 = None
        self.F3 = []
        for key, value in out.items():
            setattr(self, key, value)
        if self.computed:
            self.F1, self.F2 = FTest(*self.F1), FTest(*self.F2)
            self.F3 = [FTest(*f) for f in self.F3]

    def __str__(self):
        return self._report.strip("\n")


def _interval(selector, fixed, level):
    if selector is None or selector.sel_hist is None or selector.multi:
        raise ValueError("selector must be a Sel_BW whose search() chose "
                         "one bandwidth")
    if selector.fixed != fixed:
        raise ValueError("the selector searched a different kind of "
                         "bandwidth than this model's")
    if not 0 < float(level) < 1:
        raise ValueError(f"level must lie strictly between 0 and 1, not "
                         f"{level!r}")
    return _zelvan.bandwidth_interval(selector.sel_hist, fixed,
                                      selector.criterion.lower(),
                                      float(level))


class GWRResultsLite:
    """The estimates of a ``fit(lite=True)``: `params` (n by k), `predy`,
    `resid_response`, `influ` (S_ii) and `bandwidths` (n by 1), the same
    bits as a whole fit's."""

    def __init__(self, model, out):
        self.model = model
        self.n, self.k = model.n, model.k
        for key, value in out.items():
            setattr(self, key, value)


class PredictionResults:
    """The local models at the points of `GWR.predict`.

    Attributes
    ----------
    predictions : ndarray, shape (p, 1)
        x0 b0 at each point.
    params, bse, tvalues : ndarray, shape (p, k)
        The local coefficients at the points, their standard errors
        sqrt(scale seb) and t-values.
    se_prediction, se_mean : ndarray, shape (p, 1)
        The standard errors of a new observation, sqrt(scale (1 + s0 s0')),
        and of the mean, sqrt(scale s0 s0'), with s0 = x0 C X'W0 (Harris,
        Fotheringham, Crespo and Charlton 2010).
    bandwidths : ndarray, shape (p, 1)
        The kernel bandwidth (a distance) at each point.
    scale : float
        The error variance used.
    resid_response : ndarray
        The calibration's residuals (or `exog_resid`).
    points : ndarray, shape (p, 2)
    """

    def __init__(self, model, out, points, scale, resid):
        self.model = model
        self.n, self.k = points.shape[0], model.k
        self.points = points
        for key, value in out.items():
            setattr(self, key, value)
        self.tvalues = self.params / self.bse
        self.scale = scale
        self.resid_response = resid


def _summary(r):
    z = _zelvan
    g = r._global_fit()
    n, k = r.n, r.k
    names = r.model.names
    nn = float(n)
    neg2 = nn * np.log(g["resid_ss"] / nn) + nn * np.log(2 * np.pi) + nn
    width = 75
    rule, thin = "=" * width, "-" * width

    def line(label, value, fmt="{:.3f}"):
        v = value if isinstance(value, str) else fmt.format(value)
        return f"{label:<{width - len(v)}}{v}"

    out = [rule, line("Model type", "Gaussian"),
           line("Number of observations:", str(n)),
           line("Number of covariates:", str(k)), "",
           "Global Regression Results", thin,
           line("Residual sum of squares:", g["resid_ss"]),
           line("Log-likelihood:", -neg2 / 2),
           line("AIC:", neg2 + 2 * (k + 1)),
           line("AICc:", g["aicc"]),
           line("BIC:", neg2 + np.log(nn) * (k + 1)),
           line("R2:", g["R2"]),
           line("Adj. R2:", g["adj_R2"]), ""]
    out.append(f"{'Variable':<31}{'Est.':>11}{'SE':>11}{'t(Est/SE)':>11}"
               f"{'p-value':>11}")
    out.append(f"{'-' * 31} {'-' * 10} {'-' * 10} {'-' * 10} {'-' * 10}")
    for j in range(k):
        p = z.t_p_value(g["tvalues"][j], nn - k)
        out.append(f"{names[j]:<31}{g['params'][j]:>11.3f}"
                   f"{g['bse'][j]:>11.3f}{g['tvalues'][j]:>11.3f}{p:>11.3f}")
    kind = "Fixed" if r.model.fixed else "Adaptive"
    bw = f"{r.model.bw:.3f}"
    out += ["", "Geographically Weighted Regression (GWR) Results", thin,
            line("Spatial kernel:", f"{kind} bisquare"),
            line("Bandwidth used:", bw), "",
            "Diagnostic information", thin,
            line("Residual sum of squares:", r.resid_ss),
            line("Effective number of parameters (trace(S)):", r.tr_S),
            line("Degree of freedom (n - trace(S)):", r.df_model),
            line("Sigma estimate:", float(np.sqrt(r.sigma2))),
            line("Log-likelihood:", r.llf),
            line("AIC:", r.aic),
            line("AICc:", r.aicc),
            line("BIC:", r.bic),
            line("R2:", r.R2),
            line("Adjusted R2:", r.adj_R2),
            line("Adj. alpha (95%):", r.adj_alpha[1]),
            line("Adj. critical t value (95%):", r.critical_tval()), "",
            "Summary Statistics For GWR Parameter Estimates", thin,
            f"{'Variable':<20}{'Mean':>11}{'STD':>11}{'Min':>11}"
            f"{'Median':>11}{'Max':>11}",
            f"{'-' * 20} {'-' * 10} {'-' * 10} {'-' * 10} {'-' * 10} "
            f"{'-' * 10}"]
    for j in range(k):
        c = r.params[:, j]
        out.append(f"{names[j]:<20}{c.mean():>11.3f}{c.std():>11.3f}"
                   f"{c.min():>11.3f}{np.median(c):>11.3f}{c.max():>11.3f}")
    out.append(rule)
    return "\n".join(out)


class GLMResults:
    """The local Poisson or binomial models and their diagnostics.

    Attributes
    ----------
    params, bse, tvalues : ndarray, shape (n, k)
        Local coefficients, their standard errors (the diagonal of
        C X'W A^-1 W X C at the final iteration) and t-values.
    mu, predy : ndarray, shape (n, 1)
        The fitted mean of each observation's own model (expected count or
        probability); `predy` is the same array.
    resid_response : ndarray, shape (n, 1)
        y - mu.
    resid_deviance : ndarray, shape (n, 1)
        The deviance residuals.
    influ : ndarray, shape (n, 1)
        The diagonal S_ii of the final iteration's hat matrix.
    pDev : ndarray, shape (n, 1)
        The local proportion of deviance explained (a fraction, 0 to 1):
        1 - sum_j w_ij d_j / sum_j w_ij d0_ij over the weights of the fit at
        i, d_j each observation's unit deviance under its own local model
        and d0_ij that under the local null model.
    bandwidths : ndarray, shape (n, 1)
        The kernel bandwidth (a distance) of each fit.
    iterations : ndarray, shape (n, 1)
        The IRLS iterations of each location.
    deviance, null_deviance, D2 : float
        The deviance, that of the intercept-only model, and the proportion
        of deviance explained 1 - D / D0 (a fraction).
    tr_S, ENP : float
        The trace of the hat matrix, the effective number of parameters.
    aic, aicc : float
        D + 2 tr(S) and D + 2k + 2k(k + 1)/(n - k - 1), k = tr(S).
    model, family, n, k, bw : as of the model.
    """

    def __init__(self, model, out):
        self.model = model
        self.family = model.family
        self.n, self.k, self.bw = model.n, model.k, model.bw
        for name in ("params", "bse", "tvalues", "mu", "resid_response",
                     "resid_deviance", "influ", "pDev", "bandwidths",
                     "iterations", "deviance", "null_deviance", "D2", "tr_S",
                     "aic", "aicc"):
            setattr(self, name, out[name])
        self.predy = self.mu
        self.ENP = self.tr_S
        self.global_params = np.asarray(out["global_params"])
        self.global_bse = np.asarray(out["global_bse"])
        self._report = out["report"]

    def summary(self, as_str=False):
        """The command line's report of the global and the local model.

        Printed, or returned with ``as_str=True``.
        """
        if as_str:
            return self._report
        print(self._report)
        return None
