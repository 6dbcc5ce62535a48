"""Mixed GWR: some columns with one global coefficient, the others local."""

import warnings

import numpy as np

from . import _checks, _zelvan

_NOT_FIT = object()


def _columns(names, global_vars):
    """The column numbers of global_vars, names or indices into names."""
    if isinstance(global_vars, (str, int, np.integer)):
        global_vars = [global_vars]
    out = []
    for g in global_vars:
        if isinstance(g, (int, np.integer)) and not isinstance(g, bool):
            if not 0 <= g < len(names):
                raise ValueError(f"global_vars: column {g} is not one of the "
                                 f"{len(names)} columns {names}")
            k = int(g)
        elif isinstance(g, str):
            if g not in names:
                raise ValueError(f"global_vars: {g!r} is not a column; the "
                                 f"columns are {names}")
            k = names.index(g)
        else:
            raise TypeError(f"global_vars holds column names or numbers, "
                            f"not {g!r}")
        if k in out:
            raise ValueError(f"global_vars names {names[k]!r} twice")
        out.append(k)
    return sorted(out)


class MixedGWR:
    """A mixed (semiparametric) GWR, ready to be fitted.

    The columns in `global_vars` get one coefficient, the others a local
    one (Brunsdon, Fotheringham and Charlton 1999). Arguments as for
    `GWR`, and:

    global_vars : list of str or int
        The global columns, by name ('Intercept' with `constant`, else the
        `name_x` names, default X1, X2, ...) or number (the intercept 0).
    criterion : str, default 'AICc'
        Of `variability_test` (and of `Sel_BW`-like `search`).

    The standard errors use sigma^2 = RSS / (n - 2 tr(S) + tr(S'S)), the
    command line's convention.
    """

    def __init__(self, coords, y, X, bw, global_vars, fixed=False,
                 kernel="bisquare", constant=True, name_x=None,
                 threads=None):
        _checks.kernel(kernel, fixed)
        self._model, self.names = _checks.data(coords, y, X, constant,
                                               name_x)
        self.n = self._model.n
        self.k = self._model.m
        self.fixed = bool(fixed)
        self.constant = bool(constant)
        self.global_vars = _columns(list(self.names), global_vars)
        self.threads = _checks.threads(threads)
        self.bw = None if bw is None else _checks.bandwidth(bw, self.fixed,
                                                            self.n)

    def search(self, criterion="AICc", threads=_NOT_FIT):
        """The bandwidth of least criterion of this mixed model; sets bw."""
        t = self.threads if threads is _NOT_FIT else _checks.threads(threads)
        out = _zelvan.mixed_select(self._model, self.global_vars, self.fixed,
                                   str(criterion).lower(), t)
        self.bw = out["bw"]
        self.search_trials = out["trials"]
        return self.bw

    def fit(self, threads=_NOT_FIT):
        """Calibrate the model; returns MixedGWRResults."""
        if self.bw is None:
            raise ValueError("no bandwidth: pass bw or call search() first")
        t = self.threads if threads is _NOT_FIT else _checks.threads(threads)
        out = _zelvan.mixed(self._model, self.global_vars, self.fixed,
                            float(self.bw), t)
        for w in out["warnings"]:
            warnings.warn(w, RuntimeWarning, stacklevel=2)
        return MixedGWRResults(self, out)

    def variability_test(self, criterion="AICc", research=False,
                         threads=_NOT_FIT):
        """The geographical variability test of each local coefficient.

        For each local column, the model with it made global at the same
        bandwidth (research: its bandwidth searched again), and the
        difference of the criterion against this model's (Nakaya et al.
        2005). A positive difference is evidence that the coefficient varies
        over space.

        Returns a dict: 'score' (this model's criterion) and 'rows', a list
        of (name, bandwidth, criterion, difference), and 'report', the
        command line's table.
        """
        if self.bw is None:
            raise ValueError("no bandwidth: pass bw or call search() first")
        t = self.threads if threads is _NOT_FIT else _checks.threads(threads)
        out = _zelvan.mixed_variability(
            self._model, self.global_vars, self.fixed, float(self.bw),
            str(criterion).lower(), bool(research), t)
        out["rows"] = [(self.names[c], b, s, d) for c, b, s, d in out["rows"]]
        return out


class MixedGWRResults:
    """The fitted mixed model: params, bse and tvalues n by k over every
    column (a global column's value repeated), global_params, global_bse,
    global_tvalues and global_pvalues for the global columns, and the
    whole model's figures (tr_S, aicc, aic, bic, CV, sigma, R2, adj_R2,
    predy, resid_response, influ, std_res, cooksD, localR2)."""

    def __init__(self, model, out):
        self.model = model
        self.n = model.n
        self.k = model.k
        self.bw = model.bw
        self.global_names = [model.names[c] for c in out["global"]]
        self.local_names = [model.names[c] for c in out["local"]]
        for key in ("params", "bse", "tvalues", "predy", "resid_response",
                    "std_res", "influ", "cooksD", "localR2", "resid_ss",
                    "tr_S", "tr_STS", "df_model", "sigma", "aicc", "aic",
                    "bic", "CV", "R2", "adj_R2", "llf"):
            setattr(self, key, out[key])
        for key in ("global_params", "global_bse", "global_tvalues",
                    "global_pvalues"):
            setattr(self, key, np.asarray(out[key]))
        self.ENP = self.tr_S
        self._report = out["report"]

    def summary(self, as_text=False):
        """The command line's report of the model."""
        if as_text:
            return self._report
        print(self._report)
        return None
