#!/usr/bin/env bash
# cmake --install of a built tree into a fresh prefix; the installed
# programs run as they are (--version, a small fit, zelvan-gwr-mpi --help
# when built); then two programs of their own built against it, once
# through find_package(zelvan) and once through pkg-config, whose rpath
# alone lets them find the module; and a configuration without GoogleTest.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && ls -d lib*/cmake/zelvan | head -1); libdir=${libdir%/cmake/zelvan}
for f in bin/zelvan-gwr "$libdir"/libzelvan.so "$libdir"/libzelvan_gwr.a \
         include/zelvan.h include/zelvan_gwr.h \
         "$libdir"/cmake/zelvan/zelvanConfig.cmake \
         "$libdir"/pkgconfig/zelvan.pc "$libdir"/pkgconfig/zelvan-gwr.pc; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# Every public header of the host library, the blocks API among them; not
# gis.h, the command lines' (GDAL's), whose library is not installed.
for h in "$src"/gwr/include/zelvan_gwr/*.h; do
  [ "$(basename "$h")" = gis.h ] && continue
  [ -e "$prefix/include/zelvan_gwr/$(basename "$h")" ] ||
    fail "not installed: include/zelvan_gwr/$(basename "$h")"
done
# The installed programs find the installed module by themselves.
version=$(sed -n 's/^project(zelvan VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
v=$(env -u LD_LIBRARY_PATH "$prefix/bin/zelvan-gwr" --version) ||
  fail "the installed zelvan-gwr does not run"
[ "$v" = "zelvan-gwr $version" ] || fail "zelvan-gwr --version says: $v"
{
  echo "y,x,u,v"
  for i in 0 1 2 3 4 5 6 7 8 9 10 11; do
    echo "$(( (i * 7) % 5 )).5,$(( (i * 3) % 4 )),$(( i % 4 )),$(( i / 4 ))"
  done
} >"$work/tiny.csv"
fit=$(env -u LD_LIBRARY_PATH "$prefix/bin/zelvan-gwr" "$work/tiny.csv" \
  --y y --x x --coords u,v --neighbours 8 --quiet --out "$work/tiny.out") ||
  fail "the installed zelvan-gwr does not fit: $fit"
[ "$(wc -l <"$work/tiny.out")" -eq 13 ] || fail "the tiny fit's table is not 12 rows"
if [ -e "$build/gwr/mpi/zelvan-gwr-mpi" ]; then
  [ -e "$prefix/bin/zelvan-gwr-mpi" ] || fail "not installed: bin/zelvan-gwr-mpi"
  env -u LD_LIBRARY_PATH "$prefix/bin/zelvan-gwr-mpi" --help >/dev/null ||
    fail "the installed zelvan-gwr-mpi does not run"
fi

# Through the CMake package.
cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
a=$(env -u LD_LIBRARY_PATH "$work/cmake/module_consumer") ||
  fail "module_consumer (CMake) failed: $a"
b=$(env -u LD_LIBRARY_PATH "$work/cmake/gwr_consumer") ||
  fail "gwr_consumer (CMake) failed: $b"

# Through pkg-config.
if ! command -v pkg-config >/dev/null; then
  echo "install test: pkg-config is missing (scripts/need pkgconf); skipped" >&2
  exit 77
fi
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# No rpath of our own: the one in the .pc files is what lets them run.
cc -o "$work/c" "$here/consumer.c" $(pkg-config --cflags --libs zelvan)
c++ -std=c++20 -o "$work/g" "$here/consumer.cpp" \
  $(pkg-config --cflags --libs zelvan-gwr)
c=$(env -u LD_LIBRARY_PATH "$work/c") ||
  fail "module consumer (pkg-config) failed: $c"
g=$(env -u LD_LIBRARY_PATH "$work/g") ||
  fail "gwr consumer (pkg-config) failed: $g"
[ "$a" = "$c" ] || fail "the module consumers differ: $a / $c"
[ "$b" = "$g" ] || fail "the gwr consumers differ: $b / $g"

# Without GoogleTest the tree configures, with zelvan-gwr and no tests.
log=$work/nogtest.log
cmake -S "$src" -B "$work/nogtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DZELVAN_BENCH=OFF >"$log" 2>&1 || { cat "$log" >&2; fail "no configuration without GoogleTest"; }
grep -q "GoogleTest not found: the tests are not built" "$log" ||
  fail "no word that the tests are skipped"
targets=$(cmake --build "$work/nogtest" --target help)
grep -q "zelvan-gwr" <<<"$targets" || fail "no zelvan-gwr target without GoogleTest"
! grep -q "gwr_tests" <<<"$targets" || fail "test targets without GoogleTest"
echo "install test: CMake package and pkg-config consumers agree: $a | $b"
