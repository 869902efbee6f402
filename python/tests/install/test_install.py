"""The package as `cmake --install` lays it out: installed into a scratch prefix beside a copy
of the build's library, it imports from the prefix's Python path alone and loads that library,
also after the prefix has been moved."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest


def setting(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set; the ctest entry sets it")
    return value


def test_import_from_an_install_prefix(tmp_path):
    build, source = setting("TZC_BUILD_DIR"), pathlib.Path(__file__).resolve().parents[3]
    prefix = tmp_path / "prefix"
    done = subprocess.run([setting("TZC_CMAKE"), "--install", build, "--component", "python",
                           "--prefix", str(prefix)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    package = prefix / setting("TZC_PYTHON_DIR") / "tzc"
    sources = sorted(p.name for p in (source / "python" / "tzc").glob("*.py"))
    assert sorted(p.name for p in package.iterdir()) == sorted(sources + ["_location.py"])
    for f in package.iterdir():  # nothing installed points back into the build or the sources
        text = f.read_text()
        assert build not in text and str(source) not in text, f

    # The library as the library's own install rules lay it out: the SONAME link to the file.
    version = setting("TZC_PROJECT_VERSION")
    libdir = prefix / setting("TZC_LIBDIR")
    libdir.mkdir(parents=True, exist_ok=True)
    shutil.copy(os.path.realpath(setting("TZC_LIBRARY")), libdir / f"libtzc.so.{version}")
    os.symlink(f"libtzc.so.{version}", libdir / "libtzc.so.0")

    moved = tmp_path / "moved"
    for root in (prefix, moved):
        if root == moved:
            shutil.move(prefix, moved)
        env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "PYTHONDONTWRITEBYTECODE": "1",
               "PYTHONPATH": str(root / setting("TZC_PYTHON_DIR"))}
        done = subprocess.run(
            [sys.executable, "-c", "import tzc; print(tzc.version()); print(tzc.library_path())"],
            capture_output=True, text=True, env=env, cwd=tmp_path)
        assert done.returncode == 0, done.stderr
        printed_version, library = done.stdout.splitlines()
        assert printed_version == version
        assert os.path.realpath(library) == str((root / setting("TZC_LIBDIR") /
                                                 f"libtzc.so.{version}").resolve())
