#!/bin/bash
# Directory trees through vault_driver's import and export: a generated tree
# and the system's C headers come back as they were but for their links,
# which are never followed; host names the vault would read as paths or
# streams are refused before anything is made; and an export never writes
# through a link planted in its destination.
# Usage: vault_driver_transfer_test.sh DRIVER SCRATCH_PARENT
set -u
driver=$1
# Every file a vault makes is a few commits, each synced: on a memory file
# system the thousands of the header tree cost nothing.
parent=$2
[ -d /dev/shm ] && [ -w /dev/shm ] && parent=/dev/shm
work=$(mktemp -d "$parent/vault_transfer_XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs the driver; the expected status first.
expect() {
  local status=$1
  shift
  "$driver" "$@" > "$work/out" 2> "$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "vault_driver $* exited $got, not $status: $(cat "$work/err")"
}

# diff -r --no-dereference of a source tree against its copy may report
# only the source's links, each as missing from the copy.
only_links_differ() {
  local source=$1 copy=$2 line dir name links
  links=$(find "$source" -type l | wc -l)
  diff -r --no-dereference "$source" "$copy" > "$work/diff" 2>&1
  [ "$(wc -l < "$work/diff")" -eq "$links" ] ||
    fail "$source: $links links, but diff says: $(head -20 "$work/diff")"
  while IFS= read -r line; do
    case $line in
      "Only in $source"*": "*) ;;
      *) fail "$source: unexpected difference: $line"; continue ;;
    esac
    dir=${line#Only in }
    dir=${dir%%: *}
    name=${line#*: }
    [ -L "$dir/$name" ] || fail "$source: $dir/$name differs and is no link"
  done < "$work/diff"
}

cd "$work" || exit 1

# Outside every tree: what links point to.
mkdir outside
printf 'secret\n' > outside/outside_marker

# The generated tree: empty files and directories, depth 20, names outside
# ASCII, leading dots and spaces, and sizes around the page payload (4064
# at 4096-byte pages) and the copy buffer (4128 payloads).
mkdir -p src/empty_dir src/.hidden_dir/inner src/" spaced dir "/x
deep=src
for level in $(seq 1 20); do deep="$deep/level$level"; done
mkdir -p "$deep"
printf 'bottom\n' > "$deep/leaf"
: > src/empty
: > "$deep/empty at depth"
printf 'hi\n' > "src/é漢😀 name"
printf 'dot\n' > src/.dotfile
printf 'dots\n' > "src/..two dots"
printf 'space\n' > "src/ leading and trailing "
for size in 4063 4064 4065 16776191 16776192 16776193; do
  head -c "$size" /dev/urandom > "src/.hidden_dir/inner/size_$size"
done
ln -s ../outside/outside_marker src/to_file
ln -s ../outside src/to_dir
ln -s .. src/loop
ln -s nowhere src/dangling
ln -s ../../../outside "src/level1/level2/up"

expect 0 create v 4096
expect 0 import v src / -r
expect 0 ls v -r
grep -q outside_marker out && fail "the vault holds a file from outside: $(cat out)"
grep -qxE '/(to_file|to_dir|loop|dangling)|/level1/level2/up' out && fail "links imported: $(cat out)"
grep -qx "/é漢😀 name" out || fail "non-ASCII name missing: $(head out)"
expect 0 export v / copy -r
only_links_differ src copy
# Into and out of a directory the import makes.
expect 0 import v src/level1 /in/level1 -r
expect 0 export v /in/level1 copy_level1 -r
only_links_differ src/level1 copy_level1

# The system's installed C headers: a real tree whose links point out of it.
expect 0 create headers 4096
expect 0 import headers /usr/include / -r
expect 0 export headers / headers_copy -r
only_links_differ /usr/include headers_copy

# Names the vault would split or read as a stream: refused, nothing made.
for name in 'a:b' 'a\b'; do
  rm -rf named
  mkdir -p named/sub
  printf 'fine\n' > named/fine
  printf 'bad\n' > "named/sub/$name"
  expect 0 create "v_$name" 4096
  expect 1 import "v_$name" named / -r
  grep -q "VaultApiImport failed with -13" err || fail "$name: $(cat err)"
  expect 0 ls "v_$name" -r
  [ -s out ] && fail "$name: the refused import made $(cat out)"
  mkdir "named/dir$name"
  rm "named/sub/$name"
  expect 1 import "v_$name" named / -r
  expect 0 ls "v_$name" -r
  [ -s out ] && fail "$name: a refused directory name made $(cat out)"
done

# Export escapes: links planted in the destination lead outside.
printf 'do not touch\n' > outside/sentinel
before=$(sha256sum outside/sentinel)
touch -h -d '1 hour ago' outside outside/*
touch -d '10 minutes ago' stamp
mkdir -p vault_src/d
printf 'into d\n' > vault_src/d/x
printf 'as f\n' > vault_src/f
for entry in d f; do
  rm -rf dest "v_$entry" escape_src
  mkdir -p escape_src dest
  cp -r "vault_src/$entry" escape_src/
  expect 0 create "v_$entry" 4096
  expect 0 import "v_$entry" escape_src / -r
  ln -s ../outside dest/d
  ln -s ../outside/sentinel dest/f
  expect 1 export "v_$entry" / dest -r -f
  grep -qE "VaultApiExport failed with (40|20)$" err || fail "$entry through a link: $(cat err)"
  [ "$(sha256sum outside/sentinel)" = "$before" ] || fail "$entry: the sentinel changed"
  [ -z "$(find outside -newer stamp)" ] || fail "$entry: written outside: $(find outside -newer stamp)"
done
# Kept files: a link in the way counts as one and stays.
expect 0 export v_f / dest -r
[ "$(readlink dest/f)" = ../outside/sentinel ] || fail "the kept link changed"
[ "$(sha256sum outside/sentinel)" = "$before" ] || fail "keep: the sentinel changed"

[ "$failures" -eq 0 ] || exit 1
echo "vault_driver transfer: all checks passed"
