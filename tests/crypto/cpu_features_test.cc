#include "crypto/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace corvenna {
namespace {

// A scripted processor: a highest basic leaf, the words of leaves 1 and 7,
// and a count of CPUID executions per leaf.
struct FakeProcessor {
  uint32_t max_leaf = 7;
  uint32_t leaf1[4] = {};
  uint32_t leaf7[4] = {};
  int calls[8] = {};
};
FakeProcessor g_fake;

void FakeCpuid(uint32_t leaf, uint32_t subleaf, uint32_t words[4]) {
  if (leaf < 8) ++g_fake.calls[leaf];
  std::memset(words, 0, 4 * sizeof(uint32_t));
  if (leaf == 0) words[0] = g_fake.max_leaf;
  if (leaf == 1) std::memcpy(words, g_fake.leaf1, sizeof(g_fake.leaf1));
  if (leaf == 7 && subleaf == 0) std::memcpy(words, g_fake.leaf7, sizeof(g_fake.leaf7));
}

class CpuFeaturesFake : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeProcessor();
    CpuSetCpuidForTesting(FakeCpuid);
  }
  void TearDown() override { CpuSetCpuidForTesting(nullptr); }
};

struct FeatureBit {
  const char* name;
  int32_t (*test)();
  int leaf;
  int reg;  // 0 EAX, 1 EBX, 2 ECX, 3 EDX
  int bit;
};

const FeatureBit kFeatures[] = {
    {"aesni", CpuHasAesni, 1, 2, 25},  {"sse2", CpuHasSse2, 1, 3, 26},
    {"sse41", CpuHasSse41, 1, 2, 19},  {"sse42", CpuHasSse42, 1, 2, 20},
    {"pclmul", CpuHasPclmul, 1, 2, 1}, {"sha", CpuHasSha, 7, 1, 29},
    {"avx2", CpuHasAvx2, 7, 1, 5},
};

// Each test must read its own register bit and no other: a wrong mask would
// turn on AES-NI or folding code on processors that lack it.
TEST_F(CpuFeaturesFake, EachTestReadsOnlyItsOwnBit) {
  for (const FeatureBit& feature : kFeatures) {
    g_fake = FakeProcessor();
    uint32_t* words = feature.leaf == 1 ? g_fake.leaf1 : g_fake.leaf7;
    words[feature.reg] = 1u << feature.bit;
    CpuSetCpuidForTesting(FakeCpuid);
    for (const FeatureBit& other : kFeatures)
      EXPECT_EQ(other.test(), &other == &feature ? -1 : 0)
          << feature.name << " set, testing " << other.name;
  }
}

TEST_F(CpuFeaturesFake, PresentFeatureIsMinusOneWithLowByteFF) {
  g_fake.leaf1[2] = 0x02000000;
  int32_t answer = CpuHasAesni();
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(answer & 0xFF, 0xFF);
}

TEST_F(CpuFeaturesFake, CpuidRunsOncePerLeaf) {
  g_fake.leaf1[2] = 0xFFFFFFFF;
  CpuHasAesni();
  CpuHasAesni();
  CpuHasSse42();
  CpuHasPclmul();
  EXPECT_EQ(g_fake.calls[1], 1);
  EXPECT_EQ(g_fake.calls[7], 0);
  CpuHasSha();
  CpuHasAvx2();
  EXPECT_EQ(g_fake.calls[7], 1);
  EXPECT_EQ(g_fake.calls[0], 2);  // one highest-leaf query per cache fill
}

TEST_F(CpuFeaturesFake, HighestLeafBelowSevenHidesLeafSevenFeatures) {
  g_fake.max_leaf = 6;
  g_fake.leaf7[1] = 0xFFFFFFFF;
  g_fake.leaf1[2] = 0x02000000;
  EXPECT_EQ(CpuHasSha(), 0);
  EXPECT_EQ(CpuHasAvx2(), 0);
  EXPECT_EQ(g_fake.calls[7], 0);
  EXPECT_EQ(CpuHasAesni(), -1);
}

TEST_F(CpuFeaturesFake, UnfilledCacheReportsNothingAndAsksAgain) {
  g_fake.max_leaf = 0;
  g_fake.leaf1[2] = g_fake.leaf1[3] = 0xFFFFFFFF;
  for (const FeatureBit& feature : kFeatures) EXPECT_EQ(feature.test(), 0) << feature.name;
  EXPECT_EQ(g_fake.calls[1], 0);
  g_fake.max_leaf = 1;  // a later call asks again
  EXPECT_EQ(CpuHasSse2(), -1);
  EXPECT_EQ(g_fake.calls[1], 1);
}

// The real instruction: every answer agrees with the compiler's own probe.
TEST(CpuFeaturesHardware, AnswersMatchCompilerProbe) {
  __builtin_cpu_init();
  EXPECT_EQ(CpuHasAesni() != 0, __builtin_cpu_supports("aes") != 0);
  EXPECT_EQ(CpuHasSse2() != 0, __builtin_cpu_supports("sse2") != 0);
  EXPECT_EQ(CpuHasSse41() != 0, __builtin_cpu_supports("sse4.1") != 0);
  EXPECT_EQ(CpuHasSse42() != 0, __builtin_cpu_supports("sse4.2") != 0);
  EXPECT_EQ(CpuHasPclmul() != 0, __builtin_cpu_supports("pclmul") != 0);
  EXPECT_EQ(CpuHasAvx2() != 0, __builtin_cpu_supports("avx2") != 0);
}

// Under an emulated processor the run states what that model must report
// (CORVENNA_EXPECTED_CPU_FEATURES="aesni=0 pclmul=0 sse42=1"), so a model
// that quietly has a feature cannot pass for one without it.
TEST(CpuFeaturesHardware, MatchesTheExpectedProcessorModel) {
  const char* expected = std::getenv("CORVENNA_EXPECTED_CPU_FEATURES");
  if (!expected) GTEST_SKIP() << "no expected processor model given";
  const struct {
    const char* name;
    int32_t (*test)();
  } kNamed[] = {{"aesni", CpuHasAesni}, {"pclmul", CpuHasPclmul}, {"sse42", CpuHasSse42},
                {"sse41", CpuHasSse41}, {"sse2", CpuHasSse2},     {"avx2", CpuHasAvx2},
                {"sha", CpuHasSha}};
  std::istringstream words(expected);
  std::string word;
  while (words >> word) {
    size_t equals = word.find('=');
    ASSERT_NE(equals, std::string::npos) << word;
    std::string name = word.substr(0, equals);
    bool present = word.substr(equals + 1) == "1";
    bool known = false;
    for (const auto& feature : kNamed) {
      if (name != feature.name) continue;
      known = true;
      EXPECT_EQ(feature.test() != 0, present) << name;
    }
    EXPECT_TRUE(known) << "unknown feature " << name;
  }
}

}  // namespace
}  // namespace corvenna
