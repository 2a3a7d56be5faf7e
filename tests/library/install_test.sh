#!/usr/bin/env bash
# A staged `cmake --install` puts the library (with its SONAME and development
# link), corvenna.h, corvenna.pc and the CMake package in place; the
# passthrough example then builds against the staged files through
# `pkg-config --cflags --libs corvenna` and through find_package(corvenna),
# and each build runs on the staged library.
#   install_test.sh <build dir> <source dir> <prefix> <libdir> <includedir> <cc> [flags...]
# The flags are the build's sanitizer flags: programs on an instrumented
# library need them too.
set -euo pipefail
build=$1 source=$2 prefix=$3 libdir=$4 includedir=$5 cc=$6
shift 6
flags=("$@")
fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
[[ $libdir == /* ]] || libdir=$prefix/$libdir
[[ $includedir == /* ]] || includedir=$prefix/$includedir
lib=$stage$libdir

DESTDIR=$stage cmake --install "$build" >/dev/null
[ -f "$lib/libcorvenna.so.22" ] && [ ! -L "$lib/libcorvenna.so.22" ] || fail "no libcorvenna.so.22"
[ "$(readlink "$lib/libcorvenna.so")" = libcorvenna.so.22 ] ||
  fail "libcorvenna.so does not link to libcorvenna.so.22"
section=$(readelf -d "$lib/libcorvenna.so.22")
grep -q 'SONAME.*\[libcorvenna\.so\.22\]' <<<"$section" || fail "installed SONAME"
cmp -s "$source/include/corvenna.h" "$stage$includedir/corvenna.h" || fail "corvenna.h not installed"

# Links the staged libcorvenna.so.22, and prints its usage without arguments.
runs_on_staged_library() {
  local program=$1 loaded status=0
  loaded=$(ldd "$program" | awk '$1 == "libcorvenna.so.22" {print $3}')
  [ "$loaded" = "$lib/libcorvenna.so.22" ] || fail "$program loads '$loaded'"
  "$program" 2>"$stage/usage" || status=$?
  [ "$status" -eq 2 ] && grep -q '^usage: passthrough' "$stage/usage" ||
    fail "$program without arguments: status $status, $(cat "$stage/usage")"
}

export PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_LIBDIR=$lib/pkgconfig
[ "$(pkg-config --modversion corvenna)" = 22.0.8476 ] || fail "pkg-config version"
read -ra build_flags <<<"$(pkg-config --cflags --libs corvenna)"
"$cc" "${flags[@]}" -o "$stage/passthrough" "$source/examples/passthrough.c" "${build_flags[@]}"
LD_LIBRARY_PATH=$lib runs_on_staged_library "$stage/passthrough"

cmake -S "$source/examples/find_package" -B "$stage/find_package" -G Ninja \
  -DCMAKE_PREFIX_PATH="$stage$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" >/dev/null
cmake --build "$stage/find_package" >/dev/null
runs_on_staged_library "$stage/find_package/passthrough"
echo "install: pkg-config and find_package builds run on $lib/libcorvenna.so.22"
