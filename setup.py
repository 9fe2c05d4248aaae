"""The extension ostrel._ostrel for the wheel and the sdist (pyproject.toml).

It is compiled from python/src together with the sources of the libraries it
uses (src/libRavek, classes/src and the library folders of ostrel/), so the wheel needs nothing of Ostrel
installed; it links zlib, libbz2 and libxxhash as the CMake build does. The
version is project()'s in CMakeLists.txt, the one the commands and the CMake
package report. The CMake build (option OSTREL_PYTHON) makes the same module
for the build tree, "cmake --install" and the Debian package python3-ostrel.

OSTREL_BUILD_JOBS sets how many files compile at once (default: one per
core)."""

import glob
import os
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

# Paths relative to this file, as setuptools wants them in an sdist.
os.chdir(os.path.dirname(os.path.abspath(__file__)))


def project_version():
    with open("CMakeLists.txt", encoding="utf-8") as cmake:
        match = re.search(r"project\(\s*Ostrel\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", cmake.read())
    if match is None:
        raise RuntimeError("CMakeLists.txt: no project(Ostrel VERSION ...) line")
    return match.group(1)


VERSION = project_version()
SOURCES = sorted(glob.glob("python/src/*.cc")) + sorted(glob.glob("src/libRavek/*.cc")) \
    + sorted(glob.glob("classes/src/*.cc")) \
    + sorted(glob.glob("ostrel/*/*.cc"))
SOURCES = [s for s in SOURCES if not s.startswith("ostrel/command/")]

ParallelCompile("OSTREL_BUILD_JOBS", default=0).install()

setup(
    version=VERSION,
    ext_modules=[
        Pybind11Extension(
            "ostrel._ostrel",
            SOURCES,
            include_dirs=[".", "include", "include/libRavek", "classes/include"],
            libraries=["z", "bz2", "xxhash"],
            define_macros=[("OSTREL_VERSION", '"%s"' % VERSION)],
            # As the CMake build's Release configuration.
            extra_compile_args=["-O3"],
            cxx_std=20,
        )
    ],
    cmdclass={"build_ext": build_ext},
)
