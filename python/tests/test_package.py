"""What the package reports: the chosen settings reproduce the call, and the version."""

import importlib.metadata

import numpy as np
import pytest

import nlmeans
from images import noisy_image


@pytest.mark.parametrize("channels", [0, 2, 3, 4])
def test_automatic_choices_come_from_the_estimate_and_reproduce_the_bytes(channels):
    image = noisy_image(48, 64, channels, noise=18)
    result, info = nlmeans.denoise(image, return_info=True)
    assert info.estimate == nlmeans.estimate_noise(image)
    assert 0.5 * info.estimate < info.sigma < 4 * info.estimate
    # Colour may have taken the luma/chroma mode, whose chroma strength is reported too.
    again = nlmeans.denoise(image, sigma=info.sigma, template=info.template, search=info.search,
                            colour_mode=info.colour_mode, chroma_sigma=info.chroma_sigma or None)
    assert np.array_equal(result, again)
    # With a given sigma the windows are default_windows' and there is no estimate.
    _, given = nlmeans.denoise(image, sigma=info.sigma, return_info=True)
    assert (given.template, given.search) == nlmeans.default_windows(info.sigma, max(channels, 1))
    assert given.estimate == 0
    # The measured choice says what it tried; given settings and the table try nothing.
    assert info.candidates > 8 and info.noise == info.estimate
    assert given.candidates == 0 and given.noise == 0
    _, table = nlmeans.denoise(image, choice="table", return_info=True)
    assert table.candidates == 0 and table.estimate == info.estimate


def test_given_settings_are_reported_back():
    _, info = nlmeans.denoise(noisy_image(40, 40), sigma=12.5, template=5, search=15, threads=3,
                              return_info=True)
    assert (info.sigma, info.template, info.search) == (12.5, 5, 15)
    assert 1 <= info.threads <= 3 and info.bands >= 1


@pytest.mark.parametrize("channels, settings, mode, chroma", [
    (3, dict(colour_mode="luma-chroma"), "luma-chroma", None),
    (4, dict(chroma_sigma=30), "luma-chroma", 30.0),
    (3, dict(colour_mode="joint"), "joint", 0.0),
    (3, dict(choice="table"), "joint", 0.0),
    (0, dict(colour_mode="luma-chroma", chroma_sigma=30), "joint", 0.0),
])
def test_the_colour_mode_is_reported_and_reproduces_the_bytes(channels, settings, mode, chroma):
    image = noisy_image(40, 48, channels, noise=20)
    result, info = nlmeans.denoise(image, return_info=True, **settings)
    assert info.colour_mode == mode
    # A luma/chroma call without a chroma strength reports sigma's.
    assert info.chroma_sigma == (info.sigma if chroma is None else chroma)
    again = nlmeans.denoise(image, sigma=info.sigma, template=info.template, search=info.search,
                            colour_mode=info.colour_mode,
                            chroma_sigma=info.chroma_sigma or None)
    assert np.array_equal(result, again)
    if channels >= 3 and mode == "luma-chroma":
        joint = nlmeans.denoise(image, sigma=info.sigma, template=info.template,
                                search=info.search)
        assert not np.array_equal(result, joint)


def test_the_estimate_follows_the_noise():
    quiet = nlmeans.estimate_noise(noisy_image(120, 160, 3, noise=5))
    loud = nlmeans.estimate_noise(noisy_image(120, 160, 3, noise=20))
    assert 0 < quiet < loud


def test_version_is_the_installed_package_version():
    try:
        installed = importlib.metadata.version("nlmeans")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("nlmeans is not installed (a build tree on PYTHONPATH)")
    assert nlmeans.__version__ == installed


def test_the_compiled_modules_type_stubs_match_its_functions():
    """_nlmeans.pyi names every function of the compiled module with its parameters in order
    (what type checkers hold callers of the module to), and nothing the module lacks."""
    import ast
    import pathlib
    import re

    from nlmeans import _nlmeans

    stub = pathlib.Path(nlmeans.__file__).with_name("_nlmeans.pyi")
    declared = {
        node.name: [a.arg for a in node.args.args]
        for node in ast.parse(stub.read_text()).body
        if isinstance(node, ast.FunctionDef)
    }
    compiled = {}
    for name in dir(_nlmeans):
        function = getattr(_nlmeans, name)
        if name.startswith("_") or not callable(function):
            continue
        signature = re.match(rf"{name}\((.*?)\) ->", function.__doc__.splitlines()[0])
        compiled[name] = [p.split(":")[0].strip() for p in signature.group(1).split(",") if p]
    assert declared == compiled
