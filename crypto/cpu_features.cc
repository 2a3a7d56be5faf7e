#include "crypto/cpu_features.h"

#include <cpuid.h>

#include <atomic>

namespace corvenna {
namespace {

// EAX of a cache that has not been filled; no processor returns it for
// leaf 1 or leaf 7. The other words stay 0 so an unfilled cache reports
// every feature absent.
constexpr uint32_t kUnread = 0xFFFFFFFFu;

enum Register { kEax, kEbx, kEcx, kEdx };

// Relaxed atomics: racing first calls store identical words, and every
// reader only needs the value of one word.
struct CpuidCache {
  std::atomic<uint32_t> words[4] = {kUnread, 0, 0, 0};
};

CpuidCache g_leaf1;
CpuidCache g_leaf7;

void HardwareCpuid(uint32_t leaf, uint32_t subleaf, uint32_t words[4]) {
  __cpuid_count(leaf, subleaf, words[0], words[1], words[2], words[3]);
}

std::atomic<CpuidFunction> g_cpuid{HardwareCpuid};

void FillCache(CpuidCache& cache, uint32_t leaf) {
  CpuidFunction cpuid = g_cpuid.load(std::memory_order_relaxed);
  uint32_t words[4];
  cpuid(0, 0, words);
  if (words[kEax] < leaf) return;  // leaf missing: keep the initial words
  cpuid(leaf, 0, words);
  // EAX last, so a reader that sees it filled sees the feature words too.
  for (int i = 3; i >= 0; --i) cache.words[i].store(words[i], std::memory_order_release);
}

int32_t TestBit(CpuidCache& cache, uint32_t leaf, Register reg, int bit) {
  if (cache.words[kEax].load(std::memory_order_acquire) == kUnread) FillCache(cache, leaf);
  uint32_t word = cache.words[reg].load(std::memory_order_relaxed);
  return (word >> bit) & 1 ? -1 : 0;
}

}  // namespace

int32_t CpuHasAesni() {
  return TestBit(g_leaf1, 1, kEcx, 25);
}
int32_t CpuHasSse2() {
  return TestBit(g_leaf1, 1, kEdx, 26);
}
int32_t CpuHasSse41() {
  return TestBit(g_leaf1, 1, kEcx, 19);
}
int32_t CpuHasSse42() {
  return TestBit(g_leaf1, 1, kEcx, 20);
}
int32_t CpuHasPclmul() {
  return TestBit(g_leaf1, 1, kEcx, 1);
}
int32_t CpuHasSha() {
  return TestBit(g_leaf7, 7, kEbx, 29);
}
int32_t CpuHasAvx2() {
  return TestBit(g_leaf7, 7, kEbx, 5);
}

void CpuSetCpuidForTesting(CpuidFunction cpuid) {
  g_cpuid.store(cpuid ? cpuid : HardwareCpuid, std::memory_order_relaxed);
  for (CpuidCache* cache : {&g_leaf1, &g_leaf7}) {
    cache->words[kEax].store(kUnread, std::memory_order_relaxed);
    for (int i = 1; i < 4; ++i) cache->words[i].store(0, std::memory_order_relaxed);
  }
}

}  // namespace corvenna
