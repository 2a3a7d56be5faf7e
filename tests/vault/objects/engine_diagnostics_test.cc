/*
 * Checks, without a vault, how the first error of a sequence is kept and how diagnostics reach a
 * hook. Result codes are fed in one by one and the kept code is compared at the end. Reports pass
 * through a sink whose context is the test's own vector, to which the hook appends what it
 * receives.
 */
#include "vault/objects/engine_diagnostics.h"

#include <gtest/gtest.h>

#include <vector>

#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

TEST(KeepFirstErrorTest, KeepsTheFirstFailureOfASequence) {
  struct Case {
    const char* what;
    std::vector<int> codes;
    int kept;
  } cases[] = {
      {"all succeed", {0, 0, 0}, kVaultOk},
      {"one failure", {0, kVaultCorrupted, 0}, kVaultCorrupted},
      {"success after a failure", {kVaultOutOfMemory, 0}, kVaultOutOfMemory},
      {"second failure", {kVaultCorrupted, kVaultOutOfMemory, kVaultReadOnly}, kVaultCorrupted},
  };
  for (const Case& c : cases) {
    int pending = 0;
    // The call returns the code just passed in, even when an earlier failure is the one kept.
    for (int code : c.codes) EXPECT_EQ(KeepFirstError(&pending, code), code) << c.what;
    EXPECT_EQ(pending, c.kept) << c.what;
  }
}

struct Report {
  void* context;
  uint8_t kind;
  uint8_t area;
  uint16_t site;
  uint32_t value;
};

void RecordReport(void* context, uint8_t kind, uint8_t area, uint16_t site, uint32_t value) {
  static_cast<std::vector<Report>*>(context)->push_back({context, kind, area, site, value});
}

TEST(DiagnosticReportTest, HookGetsContextNarrowedFieldsAndTheWholeValue) {
  std::vector<Report> reports;
  DiagnosticSink sink;
  DiagnosticSinkInit(&sink, &reports, RecordReport);
  DiagnosticReport(&sink, 0, kDiagnosticAreaPageChecksum, kDiagnosticSitePageChecksum, 0xFEDCBA98u);
  // Too wide on purpose: kind and area keep their low 8 bits and site its low 16, so 0x14312
  // arrives as 0x4312.
  DiagnosticReport(&sink, 0x1FF, 0x11A, 0x14312, 7);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].context, &reports);
  EXPECT_EQ(reports[0].kind, 0);
  // Plain numbers, so changing the constants' values fails here.
  EXPECT_EQ(reports[0].area, 23);
  EXPECT_EQ(reports[0].site, 14362);
  EXPECT_EQ(reports[0].value, 0xFEDCBA98u);
  EXPECT_EQ(reports[1].kind, 0xFF);
  EXPECT_EQ(reports[1].area, 0x1A);
  EXPECT_EQ(reports[1].site, 0x4312);
  EXPECT_EQ(reports[1].value, 7u);
}

TEST(DiagnosticReportTest, SinkWithoutHookTakesReportsSilently) {
  DiagnosticSink sink;
  DiagnosticSinkInit(&sink, nullptr, nullptr);
  DiagnosticReport(&sink, 0, kDiagnosticAreaPageRead, kDiagnosticSitePageRead, 1);
  // A null sink is accepted as well; returning at all is the check.
  DiagnosticReport(nullptr, 0, kDiagnosticAreaPageRead, kDiagnosticSitePageRead, 1);
}

}  // namespace
}  // namespace corvenna
