"""The nlmeans Python package: scikit-build configures the project's CMake for the module
alone (no command, tests, benchmarks or examples) and installs only its "python" component."""

import re
import sys
from pathlib import Path

from skbuild import setup


def project_version() -> str:
    """The version of project() in CMakeLists.txt, the one place it is set."""
    text = (Path(__file__).parent / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(nlmeans\s+VERSION\s+([0-9.]+)", text).group(1)


setup(
    name="nlmeans",
    version=project_version(),
    description="Exact, fast non-local means denoising of 8-bit images in numpy arrays",
    license="MIT",
    packages=["nlmeans"],
    package_dir={"": "python"},
    package_data={"nlmeans": ["py.typed", "*.pyi"]},
    python_requires=">=3.8",
    install_requires=["numpy"],
    cmake_install_dir="python",
    cmake_install_target="nlmeans-python-install",
    cmake_args=[
        # Named here so that scikit-build configures afresh for another interpreter (a new
        # virtual environment) instead of reusing the cached one of its last build.
        f"-DPython3_EXECUTABLE={sys.executable}",
        "-DCMAKE_BUILD_TYPE=Release",
        "-DNLMEANS_BUILD_PYTHON=ON",
        "-DNLMEANS_BUILD_CLI=OFF",
        "-DNLMEANS_BUILD_TESTS=OFF",
        "-DBUILD_TESTING=OFF",
        "-DNLMEANS_BUILD_BENCH=OFF",
        "-DNLMEANS_BUILD_EXAMPLES=OFF",
    ],
)
