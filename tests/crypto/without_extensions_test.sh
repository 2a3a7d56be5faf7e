#!/usr/bin/env bash
# Runs the processor-dependent crypto tests under qemu-x86_64 CPU models that
# lack AES-NI, PCLMULQDQ or SSE4.2, so the portable paths run for real and
# the start-up choices are seen to follow the emulated processor. Skips
# (exit 77) where qemu-x86_64 is not installed and for sanitizer builds.
#   $1: the shared library (unused)   $2: the crypto_tests binary
set -euo pipefail
tests=$2

# Test suites to run under every model; add new suites here.
suites=(
  'CpuFeatures*'
  'AesSelection*' 'AesPortable*' 'AesniOnly*' 'Tables/AesTable*'
  'Camellia*'
  'Tables/XtsAes*' 'Xts*'
  'Crc32*' 'Sha256*' 'BothForms/Sha256*'
)

# model, then the features it must report (checked by the CPU feature tests).
models=(
  'Nehalem aesni=0 pclmul=0 sse42=1'
  'core2duo aesni=0 pclmul=0 sse42=0'
  'Westmere,-aes aesni=0 pclmul=1 sse42=1'
)

qemu=$(command -v qemu-x86_64 || true)
if [ -z "$qemu" ]; then
  echo "qemu-x86_64 not found: skipped"
  exit 77
fi

# Sanitizer runtimes reserve terabytes of shadow memory, which qemu-user
# commits for real: the emulated runs are for uninstrumented builds only.
if readelf -sW "$tests" | grep -E '__(asan|tsan)_init' >/dev/null; then
  echo "sanitizer build: runs under qemu only in the plain build; skipped"
  exit 77
fi

filter=$(IFS=:; echo "${suites[*]}")
status=0
for entry in "${models[@]}"; do
  read -r model expected <<<"$entry"
  echo "== -cpu $model (expects $expected)"
  if ! CORVENNA_EXPECTED_CPU_FEATURES="$expected" \
      "$qemu" -cpu "$model" "$tests" --gtest_filter="$filter" --gtest_brief=1; then
    echo "FAIL under -cpu $model"
    status=1
  fi
done
exit $status
