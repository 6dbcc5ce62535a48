"""The response families of GWR: pass an instance as ``family=``.

``Gaussian()`` is ordinary GWR. ``Poisson()`` is GWR of counts with the
log link (Nakaya, Fotheringham, Brunsdon and Charlton 2005), with the
expected counts as ``offset``; ``Binomial()`` is GWR of 0/1 responses with
the logit link. Both are fitted by local iteratively reweighted least
squares.
"""


class Family:
    """A response family; `name` is what the host library is told."""

    name = None

    def __repr__(self):
        return f"{type(self).__name__}()"

    def __eq__(self, other):
        return isinstance(other, Family) and other.name == self.name

    def __hash__(self):
        return hash(self.name)


class Gaussian(Family):
    name = "gaussian"


class Poisson(Family):
    name = "poisson"


class Binomial(Family):
    name = "binomial"


def of(family):
    """The family's name: 'gaussian', 'poisson' or 'binomial'.

    Takes these classes' instances, any object whose class is named
    Gaussian, Poisson or Binomial (so another package's family objects
    serve), or the names themselves in any letter case.
    """
    if family is None:
        return "gaussian"
    if isinstance(family, str):
        name = family.lower()
    elif isinstance(family, type):
        name = family.__name__.lower()
    else:
        name = type(family).__name__.lower()
    if name not in ("gaussian", "poisson", "binomial"):
        raise ValueError(f"family must be Gaussian(), Poisson() or "
                         f"Binomial(), not {family!r}")
    return name
