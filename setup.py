"""Builds the extension tavrix._core with the project's CMake build.

pip runs this through pyproject.toml. The CMake build (the core library and
the module only, Release) lives in build-python/ at the project root; the
module is copied into the package from there.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# Build products and pip's metadata stay out of the source folders.
(ROOT / "build-python").mkdir(exist_ok=True)


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        subprocess.run(
            [
                "cmake",
                "-S",
                str(ROOT),
                "-B",
                str(build),
                "-DCMAKE_BUILD_TYPE=Release",
                "-DTAVRIX_BUILD_PYTHON=ON",
                "-DTAVRIX_BUILD_TESTS=OFF",
                "-DTAVRIX_BUILD_BENCH=OFF",
                "-DTAVRIX_BUILD_CLI=OFF",
                "-DTAVRIX_BUILD_APP=OFF",
                "-DTAVRIX_BUILD_EXAMPLES=OFF",
                f"-DPython_EXECUTABLE={sys.executable}",
            ],
            check=True,
        )
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(
            ["cmake", "--build", str(build), "--target", "tavrix_python", "--parallel", jobs],
            check=True,
        )
        built = list((build / "python" / "tavrix").glob("_core.*"))
        built = [p for p in built if p.suffix in (".so", ".pyd", ".dylib")]
        if len(built) != 1:
            raise RuntimeError(f"expected one built module in {build}, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    ext_modules=[Extension("tavrix._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
