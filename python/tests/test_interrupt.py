"""Ctrl-C stops a long calibration or search within a fraction of a
second and raises KeyboardInterrupt; the latency is measured in the child
from the signal to the exception."""

import os
import subprocess
import sys

import pytest

CHILD = r"""
import os, signal, sys, threading, time
import numpy as np
import zelvan

rng = np.random.default_rng(1)
n = 60000
coords = rng.uniform(0, 100, (n, 2))
X = rng.normal(size=(n, 2))
y = X.sum(axis=1) + rng.normal(size=n)
call = {
    "fit": lambda: zelvan.GWR(coords, y, X, 600, threads=1).fit(),
    "search": lambda: zelvan.Sel_BW(coords, y, X, threads=1).search(
        bw_min=400, bw_max=900),
}[sys.argv[1]]
sent = []

def interrupt():
    time.sleep(0.4)
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)

threading.Thread(target=interrupt, daemon=True).start()
start = time.monotonic()
try:
    call()
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - sent[0])
else:
    print("finished", time.monotonic() - start)
"""


@pytest.mark.parametrize("call", ["fit", "search"])
def test_sigint_raises_keyboard_interrupt_promptly(call):
    r = subprocess.run([sys.executable, "-c", CHILD, call],
                       capture_output=True, text=True, timeout=120,
                       env=dict(os.environ))
    assert r.returncode == 0, r.stderr
    what, seconds = r.stdout.split()
    # The calls take several seconds uninterrupted; the signal comes after
    # 0.4 s.
    assert what == "interrupted", r.stdout
    assert float(seconds) < 1.0, r.stdout
