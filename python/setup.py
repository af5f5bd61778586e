# Builds the trevo Python package: the extension trevo._trevo over the
# reader interface and the tag library, with the decoding engine and the tag
# library compiled into it from this source tree (so the installed module
# needs nothing but zlib and the C++ runtime). The lists of sources are read
# from the tree's CMakeLists.txt, the one place that names them.
#
#   python3 -m venv --system-site-packages .venv
#   .venv/bin/pip install --no-build-isolation ./python
import os
import re
import sys
import sysconfig
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def cmake_text():
    with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as f:
        # Comments out, so that a commented name is not taken for a source.
        return re.sub(r"#[^\n]*", "", f.read())


def cmake_list(text, name):
    match = re.search(r"set\(\s*" + name + r"\s+([^)]*)\)", text)
    if not match:
        sys.exit("setup.py: no %s in CMakeLists.txt" % name)
    return match.group(1).split()


TEXT = cmake_text()
VERSION = re.search(r"project\(\s*trevo\s+VERSION\s+([0-9.]+)", TEXT).group(1)
LIBRARY_SOURCES = cmake_list(TEXT, "ENGINE_SOURCES") + cmake_list(TEXT, "ID3_SOURCES")


class BuildExt(build_ext):
    """Compiles the sources of the extension in parallel (as many at once as
    there are processors, or TREVO_JOBS), with the flags of the tree's own
    release build."""

    def build_extensions(self):
        compiler = self.compiler
        # The C compiler's -Wstrict-prototypes and the like mean nothing to C++.
        for flag in ("-Wstrict-prototypes",):
            if flag in compiler.compiler_so:
                compiler.compiler_so.remove(flag)
        jobs = int(os.environ.get("TREVO_JOBS", "0")) or os.cpu_count() or 1
        original = compiler._compile
        gnu = "clang" not in os.path.basename(compiler.compiler_so[0])

        def compile_one(obj, src, ext, cc_args, extra_postargs, pp_opts):
            extra = list(extra_postargs)
            if gnu and src.endswith("engine/layer3_recon.cpp"):
                # As the CMake build: the transforms' vector constants loaded,
                # not built in a general register and moved over.
                extra.append("-mtune-ctrl=^inter_unit_moves_to_vec")
            if src.endswith("/version.cpp"):
                extra.append('-DTREVO_VERSION="%s"' % VERSION)
            original(obj, src, ext, cc_args, extra, pp_opts)

        def compile_parallel(sources, output_dir=None, macros=None, include_dirs=None, debug=0,
                             extra_preargs=None, extra_postargs=None, depends=None):
            macros, objects, extra_postargs, pp_opts, build = compiler._setup_compile(
                output_dir, macros, include_dirs, sources, depends, extra_postargs)
            cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)

            def one(obj):
                src, ext = build[obj]
                compile_one(obj, src, ext, cc_args, extra_postargs, pp_opts)

            with ThreadPoolExecutor(max_workers=jobs) as pool:
                list(pool.map(one, objects))
            return objects

        compiler.compile = compile_parallel
        super().build_extensions()


def extension():
    try:
        import numpy
        import pybind11
    except ImportError as e:
        sys.exit("setup.py: %s: the package needs pybind11 and NumPy (Debian packages python3-pybind11, "
                 "python3-numpy, python3-dev); install with pip's --no-build-isolation to use them" % e)

    sources = ["src/_trevo.cpp"] + [os.path.join(TOP, s) for s in LIBRARY_SOURCES]
    return Extension(
        "trevo._trevo",
        sources=sources,
        include_dirs=[TOP, pybind11.get_include(), numpy.get_include()],
        libraries=["z"],
        language="c++",
        extra_compile_args=["-std=c++20", "-O2", "-g0", "-fvisibility=hidden", "-DNDEBUG"],
    )


setup(
    name="trevo",
    version=VERSION,
    description="MPEG audio (MP1, MP2, MP3) decoding into NumPy arrays, and whole collections on Dask",
    license="GPL-2.0-or-later",
    packages=["trevo"],
    package_data={"trevo": ["*.pyi", "py.typed"]},
    ext_modules=[extension()],
    cmdclass={"build_ext": BuildExt},
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"scan": ["dask", "distributed", "pandas"]},
    entry_points={"console_scripts": ["trevo-scan = trevo.scan:main"]},
    zip_safe=False,
)
