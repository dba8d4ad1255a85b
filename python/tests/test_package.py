# SPDX-License-Identifier: Apache-2.0
"""The package's structure: every module imports on its own in a fresh
interpreter, no module imports another that imports it back (counting the
imports inside functions too), and a format's module is imported only when
that format is used."""

import ast
import os
import subprocess
import sys

import pytest

import lumbyte

PACKAGE = os.path.dirname(os.path.abspath(lumbyte.__file__))


def modules():
    """{module name: its file} of every module of the installed package."""
    found = {}
    for folder, _, files in os.walk(PACKAGE):
        for name in files:
            if name.endswith(".py"):
                path = os.path.join(folder, name)
                parts = os.path.relpath(path, os.path.dirname(PACKAGE))[:-3] \
                    .split(os.sep)
                if parts[-1] == "__init__":
                    parts.pop()
                found[".".join(parts)] = path
    return found


def imported(name, path, known):
    """The package's modules that `name` imports anywhere in its text."""
    is_package = path.endswith("__init__.py")
    base = name.split(".") if is_package else name.split(".")[:-1]
    found = set()
    for node in ast.walk(ast.parse(open(path).read())):
        if isinstance(node, ast.Import):
            targets = [a.name for a in node.names]
        elif isinstance(node, ast.ImportFrom):
            where = base[:len(base) - node.level + 1] if node.level else []
            module = ".".join(where + ([node.module] if node.module else []))
            targets = [module] + [f"{module}.{a.name}" for a in node.names]
        else:
            continue
        found.update(t for t in targets if t in known and t != name)
    return found


def test_no_import_cycle():
    known = modules()
    graph = {n: imported(n, p, known) for n, p in known.items()}
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in sorted(graph[node]):
            if state.get(nxt) == "open":
                cycle = trail[trail.index(nxt):] + [nxt]
                pytest.fail("import cycle: " + " -> ".join(cycle))
            if nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    assert "lumbyte.formats.dicom" in graph  # the walk found the package


def test_every_module_imports_on_its_own():
    names = sorted(n for n in modules() if not n.endswith("__main__"))
    code = ("import importlib, sys\n"
            "for name in sys.argv[1:]:\n"
            "    for m in [m for m in sys.modules if m.startswith('lumbyte')]:\n"
            "        del sys.modules[m]\n"
            "    importlib.import_module(name)\n")
    done = subprocess.run([sys.executable, "-c", code] + names,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def test_a_format_is_imported_only_when_used(tmp_path):
    pytest.importorskip("dask.array")  # the command's own need
    import numpy as np
    np.save(tmp_path / "in.npy", np.zeros((2, 3), np.float32))
    code = ("import sys\n"
            "from lumbyte import cli\n"
            "assert cli.main(sys.argv[1:]) == 0\n"
            "print(sorted(m for m in sys.modules\n"
            "             if m.startswith('lumbyte.formats.')))\n")
    done = subprocess.run([sys.executable, "-c", code, str(tmp_path / "in.npy"),
                           str(tmp_path / "out.npy")],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == \
        "['lumbyte.formats.base', 'lumbyte.formats.npy']"
