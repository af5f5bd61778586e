"""The README's two lines: a fresh virtual environment over the system's
packages, and pip installing ./python into it offline, from a copy of the
tree; the installed module then decodes, and links no library of the
project's."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR, tree


def copy_tree(to):
    """What the package builds from: CMakeLists.txt (the lists of sources),
    the sources it compiles (engine/, id3/) and python/, nothing built in
    it."""
    os.makedirs(to)
    shutil.copy(os.path.join(SOURCE_DIR, "CMakeLists.txt"), to)
    ignore = shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "*.so")
    for part in ("engine", "id3", "python"):
        shutil.copytree(os.path.join(SOURCE_DIR, part), os.path.join(to, part), ignore=ignore)


def test_readme_install_in_a_fresh_venv(tmp_path):
    try:
        import ensurepip  # noqa: F401
    except ImportError:
        pytest.skip("needs venv with pip (Debian package python3-venv)")
    try:
        import setuptools  # noqa: F401
    except ImportError:
        pytest.skip("needs setuptools (Debian package python3-setuptools)")
    src = str(tmp_path / "src")
    copy_tree(src)
    venv = str(tmp_path / ".venv")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env.setdefault("TREVO_JOBS", "4")
    env["PIP_NO_INDEX"] = "1"  # offline: the system's packages only
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], capture_output=True,
                          text=True, env=env)
    if made.returncode != 0 and "ensurepip" in made.stdout + made.stderr:
        pytest.skip("needs venv with pip (Debian package python3-venv)")
    assert made.returncode == 0, made.stderr
    pip = subprocess.run([os.path.join(venv, "bin", "pip"), "install", "-q", "--no-build-isolation", "./python"],
                         cwd=src, capture_output=True, text=True, env=env)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    python = os.path.join(venv, "bin", "python")
    sample = tree("demo/sample.mp3")
    run = subprocess.run([python, "-c", "import trevo; print(trevo.load(%r)[0].shape)" % sample],
                         cwd=str(tmp_path), capture_output=True, text=True, env=env)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "(132300, 2)"
    where = subprocess.run([python, "-c", "import trevo._trevo as m; print(m.__file__)"], cwd=str(tmp_path),
                           capture_output=True, text=True, env=env).stdout.strip()
    assert where.startswith(venv)
    if shutil.which("ldd"):
        libraries = subprocess.run(["ldd", where], capture_output=True, text=True).stdout
        assert "trevo" not in libraries.replace(where, "")
    for stub in ("__init__.pyi", "scan.pyi", "py.typed"):
        assert os.path.exists(os.path.join(os.path.dirname(where), stub))
    try:
        import pandas  # noqa: F401
    except ImportError:
        return  # trevo.scan needs pandas (Debian package python3-pandas)
    cli = subprocess.run([python, "-m", "trevo.scan", "--workers", "0", sample], cwd=str(tmp_path),
                         capture_output=True, text=True, env=env)
    assert cli.returncode == 0, cli.stderr
    assert "sample.mp3" in cli.stdout
