#!/usr/bin/env bash
# Builds the Python package the way pyproject.toml describes, offline with
# Debian's tools: "python3 -m build --no-isolation" makes the sdist, then the
# wheel from the unpacked sdist (so the sdist is complete). The sources are
# copied first: setuptools writes its egg-info beside the package. Then the
# wheel is installed into a fresh virtual environment without an index and
# used as an outsider would: it must import from there, report the
# project's version, and answer the bundled sample as the ostrel command
# does. The wheel compiles the libraries once more: 2.5 minutes of CPU time,
# about five minutes on two busy cores (label slow). Skipped (exit 77) when Debian's interpreter lacks
# build, setuptools, wheel, pybind11 or venv.
# Usage: wheel.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
python=/usr/bin/python3
for module in build setuptools wheel pybind11 venv ensurepip; do
  $python -c "import $module" 2>/dev/null || { echo "skipped: $python lacks the module $module"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir "$tmp/src"
tar -C "$src" --exclude=__pycache__ --exclude='*.egg-info' -cf - pyproject.toml setup.py MANIFEST.in \
  CMakeLists.txt README.md include src/libRavek classes/include classes/src \
  ostrel/inputs ostrel/database ostrel/queries ostrel/lists ostrel/exports python | tar -C "$tmp/src" -xf -
start=$(date +%s)
OSTREL_BUILD_JOBS=2 nice -n 5 $python -m build --no-isolation --outdir "$tmp/dist" "$tmp/src" >"$tmp/build.log" 2>&1 ||
  { tail -n 40 "$tmp/build.log" >&2; exit 1; }
echo "sdist and wheel built in $(($(date +%s) - start)) s"

version=$(sed -nE 's/^project\(Ostrel VERSION ([0-9.]+).*/\1/p' "$src/CMakeLists.txt")
tag=$($python -c 'import sys; print("cp%d%d" % sys.version_info[:2])')
ext=$($python -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
[ -f "$tmp/dist/ostrel-$version.tar.gz" ] || { ls "$tmp/dist" >&2; exit 1; }
wheels=("$tmp/dist/ostrel-$version-$tag-$tag-"*.whl)
[ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] || { ls "$tmp/dist" >&2; exit 1; }
# The package and its metadata, nothing else.
diff -u <(printf 'ostrel/%s\n' __init__.py _ostrel.pyi "_ostrel$ext" py.typed | sort) \
        <($python -m zipfile -l "${wheels[0]}" | awk 'NR > 1 {print $1}' | grep -v '\.dist-info/' | sort)

$python -m venv --system-site-packages "$tmp/venv"
"$tmp/venv/bin/python" -m pip install -q --no-index --no-deps --disable-pip-version-check "${wheels[0]}"
site=$("$tmp/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
[ "$(cd "$tmp" && "$tmp/venv/bin/python" -B -c 'import ostrel; print(ostrel.__version__)')" = "$version" ]

"$bin/ostrel" build -o "$tmp/sample.db" "$src/data/sample-pfx2as.gz" "$src/data/sample6-pfx2as.gz" >/dev/null
mapfile -t queries < <(zcat "$src/data/sample-pfx2as.gz" | awk 'NR % 500 == 1 {print $1; print $1 "/" $2}';
                       zcat "$src/data/sample6-pfx2as.gz" | awk 'NR % 500 == 1 {print $1}')
queries+=(0.0.0.1 255.255.255.255 2001:db8::1)
status=0
"$bin/ostrel" -d "$tmp/sample.db" lookup "${queries[@]}" >"$tmp/expected" || status=$?
[ $status -eq 1 ]
(cd "$tmp" && "$tmp/venv/bin/python" -B "$src/tests/e2e/python_answers.py" "$site/ostrel" "$tmp/sample.db" \
   "${queries[@]}") >"$tmp/got"
diff -u "$tmp/expected" "$tmp/got"
echo "wheel $(basename "${wheels[0]}"): ok"
