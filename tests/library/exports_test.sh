#!/usr/bin/env bash
# The shared library's dynamic interface: its file name and SONAME, nothing
# exported but Corvenna_* symbols versioned libcorvenna.so.22, and no libfuse
# dependency (libfuse is loaded at run time).
set -euo pipefail
lib=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(basename "$(readlink -f "$lib")")" = libcorvenna.so.22 ] || fail "file name is not libcorvenna.so.22"
# Each listing is read once: grep -q quitting early would fail a pipe under
# pipefail.
section=$(readelf -d "$lib")
grep -q 'SONAME.*\[libcorvenna\.so\.22\]' <<<"$section" || fail "SONAME is not libcorvenna.so.22"
if grep -i 'NEEDED.*fuse' <<<"$section"; then fail "links libfuse"; fi

# Defined global symbols, excluding the version definition itself.
exported=$(readelf --dyn-syms -W "$lib" | awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") {print $8}' |
           grep -v '^libcorvenna\.so\.22$' || true)
for sym in $exported; do
  case "$sym" in
    Corvenna_*@@libcorvenna.so.22) ;;
    *) fail "unexpected export: $sym" ;;
  esac
done

dynamic=$(objdump -T "$lib")
# The stream and event-text entry points, with the library's version.
for sym in Corvenna_Stream Corvenna_EvtStr; do
  grep -Eq "[[:space:]]libcorvenna\.so\.22[[:space:]]+$sym\$" <<<"$dynamic" ||
    fail "$sym is not exported with version libcorvenna.so.22"
done
# The fourteen entry points of each component.
for component in FUSE Brennic; do
  for name in StaticInit StaticDestroy Create Destroy CheckIndex Get Set GetLastError \
              GetLastErrorCode SetLastErrorAndCode GetEventError GetEventErrorCode \
              SetEventErrorAndCode Do; do
    grep -Eq "[[:space:]]libcorvenna\.so\.22[[:space:]]+Corvenna_${component}_$name\$" <<<"$dynamic" ||
      fail "Corvenna_${component}_$name is not exported with version libcorvenna.so.22"
  done
done
# Nothing beyond them: the header's static inline helpers share the prefix.
count=$(grep -c . <<<"$exported" || true)
[ "$count" -eq 30 ] || fail "$count exports, not the 30 entry points"
echo "exports: $count Corvenna_* symbols, all versioned"
