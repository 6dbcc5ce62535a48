"""Builds the extension through the project's CMake build.

The C++ (the module libzelvan.so, the host library and the binding) is
compiled by CMake from the repository this folder sits in, with the
project's floating-point flags; the extension and the module library it
loads land in the package directory.
"""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (ROOT / "gwr" / "include" / "zelvan_gwr.h").exists():
            sys.exit("zelvan: build from the repository's python/ folder "
                     "(it needs the C++ sources one level up)")
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build),
                        "-DCMAKE_BUILD_TYPE=Release", "-DZELVAN_PYTHON=ON",
                        "-DZELVAN_TESTS=OFF", "-DZELVAN_BENCH=OFF",
                        f"-DPython3_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_zelvan",
                        "-j", jobs], check=True)
        built = build / "python" / "zelvan"
        dest = pathlib.Path(self.get_ext_fullpath(ext.name)).parent
        dest.mkdir(parents=True, exist_ok=True)
        for lib in built.glob("*.so"):
            shutil.copy2(lib, dest / lib.name)


setup(ext_modules=[Extension("zelvan._zelvan", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
