"""geopandas GeoDataFrames in and out: the locations from the geometry (a
polygon's centroid), the listwise results back on the same rows. geopandas
is imported only here, so the package works without it."""

import numpy as np


def _geopandas():
    try:
        import geopandas
    except ImportError as exc:
        raise ImportError("GeoDataFrames need the geopandas package "
                          "(Debian: python3-geopandas); pass coords, y and "
                          "X as arrays instead") from exc
    return geopandas


def _locations(frame):
    """The n by 2 planar coordinates of the rows: points, or the centroids
    of polygons."""
    gpd = _geopandas()
    if not isinstance(frame, gpd.GeoDataFrame):
        raise TypeError(f"frame must be a geopandas GeoDataFrame, not "
                        f"{type(frame).__name__}")
    crs = frame.crs
    if crs is not None and crs.is_geographic:
        raise ValueError(f"frame has a geographic coordinate reference "
                         f"system ({crs.name}): the kernel needs planar "
                         f"distances, not degrees; transform it to a "
                         f"projected one first, e.g. frame.to_crs(<EPSG "
                         f"code of a projected CRS>)")
    geom = frame.geometry
    missing = np.asarray(geom.isna() | geom.is_empty)
    if missing.any():
        row = int(np.argmax(missing)) + 1
        raise ValueError(f"the geometry of row {row} (counted from 1) is "
                         f"missing or empty; every row needs a location")
    types = np.asarray(geom.geom_type)
    point = types == "Point"
    area = np.isin(types, ["Polygon", "MultiPolygon"])
    if not (point | area).all():
        row = int(np.argmin(point | area)) + 1
        raise ValueError(f"the geometry of frame must be points or "
                         f"polygons, not {types[row - 1]} (row {row}, "
                         f"counted from 1)")
    if area.any():
        geom = geom.centroid if not point.any() else \
            geom.where(point, geom.centroid)
    return np.c_[np.asarray(geom.x, float), np.asarray(geom.y, float)]


def _column(frame, name, what):
    if not isinstance(name, str):
        raise TypeError(f"{what} must name a column of frame, not {name!r}")
    if name not in frame.columns:
        raise ValueError(f"{what} {name!r} is not a column of frame; its "
                         f"columns are {', '.join(map(str, frame.columns))}")
    values = frame[name].to_numpy()
    if values.dtype.kind not in "biuf":
        raise TypeError(f"column {name!r} must hold numbers, not dtype "
                        f"{values.dtype}")
    return values.astype(float)


def columns(frame, y, X, kwargs):
    """coords, y, X and the names of X from a GeoDataFrame; an offset given
    as a column name becomes that column."""
    coords = _locations(frame)
    names = [X] if isinstance(X, str) else list(X)
    yv = _column(frame, y, "y")
    Xv = np.column_stack([_column(frame, c, "X") for c in names]) \
        if names else np.empty((len(frame), 0))
    kwargs = dict(kwargs)
    if isinstance(kwargs.get("offset"), str):
        kwargs["offset"] = _column(frame, kwargs["offset"], "offset")
    return coords, yv, Xv, names, kwargs


def frame(model, cols):
    """A GeoDataFrame of the columns on the model's rows: the frame's
    geometry, index and CRS, or points at the coordinates."""
    gpd = _geopandas()
    source = getattr(model, "frame", None)
    if source is not None:
        return gpd.GeoDataFrame(cols, geometry=source.geometry.values,
                                index=source.index, crs=source.crs)
    c = model._model.coords()
    return gpd.GeoDataFrame(cols, geometry=gpd.points_from_xy(c[:, 0],
                                                              c[:, 1]))
