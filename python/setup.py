"""Builds the package with the library inside it.

The build runs CMake on the repository this folder belongs to (the library
only: no tests, tools or examples), in $AUDPROC_BUILD_ROOT/python-package
(default: the repository's build/ folder), and copies the shared object into
the package, so the wheel needs no other file at run time.  The wheel is
tagged for the platform (py3-none-linux_x86_64): it holds no Python extension,
so any Python 3 takes it.
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: setuptools' own installs still work
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LIBRARY = {"win32": "audproc.dll", "darwin": "libaudproc.dylib"}.get(sys.platform, "libaudproc.so")


def _read(path, pattern, what):
    try:
        with open(path) as f:
            m = re.search(pattern, f.read())
    except OSError:
        m = None
    if not m:
        sys.exit("audproc: cannot read %s from %s: the package builds from the repository's python/ folder, "
                 "beside the library's sources" % (what, path))
    return m.group(1)


def _check_version():
    project = _read(os.path.join(ROOT, "CMakeLists.txt"), r"project\(audproc VERSION ([0-9.]+)", "the version")
    package = _read(os.path.join(HERE, "audproc", "_version.py"), r'__version__ = "([^"]+)"', "the version")
    if project != package:
        sys.exit("audproc: python/audproc/_version.py says %s, CMakeLists.txt %s: make them the same" %
                 (package, project))


def build_library():
    """Configures and builds the library with CMake; returns the shared object's path."""
    cmake = shutil.which(os.environ.get("CMAKE", "cmake"))
    if not cmake:
        sys.exit("audproc: CMake (3.25 or later) and a C++17 compiler are needed to build the library "
                 "(Debian: apt-get install cmake g++)")
    tree = os.path.join(os.environ.get("AUDPROC_BUILD_ROOT") or os.path.join(ROOT, "build"), "python-package")
    subprocess.check_call([cmake, "-S", ROOT, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DAUDPROC_BUILD_TESTS=OFF",
                           "-DAUDPROC_BUILD_BENCH=OFF", "-DAUDPROC_BUILD_TOOLS=OFF", "-DAUDPROC_BUILD_EXAMPLES=OFF"],
                          stdout=subprocess.DEVNULL)
    subprocess.check_call([cmake, "--build", tree, "--target", "audproc", "-j", str(os.cpu_count() or 2)],
                          stdout=subprocess.DEVNULL)
    built = os.path.realpath(os.path.join(tree, "bin" if sys.platform == "win32" else "", LIBRARY))
    if not os.path.isfile(built):
        sys.exit("audproc: the build made no %s" % built)
    return built


class BuildPyWithLibrary(build_py):
    def run(self):
        _check_version()
        super().run()
        if not self.dry_run:
            target = os.path.join(self.build_lib, "audproc", LIBRARY)
            shutil.copyfile(build_library(), target)
            os.chmod(target, 0o755)


class PlatformDistribution(Distribution):
    def has_ext_modules(self):
        return True  # the shared object ties the package to the platform


commands = {"build_py": BuildPyWithLibrary}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        def get_tag(self):
            return ("py3", "none", super().get_tag()[2])

    commands["bdist_wheel"] = PlatformWheel

setup(cmdclass=commands, distclass=PlatformDistribution)
