"""Checks of the arguments shared by GWR and Sel_BW.

Every failure raises TypeError (a value of the wrong kind) or ValueError (a
value of the right kind that cannot be used), saying what to pass instead.
"""

import numbers

import numpy as np

from . import _zelvan

SUPPORTED_KERNELS = ("bisquare",)


def _numeric(name, value):
    """Return value as a numpy array of float64, converting only if needed.

    C- or Fortran-ordered (or any strided) float64 arrays are returned as
    they are; integer, boolean or other real arrays and lists are converted
    once here.
    """
    try:
        arr = np.asarray(value)
    except Exception as exc:  # ragged lists and the like
        raise TypeError(f"{name} must be a numeric array; numpy could not "
                        f"read it ({exc})") from None
    if arr.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers (float or int), not "
                        f"dtype {arr.dtype}; convert it with "
                        f"np.asarray({name}, dtype=float)")
    if arr.dtype != np.float64:
        arr = arr.astype(np.float64)
    return arr


def _finite(name, arr):
    bad = ~np.isfinite(arr)
    if bad.any():
        row = int(np.argwhere(bad)[0][0]) + 1
        raise ValueError(f"{name} has {int(bad.sum())} NaN or infinite "
                         f"value(s), the first in row {row} (counted from "
                         f"1); remove or impute those observations")


def data(coords, y, X, constant, names=None):
    """Validate the observations and build the library's model.

    Returns the compiled model, which holds its own copy of the data in
    the library's column-major layout, and the names of its columns.
    """
    coords = _numeric("coords", coords)
    y = _numeric("y", y)
    X = _numeric("X", X)
    if coords.ndim != 2 or coords.shape[1] != 2:
        raise ValueError(f"coords must be n by 2 (one row of planar x, y "
                         f"coordinates per observation), not of shape "
                         f"{coords.shape}")
    n = coords.shape[0]
    if y.ndim == 2 and y.shape[1] == 1:
        y = y[:, 0]
    if y.ndim != 1:
        raise ValueError(f"y must be a vector of n values or an n by 1 "
                         f"array, not of shape {y.shape}")
    if X.ndim == 1:
        X = X[:, None]
    if X.ndim != 2:
        raise ValueError(f"X must be an n by k array, not of shape {X.shape}")
    if y.shape[0] != n or X.shape[0] != n:
        raise ValueError(f"coords, y and X must have one row per observation: "
                         f"coords has {n} rows, y {y.shape[0]}, "
                         f"X {X.shape[0]}")
    if not isinstance(constant, (bool, np.bool_)):
        raise TypeError(f"constant must be True or False, not {constant!r}")
    k = X.shape[1]
    m = k + (1 if constant else 0)
    if m == 0:
        raise ValueError("the model has no column: give X at least one "
                         "column, or constant=True")
    if n < m:
        raise ValueError(f"{n} observations are fewer than the {m} columns "
                         f"of the model; give more observations or fewer "
                         f"columns")
    for name, arr in (("coords", coords), ("y", y), ("X", X)):
        _finite(name, arr)
    if names is None:
        names = [f"X{j + 1}" for j in range(k)]
    else:
        names = [str(s) for s in names]
        if len(names) != k:
            raise ValueError(f"name_x must give one name per column of X: "
                             f"{len(names)} names for {k} columns")
    if constant:
        names = ["Intercept"] + names
    return _zelvan.Model(coords, y, X, bool(constant), names), names


def kernel(value, fixed, spherical=False):
    if not isinstance(value, str):
        raise TypeError(f"kernel must be a string, 'bisquare'; not {value!r}")
    if value.lower() not in SUPPORTED_KERNELS:
        raise ValueError(f"kernel {value!r} is not supported: zelvan fits "
                         f"the bi-square kernel only; pass "
                         f"kernel='bisquare'")
    if not isinstance(fixed, (bool, np.bool_)):
        raise TypeError(f"fixed must be True or False, not {fixed!r}")
    if spherical:
        raise ValueError("spherical coordinates are not supported: zelvan "
                         "measures planar distances; project the "
                         "coordinates and pass spherical=False")


def threads(value):
    """0 (every core) for None, else a positive int."""
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"threads must be a positive int or None (every "
                        f"core), not {value!r}")
    if value < 1:
        raise ValueError(f"threads must be at least 1 (or None for every "
                         f"core), not {value}")
    # The library uses at most one thread per 16 observations anyway.
    return min(int(value), 2 ** 31 - 1)


def bandwidth(value, fixed, n, name="bw"):
    """The bandwidth as the library takes it: an int K or a distance."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number (an int K of neighbours, "
                        f"or a distance with fixed=True), not {value!r}")
    v = float(value)
    if fixed:
        if not (np.isfinite(v) and v > 0):
            raise ValueError(f"{name} must be a positive finite distance "
                             f"with fixed=True, not {value!r}")
        return v
    if not np.isfinite(v) or v != int(v):
        raise ValueError(f"{name} is a number of neighbours with "
                         f"fixed=False: pass an int such as 50, not "
                         f"{value!r} (or pass fixed=True for a distance)")
    k = int(v)
    if k < 2 or k > n:
        raise ValueError(f"{name} must lie between 2 and the {n} "
                         f"observations (the first neighbour is the "
                         f"observation itself), not {k}")
    return k



def offset(value, family, n):
    """The expected counts of a Poisson model as a list, or []."""
    if value is None:
        return []
    if family != "poisson":
        raise ValueError("offset goes with family=Poisson() only")
    arr = _numeric("offset", value)
    if arr.ndim == 2 and arr.shape[1] == 1:
        arr = arr[:, 0]
    if arr.ndim != 1 or arr.shape[0] != n:
        raise ValueError(f"offset must hold one expected count per "
                         f"observation ({n}), not shape {arr.shape}")
    _finite("offset", arr)
    return [float(v) for v in arr]


def points(coords, P, m, constant):
    """The points of a prediction: p by 2 coordinates and the p by m
    columns of the model (the intercept added when `constant`)."""
    coords = _numeric("points", coords)
    if coords.ndim == 1 and coords.shape[0] == 2:
        coords = coords[None, :]
    if coords.ndim != 2 or coords.shape[1] != 2:
        raise ValueError(f"points must be p by 2 (planar x, y of each "
                         f"point), not of shape {coords.shape}")
    p = coords.shape[0]
    x = _numeric("P", P)
    k = m - (1 if constant else 0)
    if x.ndim == 1:
        x = x[:, None] if k == 1 else x[None, :]
    if x.ndim != 2 or x.shape != (p, k):
        raise ValueError(f"P must hold the model's {k} explanatory "
                         f"column(s) at each of the {p} points (without the "
                         f"intercept), not shape {x.shape}")
    if p == 0:
        raise ValueError("points holds no point; give at least one")
    _finite("points", coords)
    _finite("P", x)
    if constant:
        x = np.c_[np.ones(p), x]
    return np.asfortranarray(coords), np.asfortranarray(x)
