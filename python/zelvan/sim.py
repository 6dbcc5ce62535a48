"""The classic GWR simulation of the command line's --demo."""

import types

from . import _zelvan


def simulate(seed=20020101):
    """The simulated data of ``zelvan-gwr --demo``, bit for bit.

    A 25 by 25 grid (u, v = 0 .. 24, u fastest); x1 and x2 standard normal;
    y = b0 + b1 x1 + b2 x2 + e with e normal of standard deviation 0.5;
    b0 = 3, b1 = 1 + (u + v) / 12, b2 = 1 + (36 - (6 - u/2)^2)
    (36 - (6 - v/2)^2) / 324.

    Parameters
    ----------
    seed : int
        The seed of the generator; the default is the command line's.

    Returns
    -------
    types.SimpleNamespace
        ``coords`` (625, 2), ``y`` (625, 1), ``X`` (625, 2) holding x1 and
        x2 (no intercept column), ``beta`` (625, 3), the true surfaces.
    """
    if isinstance(seed, bool) or not isinstance(seed, int) or seed < 0:
        raise TypeError(f"seed must be a non-negative int, not {seed!r}")
    return types.SimpleNamespace(**_zelvan.simulate(seed))
