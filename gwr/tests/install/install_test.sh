#!/usr/bin/env bash
# cmake --install of a built tree into a fresh prefix, then two programs
# of their own built against it, once through find_package(zelvan) and
# once through pkg-config; and a configuration without GoogleTest.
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
# Every public header of the host library, the blocks API among them.
for h in "$src"/gwr/include/zelvan_gwr/*.h; do
  [ -e "$prefix/include/zelvan_gwr/$(basename "$h")" ] ||
    fail "not installed: include/zelvan_gwr/$(basename "$h")"
done
# The installed program finds the installed module by itself.
env -u LD_LIBRARY_PATH "$prefix/bin/zelvan-gwr" --help >/dev/null ||
  fail "the installed zelvan-gwr does not run"

# Through the CMake package.
cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
a=$("$work/cmake/module_consumer") || fail "module_consumer (CMake) failed: $a"
b=$("$work/cmake/gwr_consumer") || fail "gwr_consumer (CMake) failed: $b"

# Through pkg-config.
if ! command -v pkg-config >/dev/null; then
  echo "install test: pkg-config is missing (scripts/need pkgconf); skipped" >&2
  exit 77
fi
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
cc -o "$work/c" "$here/consumer.c" $(pkg-config --cflags --libs zelvan) \
  -Wl,-rpath,"$prefix/$libdir"
c++ -std=c++20 -o "$work/g" "$here/consumer.cpp" \
  $(pkg-config --cflags --libs zelvan-gwr) -Wl,-rpath,"$prefix/$libdir"
c=$("$work/c") || fail "module consumer (pkg-config) failed: $c"
g=$("$work/g") || fail "gwr consumer (pkg-config) failed: $g"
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
