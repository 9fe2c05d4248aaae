"""What the package says about itself holds: the Python lines of
docs/python.md run
and give what they show, help() describes every call, the type stubs name
the calls and parameters the module has, and importing stays light."""

import ast
import inspect
import os
import pathlib
import pydoc
import re
import subprocess
import sys

import pytest

import ostrel
from conftest import SOURCE_DIR


def guide_python_block():
    text = (SOURCE_DIR / "docs/python.md").read_text()
    return re.search(r"```python\n(.*?)```", text, re.S).group(1)


def test_guide_lines_give_what_they_show(sample_db, monkeypatch):
    # The sample database is named ostrel.db, as in docs/python.md.
    monkeypatch.chdir(sample_db.parent)
    namespace = {}
    checked = 0
    for line in guide_python_block().splitlines():
        code, arrow, shown = line.partition("# → ")
        if arrow:
            assert repr(eval(code, namespace)) == shown.strip(), line
            checked += 1
        else:
            exec(code, namespace)
    assert checked >= 5


def public_names(kind):
    return {name for name in dir(kind) if not name.startswith("_")}


def test_help_describes_every_call():
    text = pydoc.render_doc(ostrel.Database, renderer=pydoc.plaintext)
    for name in public_names(ostrel.Database) | {"__init__"}:
        doc = getattr(ostrel.Database, name).__doc__
        assert doc and len(doc.strip()) > 30, name
        assert name in text
    for phrase in ("FileNotFoundError", "DatabaseError", "memory-mapped", "threads", "smallest origin"):
        assert phrase in text
    for kind in (ostrel.Match, ostrel.AsName, ostrel.DatabaseError):
        assert kind.__module__ == "ostrel" and len(kind.__doc__) > 30
    assert "pyasn" in ostrel.__doc__ and "pyasn" in ostrel._ostrel.__doc__


def stub_tree():
    path = pathlib.Path(ostrel.__file__).with_name("_ostrel.pyi")
    return ast.parse(path.read_text())


def test_stubs_name_what_the_module_has():
    tree = stub_tree()
    top = {node.name for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    top |= {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    assert top == set(ostrel.__all__)
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    for name in ("Database", "Match", "AsName"):
        kind = getattr(ostrel, name)
        members = {n.name if isinstance(n, ast.FunctionDef) else n.target.id
                   for n in classes[name].body if isinstance(n, (ast.FunctionDef, ast.AnnAssign))}
        # Tuples with named fields also count their fields.
        counts = {"n_fields", "n_sequence_fields", "n_unnamed_fields"}
        assert members - {"__init__"} == public_names(kind) - set(dir(tuple)) - counts, name


def test_stub_parameters_match_the_signatures():
    database = next(n for n in stub_tree().body if isinstance(n, ast.ClassDef) and n.name == "Database")
    for function in database.body:
        if not isinstance(function, ast.FunctionDef) or function.decorator_list:
            continue
        arguments = function.args
        stubbed = ([(a.arg, "POSITIONAL_ONLY") for a in arguments.posonlyargs] +
                   [(a.arg, "POSITIONAL_OR_KEYWORD") for a in arguments.args] +
                   [(a.arg, "KEYWORD_ONLY") for a in arguments.kwonlyargs])
        actual = [(p.name, p.kind.name) for p in inspect.signature(getattr(ostrel.Database, function.name)).parameters.values()]
        # The stubs may take self positionally or keyword-wise alike.
        assert [n for n, _ in stubbed] == [n for n, _ in actual], function.name
        assert [k for n, k in stubbed if n != "self"] == [k for n, k in actual if n != "self"], function.name


def test_package_files_are_installed_beside_the_extension():
    folder = pathlib.Path(ostrel.__file__).parent
    assert {"__init__.py", "_ostrel.pyi", "py.typed"} <= {p.name for p in folder.iterdir()}
    assert pathlib.Path(ostrel._ostrel.__file__).parent == folder


def test_version_is_the_projects():
    project = re.search(r"project\(Ostrel VERSION ([0-9.]+)", (SOURCE_DIR / "CMakeLists.txt").read_text())
    assert ostrel.__version__ == project.group(1)


def test_opening_and_a_lookup_import_nothing_heavy(sample_db):
    code = ("import sys, ostrel; db = ostrel.Database(sys.argv[1]); assert db.lookup('7.66.198.0')[0] == 63280;"
            " db.lookup_many(['7.66.198.0']); print(sorted(m for m in ('numpy', 'typing', 'ipaddress', 'inspect')"
            " if m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code, str(sample_db)], capture_output=True, text=True,
                         env=dict(os.environ), check=True).stdout
    assert out.strip() == "[]"
