"""zelvan: exact and fast geographically weighted regression.

Drop-in names for the popular Python GWR package's bi-square models::

    from zelvan import GWR, Sel_BW

    bw = Sel_BW(coords, y, X).search(criterion="AICc")
    results = GWR(coords, y, X, bw).fit()
    results.summary()

Poisson and binomial GWR, with zelvan.family's Poisson() and Binomial()::

    from zelvan import GWR, Poisson, Sel_BW

    bw = Sel_BW(coords, y, X, family=Poisson(), offset=E).search()
    results = GWR(coords, y, X, bw, family=Poisson(), offset=E).fit()

mixed GWR, some columns global (with the variability test)::

    from zelvan import MixedGWR

    model = MixedGWR(coords, y, X, bw, global_vars=["X2"])
    results = model.fit()
    model.variability_test()

and multiscale GWR, a bandwidth per column::

    from zelvan import MGWR, Sel_BW

    selector = Sel_BW(coords, y, X, multi=True)
    selector.search()
    results = MGWR(coords, y, X, selector).fit()

The calibration is the host library zelvan_gwr, the same as the command
line zelvan-gwr's: the same numbers to the bit, for any number of threads.
"""

from ._zelvan import Error
from . import family
from .family import Binomial, Gaussian, Poisson
from .gwr import GLMResults, GWR, GWRResults
from .mgwr import MGWR, MGWRResults
from .mixed import MixedGWR, MixedGWRResults
from .sel_bw import Sel_BW
from .sim import simulate

__all__ = ["GWR", "GWRResults", "GLMResults", "MGWR", "MGWRResults",
           "Sel_BW", "simulate", "Error", "family", "Gaussian", "Poisson",
           "Binomial", "MixedGWR", "MixedGWRResults"]
__version__ = "0.1"
