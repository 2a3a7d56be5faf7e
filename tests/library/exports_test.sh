#!/usr/bin/env bash
# The shared library's dynamic interface: its file name and SONAME, nothing
# exported but Corvenna_* symbols versioned libcorvenna.so.22, and no libfuse
# dependency (libfuse is loaded at run time).
set -euo pipefail
lib=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(basename "$(readlink -f "$lib")")" = libcorvenna.so.22 ] || fail "file name is not libcorvenna.so.22"
readelf -d "$lib" | grep -q 'SONAME.*\[libcorvenna\.so\.22\]' || fail "SONAME is not libcorvenna.so.22"
if readelf -d "$lib" | grep -i 'NEEDED.*fuse'; then fail "links libfuse"; fi

# Defined global symbols, excluding the version definition itself.
exported=$(readelf --dyn-syms -W "$lib" | awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") {print $8}' |
           grep -v '^libcorvenna\.so\.22$' || true)
for sym in $exported; do
  case "$sym" in
    Corvenna_*@@libcorvenna.so.22) ;;
    *) fail "unexpected export: $sym" ;;
  esac
done

# The stream and event-text entry points, with the library's version.
for sym in Corvenna_Stream Corvenna_EvtStr; do
  objdump -T "$lib" | grep -Eq "[[:space:]]libcorvenna\.so\.22[[:space:]]+$sym\$" ||
    fail "$sym is not exported with version libcorvenna.so.22"
done
# The fourteen FUSE component entry points.
for name in StaticInit StaticDestroy Create Destroy CheckIndex Get Set GetLastError \
            GetLastErrorCode SetLastErrorAndCode GetEventError GetEventErrorCode \
            SetEventErrorAndCode Do; do
  objdump -T "$lib" | grep -Eq "[[:space:]]libcorvenna\.so\.22[[:space:]]+Corvenna_FUSE_$name\$" ||
    fail "Corvenna_FUSE_$name is not exported with version libcorvenna.so.22"
done
echo "exports: $(echo "$exported" | grep -c . || true) Corvenna_* symbols, all versioned"
