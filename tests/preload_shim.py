"""A small C library preloaded in front of the C library in a child interpreter: it changes what
a call of the C library answers, or what happens around it, without the module knowing, so
that a test reaches the module's real system-call path."""

import os
import pathlib
import shutil
import subprocess


def build(folder: pathlib.Path, source: str) -> pathlib.Path:
    """The shared library compiled from the C `source`, in `folder`."""
    compiler = shutil.which("gcc") or shutil.which("cc")
    assert compiler, "a C compiler is needed to build a preloaded shim"
    (folder / "shim.c").write_text(source)
    library = folder / "libshim.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", str(library), str(folder / "shim.c"), "-ldl"],
                   check=True)
    return library


def environment(library: pathlib.Path, **values: str) -> dict:
    """This process's environment with `library` preloaded and `values` set. Libraries already
    preloaded (a sanitizer's runtime) keep their place in front."""
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(library)]))
    return dict(os.environ, LD_PRELOAD=preload, **values)
