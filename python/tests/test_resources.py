"""Threads or memory that cannot be had raise; the interpreter lives on."""

import subprocess
import sys

import pytest

# Run in a child: its address space is capped a little above what it uses
# once zelvan is loaded, too little for the stacks of many threads; the
# failure is caught, the cap lifted, and a fit on two threads still works.
CHILD = r"""
import resource
import zelvan

sim = zelvan.simulate()


def mapped():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024


soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (mapped() + (48 << 20), hard))
try:
    zelvan.GWR(sim.coords, sim.y, sim.X, bw=50, threads=64).fit()
    print("no failure")
except (zelvan.Error, MemoryError) as e:
    print(type(e).__name__ + ": " + str(e))
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
fit = zelvan.GWR(sim.coords, sim.y, sim.X, bw=50, threads=2).fit()
print("alive", fit.params.shape)
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"),
                    reason="the address-space cap and /proc are Linux's")
def test_threads_that_cannot_start_raise_and_the_interpreter_lives_on():
    r = subprocess.run([sys.executable, "-c", CHILD], capture_output=True,
                       text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert len(lines) == 2, r.stdout
    failure, alive = lines
    assert failure.startswith(("Error: ", "MemoryError: ")), failure
    assert "fewer threads" in failure and "allow more memory" in failure
    assert alive == "alive (625, 3)"
