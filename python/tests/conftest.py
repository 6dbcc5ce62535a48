"""Shared fixtures: the command line, and its output parsed."""

import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _cli():
    path = os.environ.get("ZELVAN_GWR_CLI")
    if path:
        return path
    for build in sorted(ROOT.glob("build*")):
        exe = build / "gwr" / "zelvan-gwr"
        if exe.exists():
            return str(exe)
    return shutil.which("zelvan-gwr")


@pytest.fixture(scope="session")
def cli():
    path = _cli()
    if not path:
        pytest.fail("zelvan-gwr not found: build it (cmake --build build) or "
                    "set ZELVAN_GWR_CLI to its path")
    return path


def run_cli(cli, *args):
    r = subprocess.run([cli, "--quiet", "--threads", "3", *map(str, args)],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stdout


def read_table(path):
    """A CSV file of numbers as a dict of float64 columns, read exactly."""
    lines = pathlib.Path(path).read_text().splitlines()
    names = lines[0].split(",")
    rows = [[float(f) for f in line.split(",")] for line in lines[1:]]
    cols = np.array(rows).T
    return dict(zip(names, cols))


def report_figures(text):
    """The 'label   number' lines of a report, by section."""
    sections, current = {}, None
    for line in text.splitlines():
        if line.startswith("Global regression"):
            current = sections.setdefault("global", {})
        elif line.startswith("Geographically weighted"):
            current = sections.setdefault("local", {})
        elif current is not None and line.startswith("  "):
            parts = line.strip().rsplit(None, 1)
            try:
                current[parts[0]] = float(parts[1])
            except (ValueError, IndexError):
                pass
    return sections


def write_csv(path, columns):
    names = list(columns)
    with open(path, "w") as f:
        f.write(",".join(names) + "\n")
        for row in zip(*(columns[c] for c in names)):
            f.write(",".join(repr(float(v)) for v in row) + "\n")
