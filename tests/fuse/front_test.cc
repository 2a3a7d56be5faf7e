// The exported Corvenna_FUSE_* functions without a mount: null handles,
// properties, methods and what each records as the thread's last error.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvenna.h"

namespace {

class FrontTest : public ::testing::Test {
 protected:
  void SetUp() override { fuse = Corvenna_FUSE_Create(nullptr, nullptr, nullptr, 0); }
  void TearDown() override { EXPECT_EQ(Corvenna_FUSE_Destroy(fuse), 0); }

  int Do(int method, std::vector<void*>& slots, int64_t* result = nullptr) {
    return Corvenna_FUSE_Do(fuse, method, static_cast<int>(slots.size()), slots.data(), nullptr,
                            result);
  }
  std::string Config(const std::string& statement, int* code = nullptr) {
    std::vector<void*> slots = {const_cast<char*>(statement.c_str()), nullptr};
    int rc = Do(CORVENNA_FUSE_DO_CONFIG, slots);
    if (code) *code = rc;
    return slots[1] ? static_cast<const char*>(slots[1]) : "(null)";
  }
  void* fuse = nullptr;
};

void* Slot(int64_t v) {
  return reinterpret_cast<void*>(v);
}
int Low(void* slot) {
  return static_cast<int>(reinterpret_cast<intptr_t>(slot));
}

TEST(FrontNullHandle, EveryExportAnswersWithoutCallingAnything) {
  int64_t value = 0;
  EXPECT_EQ(Corvenna_FUSE_Destroy(nullptr), 0);
  EXPECT_EQ(Corvenna_FUSE_CheckIndex(nullptr, 1, 0), 200);
  EXPECT_EQ(Corvenna_FUSE_Get(nullptr, 1, 0, nullptr, &value), 0);
  EXPECT_EQ(Corvenna_FUSE_Set(nullptr, 1, 0, nullptr, 0), 200);
  EXPECT_EQ(Corvenna_FUSE_GetLastError(nullptr), nullptr);
  EXPECT_EQ(Corvenna_FUSE_GetLastErrorCode(nullptr), 200);
  EXPECT_EQ(Corvenna_FUSE_SetLastErrorAndCode(nullptr, 1, nullptr), 200);
  EXPECT_EQ(Corvenna_FUSE_GetEventError(nullptr), nullptr);
  EXPECT_EQ(Corvenna_FUSE_GetEventErrorCode(nullptr), 200);
  EXPECT_EQ(Corvenna_FUSE_SetEventErrorAndCode(nullptr, 1, nullptr), 200);
  EXPECT_EQ(Corvenna_FUSE_Do(nullptr, 12, 0, nullptr, nullptr, nullptr), 200);
  EXPECT_EQ(Corvenna_FUSE_StaticInit(nullptr), 0);
  EXPECT_EQ(Corvenna_FUSE_StaticDestroy(), 0);
}

TEST_F(FrontTest, PropertiesReadTheirDefaultsAndGetAcceptsOneOffset) {
  int length = 77;
  int64_t value = -1;
  auto version = Corvenna_FUSE_Get(fuse, CORVENNA_FUSE_PROP_VERSION, 0, &length, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(version), "CORVENNA_VERSION_22_0_8476");
  EXPECT_EQ(length, 77) << "Get never writes length";
  EXPECT_EQ(Corvenna_FUSE_Get(fuse, CORVENNA_FUSE_PROP_SINGLE_THREADED, 0, nullptr, nullptr), 0);
  EXPECT_EQ(Corvenna_FUSE_Get(fuse, CORVENNA_FUSE_PROP_RESERVED_INT, 0, nullptr, nullptr), 0);
  EXPECT_EQ(Corvenna_FUSE_Get(fuse, CORVENNA_FUSE_PROP_USER_VALUE, 0, nullptr, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(Corvenna_FUSE_Get(fuse, CORVENNA_FUSE_PROP_CODE_PAGE, 0, nullptr, nullptr), 0);

  ASSERT_EQ(Corvenna_FUSE_Set(fuse, 1, 0, Slot(-3), 0), 0);
  struct {
    int number;
    int64_t expected;
  } reads[] = {{1, -3}, {10001, -3}, {20001, -3}, {10000, 0}, {20000, 0}, {30001, 0}};
  for (const auto& r : reads)
    EXPECT_EQ(Corvenna_FUSE_Get(fuse, r.number, 0, nullptr, nullptr), r.expected) << r.number;

  // Get records 0, except for the version and the code page.
  for (int number : {0, 8000, 1, 42}) {
    Corvenna_FUSE_SetLastErrorAndCode(fuse, 9, nullptr);
    Corvenna_FUSE_Get(fuse, number, 0, nullptr, nullptr);
    EXPECT_EQ(Corvenna_FUSE_GetLastErrorCode(fuse), number == 0 || number == 8000 ? 9 : 0)
        << number;
  }
}

TEST_F(FrontTest, SetTakesNumbersAsTheyAreAndRecordsOnlyItsOwnProperties) {
  Corvenna_FUSE_SetLastErrorAndCode(fuse, 9, const_cast<char*>("old"));
  for (int number : {0, 8000, 10001, 4, -1}) {
    EXPECT_EQ(Corvenna_FUSE_Set(fuse, number, 0, Slot(1), 0), -1) << number;
    EXPECT_EQ(Corvenna_FUSE_GetLastErrorCode(fuse), 9) << number;
  }
  EXPECT_EQ(Corvenna_FUSE_Get(fuse, 1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(Corvenna_FUSE_Set(fuse, CORVENNA_FUSE_PROP_RESERVED_INT, 0, Slot(99), 0), 0);
  EXPECT_EQ(Corvenna_FUSE_GetLastErrorCode(fuse), 0);
  EXPECT_EQ(Corvenna_FUSE_Get(fuse, CORVENNA_FUSE_PROP_RESERVED_INT, 0, nullptr, nullptr), 0);
  int64_t user = 0x123456789abcdefLL, back = 0;
  EXPECT_EQ(Corvenna_FUSE_Set(fuse, CORVENNA_FUSE_PROP_USER_VALUE, 0, &user, 0), 0);
  EXPECT_EQ(Corvenna_FUSE_Get(fuse, CORVENNA_FUSE_PROP_USER_VALUE, 0, nullptr, &back), 0);
  EXPECT_EQ(back, user);
  EXPECT_EQ(Corvenna_FUSE_CheckIndex(fuse, -1, 5), 0);
}

TEST_F(FrontTest, UnknownMethodsSucceedAndResultMethodsNeedTheirPointer) {
  std::vector<void*> slots(4, nullptr);
  for (int method : {1, 16, -5, 20012}) {
    Corvenna_FUSE_SetLastErrorAndCode(fuse, 9, nullptr);
    EXPECT_EQ(Do(method, slots), 0) << method;
    EXPECT_EQ(Corvenna_FUSE_GetLastErrorCode(fuse), 0) << method;
  }
  for (int method : {4, 7, 14, 10004}) {
    EXPECT_EQ(Do(method, slots), -1) << method;
    EXPECT_EQ(Corvenna_FUSE_GetLastErrorCode(fuse), -1) << method;
  }
}

TEST_F(FrontTest, MethodsGivenNoSlotArrayFailWith22InsteadOfReadingIt) {
  int64_t result = 0;
  for (int method : {CORVENNA_FUSE_DO_CONFIG, CORVENNA_FUSE_DO_MOUNT, CORVENNA_FUSE_DO_CALLER_UID,
                     CORVENNA_FUSE_DO_SECONDS_TO_TICKS})
    EXPECT_EQ(Corvenna_FUSE_Do(fuse, method, 0, nullptr, nullptr, &result), 22) << method;
  EXPECT_EQ(Corvenna_FUSE_Do(fuse, CORVENNA_FUSE_DO_UNMOUNT, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Corvenna_FUSE_Do(fuse, 2002, 0, nullptr, nullptr, nullptr), 0);
}

TEST_F(FrontTest, RequestsAnswerWithoutRecordingAndStayInsideTheSlotsGiven) {
  Corvenna_FUSE_SetLastErrorAndCode(fuse, 9, nullptr);
  std::vector<void*> slots = {Slot(5), Slot(6), Slot(7)};
  EXPECT_EQ(Do(2000, slots), 0);
  EXPECT_EQ(Do(2001, slots), 0);
  EXPECT_EQ(Do(2002, slots), 0);
  EXPECT_EQ(Corvenna_FUSE_Do(fuse, 2003, 2, slots.data(), nullptr, nullptr), -1);
  EXPECT_EQ(Corvenna_FUSE_Do(fuse, 2003, 3, slots.data(), nullptr, nullptr), -1);
  EXPECT_EQ(slots, std::vector<void*>({Slot(5), Slot(6), Slot(7)}));
  EXPECT_EQ(Corvenna_FUSE_GetLastErrorCode(fuse), 9);
}

TEST_F(FrontTest, ConfigAnswersVersionNamesItselfAndPassesEverythingElseOn) {
  int code = -7;
  EXPECT_EQ(Config("buildinfo", &code), "22.0.8476");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Config("MAJORVERSION", &code), "22");
  EXPECT_EQ(Config("BuildInfo=1", &code), "");
  EXPECT_EQ(code, -1);
  EXPECT_STREQ(Corvenna_FUSE_GetLastError(fuse), "Unknown config setting.");
  EXPECT_EQ(Corvenna_FUSE_GetLastErrorCode(fuse), -1);

  EXPECT_EQ(Config("LinuxFUSEParams", &code), "");
  EXPECT_EQ(code, 0);
  Config("linuxfuseparams=-o allow_other -d", &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Config("LinuxFUSEParams"), "-o allow_other -d");
  EXPECT_EQ(Config("LogLevel"), "1");
  EXPECT_EQ(Config("CodePage=0x10", &code), "");
  EXPECT_EQ(Corvenna_FUSE_Get(fuse, CORVENNA_FUSE_PROP_CODE_PAGE, 0, nullptr, nullptr), 16);
}

TEST_F(FrontTest, TimeConversionsRoundTripThroughTicks) {
  int64_t seconds = 1, ticks = 0, back = 0;
  std::vector<void*> slots = {&seconds, Slot(999999999)};
  EXPECT_EQ(Do(CORVENNA_FUSE_DO_SECONDS_TO_TICKS, slots, &ticks), 0);
  EXPECT_EQ(ticks, 116444736019999999LL);
  slots = {&ticks, Slot(0x7777777700000000LL)};
  EXPECT_EQ(Do(CORVENNA_FUSE_DO_TICKS_TO_SECONDS, slots, &back), 0);
  EXPECT_EQ(back, 1);
  EXPECT_EQ(Do(CORVENNA_FUSE_DO_TICKS_TO_NANOSECONDS, slots), 0);
  EXPECT_EQ(Low(slots[1]), 999999900);
  EXPECT_EQ(reinterpret_cast<uint64_t>(slots[1]) >> 32, 0x77777777u) << "upper half untouched";
}

TEST_F(FrontTest, LibraryMethodsReportTheInstalledLibfuse) {
  std::vector<void*> slots = {nullptr, nullptr};
  int64_t version = 0;
  EXPECT_EQ(Do(CORVENNA_FUSE_DO_LIBRARY_STATUS, slots), 0);
  EXPECT_EQ(Low(slots[1]), 4);
  EXPECT_EQ(Do(CORVENNA_FUSE_DO_LIBRARY_VERSION, slots, &version), 0);
  EXPECT_EQ(static_cast<uint64_t>(version), (uint64_t{2} << 48) | (uint64_t{9} << 32));
}

TEST_F(FrontTest, CallerIdsOutsideAHandlerReadZeroInTheLowHalf) {
  for (int method : {CORVENNA_FUSE_DO_CALLER_GID, CORVENNA_FUSE_DO_CALLER_UID}) {
    std::vector<void*> slots = {Slot(0x1234567800000042LL)};
    EXPECT_EQ(Do(method, slots), 0);
    EXPECT_EQ(reinterpret_cast<uint64_t>(slots[0]), 0x1234567800000000ull) << method;
  }
}

TEST_F(FrontTest, FillDirWithoutAContextFailsWith22AndLeavesItsResultSlot) {
  int64_t context = 0, zero = 0;
  std::vector<void*> slots = {
      &context, const_cast<char*>("name"), &zero, 0, 0, 0, 0, &zero, &zero, &zero, &zero, Slot(55)};
  EXPECT_EQ(Do(CORVENNA_FUSE_DO_FILL_DIR, slots), 22);
  EXPECT_EQ(Corvenna_FUSE_GetLastErrorCode(fuse), 22);
  EXPECT_STREQ(Corvenna_FUSE_GetLastError(fuse), "Invalid argument");
  EXPECT_EQ(Low(slots[11]), 55);
}

TEST_F(FrontTest, ErrorSettersKeepTheirCodeAndALaterSuccessKeepsTheText) {
  EXPECT_EQ(Corvenna_FUSE_SetLastErrorAndCode(fuse, 5, nullptr), 5);
  EXPECT_EQ(Corvenna_FUSE_GetLastErrorCode(fuse), 5);
  EXPECT_STREQ(Corvenna_FUSE_GetLastError(fuse), "");
  EXPECT_EQ(Corvenna_FUSE_SetEventErrorAndCode(fuse, 7, nullptr), 7);
  EXPECT_EQ(Corvenna_FUSE_GetEventErrorCode(fuse), 7);
  EXPECT_STREQ(Corvenna_FUSE_GetEventError(fuse), "");

  std::vector<void*> mount = {const_cast<char*>("")};
  EXPECT_EQ(Do(CORVENNA_FUSE_DO_MOUNT, mount), 22);
  int64_t ticks = 0;
  std::vector<void*> slots = {&ticks, nullptr};
  EXPECT_EQ(Do(CORVENNA_FUSE_DO_TICKS_TO_NANOSECONDS, slots), 0);
  EXPECT_EQ(Corvenna_FUSE_GetLastErrorCode(fuse), 0);
  EXPECT_STREQ(Corvenna_FUSE_GetLastError(fuse), "Invalid argument");
}

}  // namespace
