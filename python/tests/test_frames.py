"""GeoDataFrames in and out: locations from points or polygon centroids,
the listwise table back on the frame's rows, as the command line writes
it."""

import subprocess
import sys

import numpy as np
import pytest

import zelvan
from conftest import read_table, run_cli, write_csv

gpd = pytest.importorskip("geopandas")
shapely = pytest.importorskip("shapely.geometry")

MODEL = ["--y", "y", "--x", "x1,x2", "--coords", "u,v"]
PROJECTED = "EPSG:32633"


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(21)
    n = 120
    u, v = rng.uniform(0, 1000, n), rng.uniform(0, 1000, n)
    x1, x2 = rng.normal(size=n), rng.normal(size=n)
    y = 1 + np.sin(u / 300) * x1 + (v / 500) * x2 + rng.normal(0, 0.3, n)
    e = rng.uniform(1, 3, n)
    count = rng.poisson(e * np.exp(0.2 + 0.3 * x1)).astype(float)
    return dict(u=u, v=v, y=y, x1=x1, x2=x2, e=e, count=count)


def points_frame(d, crs=PROJECTED):
    cols = {k: d[k] for k in ("y", "x1", "x2", "e", "count")}
    return gpd.GeoDataFrame(cols, geometry=gpd.points_from_xy(d["u"], d["v"]),
                            crs=crs, index=np.arange(100, 100 + len(d["u"])))


def test_points_in_listwise_out(cli, tmp_path, data):
    path = tmp_path / "d.csv"
    write_csv(path, {k: data[k] for k in ("u", "v", "y", "x1", "x2")})
    run_cli(cli, path, *MODEL, "--neighbours", 40, "--out",
            tmp_path / "lw.csv")
    table = read_table(tmp_path / "lw.csv")
    frame = points_frame(data)
    model = zelvan.GWR.from_frame(frame, "y", ["x1", "x2"], 40,
                                  sigma2_v1=False)
    assert model.names == ["Intercept", "x1", "x2"]
    out = model.fit().to_frame()
    assert isinstance(out, gpd.GeoDataFrame)
    assert list(out.index) == list(frame.index) and out.crs == frame.crs
    assert out.geometry.equals(frame.geometry)
    names = [c for c in table if c not in ("id", "u", "v")]
    assert list(out.columns.drop("geometry")) == names
    for c in names:
        np.testing.assert_array_equal(out[c].to_numpy(float), table[c],
                                      err_msg=c)
    # Arrays in, points out.
    r = zelvan.GWR(np.c_[data["u"], data["v"]], data["y"],
                   np.c_[data["x1"], data["x2"]], 40, sigma2_v1=False).fit()
    plain = r.to_frame()
    np.testing.assert_array_equal(plain.geometry.x, data["u"])
    np.testing.assert_array_equal(plain["est_X1"], out["est_x1"])


def test_polygons_give_their_centroids(data):
    squares = [shapely.box(u - 5, v - 3, u + 7, v + 4)
               for u, v in zip(data["u"], data["v"])]
    frame = gpd.GeoDataFrame({"y": data["y"], "x1": data["x1"]},
                             geometry=squares, crs=PROJECTED)
    centre = np.array([[(2 * u + 2) / 2, (2 * v + 1) / 2]
                       for u, v in zip(data["u"], data["v"])])
    c = np.c_[frame.geometry.centroid.x, frame.geometry.centroid.y]
    np.testing.assert_allclose(c, centre, rtol=0, atol=1e-9)
    a = zelvan.GWR.from_frame(frame, "y", "x1", 30).fit()
    b = zelvan.GWR(c, data["y"], data["x1"], 30, name_x=["x1"]).fit()
    np.testing.assert_array_equal(a.params, b.params)
    out = a.to_frame()
    assert (out.geom_type == "Polygon").all()


def test_selector_and_poisson_offset_from_a_frame(data):
    frame = points_frame(data)
    coords = np.c_[data["u"], data["v"]]
    X = np.c_[data["x1"], data["x2"]]
    sel = zelvan.Sel_BW.from_frame(frame, "y", ["x1", "x2"])
    assert sel.search() == zelvan.Sel_BW(coords, data["y"], X).search()
    assert sel.names == ["Intercept", "x1", "x2"]
    p = zelvan.GWR.from_frame(frame, "count", ["x1"], 60,
                              family=zelvan.Poisson(), offset="e").fit()
    q = zelvan.GWR(coords, data["count"], data["x1"], 60,
                   family=zelvan.Poisson(), offset=data["e"]).fit()
    np.testing.assert_array_equal(p.params, q.params)


@pytest.mark.parametrize("change, exc, words", [
    (lambda f: f.set_crs("EPSG:4326", allow_override=True), ValueError,
     r"frame has a geographic coordinate reference system \(WGS 84\): the "
     r"kernel needs planar distances, not degrees; transform it to a "
     r"projected one first"),
    (lambda f: f.set_geometry([shapely.LineString([(0, 0), (1, 1)])] * len(f),
                              crs=PROJECTED), ValueError,
     r"points or polygons, not LineString \(row 1, counted from 1\)"),
    (lambda f: f.assign(y=np.where(np.arange(len(f)) == 4, np.nan, f["y"])),
     ValueError, r"row 5 \(counted from 1\)"),
    (lambda f: f.drop(columns="x2"), ValueError, "'x2' is not a column"),
    (lambda f: f.assign(x2="a"), TypeError, "must hold numbers"),
    (lambda f: dict(f), TypeError,
     "must be a geopandas GeoDataFrame"),
])
def test_frame_refusals(data, change, exc, words):
    with pytest.raises(exc, match=words):
        zelvan.GWR.from_frame(change(points_frame(data)), "y", ["x1", "x2"],
                              40)


def test_the_package_imports_without_geopandas():
    code = """
import sys
sys.modules["geopandas"] = None
import numpy as np
import zelvan
s = zelvan.simulate()
r = zelvan.GWR(s.coords, s.y, s.X, 40).fit()
for call in (lambda: r.to_frame(), lambda: zelvan.GWR.from_frame(None, "y",
             "x", 40)):
    try:
        call()
    except ImportError as e:
        print(e)
"""
    r = subprocess.run([sys.executable, "-c", code], capture_output=True,
                       text=True)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert len(lines) == 2 and all("python3-geopandas" in s for s in lines)
