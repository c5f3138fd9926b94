"""The nlmeans Python package: scikit-build configures the project's CMake for the module
alone (no command, tests, benchmarks or examples) and installs only its "python" component."""

import re
import sys
from pathlib import Path

try:
    from skbuild import setup
except ImportError:
    # A build without isolation (pip --no-build-isolation) uses this interpreter's packages.
    sys.exit(
        f"nlmeans: building the Python package needs scikit-build, which {sys.executable} "
        "does not have: Debian's python3-skbuild (for /usr/bin/python3), or "
        "pip install 'scikit-build>=0.13' into this environment; a plain `pip install .` "
        "with an online index fetches it"
    )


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
    # nlmeans.dask: Dask arrays chunk by chunk (distributed for clusters of processes).
    extras_require={"dask": ["dask[array]>=2021.3"], "distributed": ["dask[array]>=2021.3", "distributed"]},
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
