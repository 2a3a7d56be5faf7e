#!/bin/bash
# Shell-level run of vault_driver: vaults created and formatted, files put
# and got back byte for byte, listings, information, repair, and an
# encrypted vault that lists nothing without its password.
# Usage: vault_driver_test.sh DRIVER SCRATCH_PARENT
set -u
driver=$1
work=$(mktemp -d "$2/vault_driver_XXXXXX")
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

cd "$work" || exit 1
head -c 3000000 /dev/urandom > big
: > empty
printf 'one line\n' > small

for page in 512 4096 65536; do
  v="v$page"
  expect 0 create "$v" "$page"
  expect 1 create "$v" "$page"  # exists already
  grep -q "failed with" err || fail "a refused create names no function"
  expect 0 put "$v" big /big
  expect 0 put "$v" empty /empty
  expect 1 put "$v" small "/no such dir/small"
  grep -q "VaultApiCreateFile failed with -9" err || fail "page $page: put into nothing: $(cat err)"
  expect 0 get "$v" /big big.out
  cmp -s big big.out || fail "page $page: /big came back different"
  expect 0 get "$v" /empty empty.out
  cmp -s empty empty.out || fail "page $page: /empty came back different"
  expect 0 ls "$v"
  printf '/big\n/empty\n' | cmp -s - out || fail "page $page: listing $(cat out)"
  expect 0 info "$v"
  grep -q "^page size $page$" out || fail "page $page: info $(cat out)"
  grep -q "^creator vault_driver$" out || fail "page $page: creator $(cat out)"
  expect 0 repair "$v"
  expect 0 get "$v" /big big.out
  cmp -s big big.out || fail "page $page: /big differs after repair"
done

expect 0 format fixed 1048576 4096
expect 0 info fixed
grep -q "^page size 4096$" out || fail "formatted vault: $(cat out)"
expect 0 put fixed small /small
expect 0 ls fixed / -r
printf '/small\n' | cmp -s - out || fail "formatted listing $(cat out)"

# Names outside ASCII, and a recursive listing.
expect 0 put v4096 small "/é漢😀"
expect 0 ls v4096 -r
grep -qx "/é漢😀" out || fail "non-ASCII name listed as $(cat out)"

printf 'not a vault at all' > junk
expect 1 info junk
grep -q "VaultApiGetInfoByPath failed with -1" err || fail "junk info: $(cat err)"
expect 1 ls missing_vault
expect 2 frobnicate v4096

export VAULT_DRIVER_PASSWORD=sesame
expect 0 create secret 4096
expect 0 put secret small /small
expect 0 get secret /small small.out
cmp -s small small.out || fail "encrypted /small came back different"
grep -c sesame secret > /dev/null && fail "the password is in the vault"
expect 0 repair secret
VAULT_DRIVER_PASSWORD=wrong expect 1 ls secret
grep -q "VaultApiSetPassword failed with -16" err || fail "wrong password: $(cat err)"
unset VAULT_DRIVER_PASSWORD
expect 1 ls secret
grep -q "failed with -16" err || fail "no password: $(cat err)"
expect 1 repair secret
grep -q "VaultApiCheckAndRepair failed with -16" err || fail "repair without password: $(cat err)"

[ "$failures" -eq 0 ] || exit 1
echo "vault_driver: all checks passed"
