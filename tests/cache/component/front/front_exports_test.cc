// The exported Corvenna_Brennic_* functions: null handles, the property and
// method tables with their numbering rules, what each call records as the
// thread's last error, and the slots methods read and answer.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvenna.h"
#include "tests/cache/component/front/brennic_component.h"

namespace corvenna {
namespace {

// Checks the exported functions by what a C caller can see of them: the return value, the calling
// thread's last error and the slots or variables passed in. Several tests first plant the error 9
// "old", which tells a call that records 0 from one that records nothing. Get, Set and Do treat
// unknown and offset numbers differently, so each is run over its own list of numbers. Tests that
// depend on the cache's state open it themselves and close it at the end.
constexpr int kCacheOpen = ZRD_CACHE_INTERNAL_CACHE_OPEN;
constexpr int kNotOpen = ZRD_CACHE_INTERNAL_CACHE_NOT_OPEN;
constexpr int kInvalid = ZRD_CACHE_INTERNAL_INVALID_PARAMETER;

class FrontExports : public ::testing::Test {
 protected:
  BrennicComponent component;
  // Initialized from component, so it must stay declared after it.
  void* cache = component.handle();
};

TEST(FrontNullHandle, EveryExportAnswersWithoutCallingAnything) {
  int64_t value = 0;
  EXPECT_EQ(Corvenna_Brennic_StaticInit(nullptr), 0);
  EXPECT_EQ(Corvenna_Brennic_Destroy(nullptr), 0);
  // A null handle gives 200 from the calls that return a code, but 0 from Get, which cannot be
  // told from a property whose value is 0.
  EXPECT_EQ(Corvenna_Brennic_CheckIndex(nullptr, 1, 0), 200);
  EXPECT_EQ(Corvenna_Brennic_Get(nullptr, 2, 0, nullptr, &value), 0);
  EXPECT_EQ(Corvenna_Brennic_Set(nullptr, 2, 0, nullptr, 0), 200);
  EXPECT_EQ(Corvenna_Brennic_GetLastError(nullptr), nullptr);
  EXPECT_EQ(Corvenna_Brennic_GetLastErrorCode(nullptr), 200);
  EXPECT_EQ(Corvenna_Brennic_SetLastErrorAndCode(nullptr, 1, "x"), 200);
  EXPECT_EQ(Corvenna_Brennic_GetEventError(nullptr), nullptr);
  EXPECT_EQ(Corvenna_Brennic_GetEventErrorCode(nullptr), 200);
  EXPECT_EQ(Corvenna_Brennic_SetEventErrorAndCode(nullptr, 1, "x"), 200);
  EXPECT_EQ(Corvenna_Brennic_Do(nullptr, 34, 0, nullptr, nullptr, nullptr), 200);
  EXPECT_EQ(Corvenna_Brennic_StaticDestroy(), 0);
  // The library's statics survive the pair: a component still works.
  BrennicComponent component;
  EXPECT_EQ(component.OpenCache(), 0);
  EXPECT_EQ(component.CloseCache(), 0);
}

TEST_F(FrontExports, PropertiesStartAtTheComponentsDefaults) {
  struct {
    int property;
    int64_t value;
  } ints[] = {{CORVENNA_BRENNIC_PROP_ACTIVE, 0},
              {CORVENNA_BRENNIC_PROP_AUTO_FLUSH, 1},
              {CORVENNA_BRENNIC_PROP_STORAGE_SIZE_LIMIT, 0},
              {CORVENNA_BRENNIC_PROP_COMPRESS_CACHED_DATA, 0},
              {CORVENNA_BRENNIC_PROP_CLOSE_FLUSH_DELAY, 30},
              {CORVENNA_BRENNIC_PROP_FLUSH_SIZE_THRESHOLD, 1},
              {CORVENNA_BRENNIC_PROP_FLUSH_TIME_THRESHOLD, 30},
              {CORVENNA_BRENNIC_PROP_FLUSH_POLICY, 2},
              {CORVENNA_BRENNIC_PROP_CACHE_MODE, 0},
              {CORVENNA_BRENNIC_PROP_OFFLINE, 0},
              {CORVENNA_BRENNIC_PROP_PURGE_DELAY, 30},
              {CORVENNA_BRENNIC_PROP_PURGE_UNUSED_AFTER, 2592000},
              {CORVENNA_BRENNIC_PROP_PURGE_MODE, 3},
              {CORVENNA_BRENNIC_PROP_READ_BLOCK_SIZE, 0x100000},
              {CORVENNA_BRENNIC_PROP_READING_CAPABILITIES, 0x418},
              {CORVENNA_BRENNIC_PROP_SET_SIZE_CAPABILITIES, 0x13},
              {CORVENNA_BRENNIC_PROP_SERIALIZATION_MODE, 3},
              {CORVENNA_BRENNIC_PROP_STATUS_ERROR_CODE, 0},
              {CORVENNA_BRENNIC_PROP_WRITE_BLOCK_SIZE, 0x100000},
              {CORVENNA_BRENNIC_PROP_WRITING_CAPABILITIES, 0x2428}};
  // These properties are small enough to come back as the return value of Get itself.
  for (const auto& p : ints) EXPECT_EQ(component.Get(p.property), p.value) << p.property;
  for (int property :
       {CORVENNA_BRENNIC_PROP_MAX_FILE_CACHE_SIZE, CORVENNA_BRENNIC_PROP_STORAGE_SIZE,
        CORVENNA_BRENNIC_PROP_PRESENT_DATA_SIZE, CORVENNA_BRENNIC_PROP_CHANGED_DATA_SIZE,
        CORVENNA_BRENNIC_PROP_CHANGED_FILE_COUNT, CORVENNA_BRENNIC_PROP_USER_DATA}) {
    // The 64-bit properties answer through the pointer and return 0 as a code. Starting at -5
    // shows that the 0 was written.
    int64_t value = -5;
    EXPECT_EQ(component.Get(property, &value), 0) << property;
    EXPECT_EQ(value, 0) << property;
  }
  for (int property : {CORVENNA_BRENNIC_PROP_CACHE_LOCATION, CORVENNA_BRENNIC_PROP_CACHE_NAME,
                       CORVENNA_BRENNIC_PROP_STATUS_ERROR_TEXT})
    EXPECT_EQ(component.GetText(property), "") << property;
  EXPECT_EQ(component.GetText(CORVENNA_BRENNIC_PROP_VERSION), "CORVENNA_VERSION_22_0_8476");
}

TEST_F(FrontExports, GetLowersOneOffsetAndRecordsZeroButForTheVersion) {
  ASSERT_EQ(component.SetInt(CORVENNA_BRENNIC_PROP_READ_BLOCK_SIZE, 4096), 0);
  struct {
    int number;
    int64_t expected;
  } reads[] = {{18, 4096}, {10018, 4096}, {20018, 4096}, {30018, 0}, {10000, 0}, {20000, 0}};
  // One offset is taken off, once: 20018 is read as 18, while 30018 is still above 10000 after
  // losing either 10000 or 20000, names no property and reads 0.
  for (const auto& r : reads) EXPECT_EQ(component.Get(r.number), r.expected) << r.number;
  // 20000 is lowered to 10000 and 10000 not at all: neither is the version.
  EXPECT_EQ(component.GetText(20000), "(null)");
  EXPECT_EQ(component.GetText(10000), "(null)");

  for (int number : {0, 18, 31, -4}) {
    Corvenna_Brennic_SetLastErrorAndCode(cache, 9, "old");
    component.Get(number);
    // Number 0, the version, is the one read here that keeps the planted 9. Even -4, which names
    // no property, records 0, so the last error does not reveal a wrong number.
    EXPECT_EQ(component.LastErrorCode(), number == 0 ? 9 : 0) << number;
  }
  int length = 77;
  int64_t value = 55;
  Corvenna_Brennic_Get(cache, CORVENNA_BRENNIC_PROP_AUTO_FLUSH, 3, &length, &value);
  EXPECT_EQ(length, 77) << "Get never writes length";
  EXPECT_EQ(value, 55) << "an int property leaves *value";
  EXPECT_EQ(Corvenna_Brennic_CheckIndex(cache, -1, 9), 0);
}

TEST_F(FrontExports, SetOfReadOnlyOrUnknownNumbersReturnsMinusOneAndLeavesTheError) {
  // The last two show that Set takes no offset off, unlike Get: 10018 is not 18 here but an
  // unknown number.
  for (int number : {0, 1, 11, 22, 23, 24, 25, 26, 27, 31, -1, 10018, 20002}) {
    Corvenna_Brennic_SetLastErrorAndCode(cache, 9, "old");
    EXPECT_EQ(component.SetInt(number, 1), -1) << number;
    // A refused number is not recorded, so a caller has to look at the -1; the last error still
    // describes an earlier call.
    EXPECT_EQ(component.LastErrorCode(), 9) << number;
    EXPECT_EQ(component.LastError(), "old") << number;
  }
  EXPECT_EQ(component.Get(CORVENNA_BRENNIC_PROP_READ_BLOCK_SIZE), 0x100000) << "10018 changed 18";
}

TEST_F(FrontExports, SetPassesEachTypeAndRecordsTheSettersCode) {
  Corvenna_Brennic_SetLastErrorAndCode(cache, 9, "old");
  EXPECT_EQ(component.SetInt(CORVENNA_BRENNIC_PROP_FLUSH_POLICY, 4), 0);
  EXPECT_EQ(component.LastErrorCode(), 0);
  EXPECT_EQ(component.Get(CORVENNA_BRENNIC_PROP_FLUSH_POLICY), 4);

  // The highest policy accepted is 4. A value out of range is recorded as an error, unlike an
  // unknown property number, and the stored 4 stays.
  EXPECT_EQ(component.SetInt(CORVENNA_BRENNIC_PROP_FLUSH_POLICY, 5), kInvalid);
  EXPECT_EQ(component.LastErrorCode(), kInvalid);
  EXPECT_EQ(component.LastError(), "The value is out of range");
  EXPECT_EQ(component.Get(CORVENNA_BRENNIC_PROP_FLUSH_POLICY), 4);
  EXPECT_EQ(component.SetInt(CORVENNA_BRENNIC_PROP_PURGE_DELAY, -1), kInvalid);
  EXPECT_EQ(component.LastError(), "The value must be greater or equal to 0");

  // The int sits in the value argument itself; the upper half is not part of it.
  EXPECT_EQ(Corvenna_Brennic_Set(cache, CORVENNA_BRENNIC_PROP_PURGE_DELAY, 0,
                                 IntSlotValue(0x7700000000000007LL), 0),
            0);
  // The low half of 0x7700000000000007 is 7.
  EXPECT_EQ(component.Get(CORVENNA_BRENNIC_PROP_PURGE_DELAY), 7);

  int64_t user = 0x123456789abcdefLL, back = 0;
  EXPECT_EQ(Corvenna_Brennic_Set(cache, CORVENNA_BRENNIC_PROP_USER_DATA, 0, &user, 0), 0);
  EXPECT_EQ(component.Get(CORVENNA_BRENNIC_PROP_USER_DATA, &back), 0);
  EXPECT_EQ(back, user);
  // The low 32 bits of 5 << 32 are all zero, so a value cut to an int on the way would read back
  // as 0.
  int64_t limit = int64_t{5} << 32;
  EXPECT_EQ(Corvenna_Brennic_Set(cache, CORVENNA_BRENNIC_PROP_MAX_FILE_CACHE_SIZE, 0, &limit, 0),
            0);
  EXPECT_EQ(component.Get(CORVENNA_BRENNIC_PROP_MAX_FILE_CACHE_SIZE, &back), 0);
  EXPECT_EQ(back, limit);
  // A 64-bit property needs the address of its value.
  for (int property :
       {CORVENNA_BRENNIC_PROP_USER_DATA, CORVENNA_BRENNIC_PROP_MAX_FILE_CACHE_SIZE}) {
    EXPECT_EQ(Corvenna_Brennic_Set(cache, property, 0, nullptr, 0), kInvalid) << property;
    EXPECT_EQ(component.LastErrorCode(), kInvalid);
  }
  // The failed Set with a null address must not have cleared the limit stored before.
  EXPECT_EQ(component.Get(CORVENNA_BRENNIC_PROP_MAX_FILE_CACHE_SIZE, &back), 0);
  EXPECT_EQ(back, limit);

  EXPECT_EQ(component.SetText(CORVENNA_BRENNIC_PROP_CACHE_NAME, "name"), 0);
  EXPECT_EQ(component.GetText(CORVENNA_BRENNIC_PROP_CACHE_NAME), "name");
  EXPECT_EQ(component.SetText(CORVENNA_BRENNIC_PROP_CACHE_NAME, nullptr), 0);
  EXPECT_EQ(component.GetText(CORVENNA_BRENNIC_PROP_CACHE_NAME), "") << "null reads as \"\"";
  const std::string longName(300, 'n');
  EXPECT_EQ(component.SetText(CORVENNA_BRENNIC_PROP_CACHE_LOCATION, longName.c_str()), 0);
  // A text of 300 characters is cut to its first 255, and Set still returns 0, so the caller gets
  // no sign of the cut.
  EXPECT_EQ(component.GetText(CORVENNA_BRENNIC_PROP_CACHE_LOCATION), longName.substr(0, 255));
}

TEST_F(FrontExports, ClosedPropertiesRefuseAnOpenCacheAndKeepTheirValue) {
  ASSERT_EQ(component.OpenCache(), 0);
  EXPECT_EQ(component.Get(CORVENNA_BRENNIC_PROP_ACTIVE), 1);
  EXPECT_EQ(component.SetText(CORVENNA_BRENNIC_PROP_CACHE_NAME, "other"), kCacheOpen);
  EXPECT_EQ(component.LastErrorCode(), kCacheOpen);
  // The refusal comes before the value is stored: the name is still the one the cache was opened
  // under.
  EXPECT_EQ(component.GetText(CORVENNA_BRENNIC_PROP_CACHE_NAME), "front");
  EXPECT_EQ(component.SetInt(CORVENNA_BRENNIC_PROP_FLUSH_POLICY, 1), kCacheOpen);
  // Still the default, so the refused 1 was not kept for later either.
  EXPECT_EQ(component.Get(CORVENNA_BRENNIC_PROP_FLUSH_POLICY), 2);
  // Location, the flags that reach an open cache, and the user value: any time.
  EXPECT_EQ(component.SetText(CORVENNA_BRENNIC_PROP_CACHE_LOCATION, "/elsewhere"), 0);
  EXPECT_EQ(component.GetText(CORVENNA_BRENNIC_PROP_CACHE_LOCATION), "/elsewhere");
  EXPECT_EQ(component.SetInt(CORVENNA_BRENNIC_PROP_OFFLINE, 1), 0);
  EXPECT_EQ(component.SetInt(CORVENNA_BRENNIC_PROP_OFFLINE, 0), 0);
  EXPECT_EQ(component.SetInt(CORVENNA_BRENNIC_PROP_AUTO_FLUSH, 0), 0);
  EXPECT_EQ(component.SetInt(CORVENNA_BRENNIC_PROP_CACHE_MODE, 2), 0);
  int64_t user = 3;
  EXPECT_EQ(Corvenna_Brennic_Set(cache, CORVENNA_BRENNIC_PROP_USER_DATA, 0, &user, 0), 0);
  EXPECT_EQ(component.CloseCache(), 0);
  EXPECT_EQ(component.Get(CORVENNA_BRENNIC_PROP_ACTIVE), 0);
  // The 0 is no answer about orphan files: without an open cache it only stands for a failed read,
  // and just the last error tells the two apart.
  EXPECT_EQ(component.Get(CORVENNA_BRENNIC_PROP_HAS_ORPHAN_FILES), 0);
  EXPECT_EQ(component.LastErrorCode(), kNotOpen);
}

TEST_F(FrontExports, MethodsNeedingACacheFailWithoutOne) {
  int64_t result = 0;
  std::vector<int> counts;
  // Relies on the method numbers being consecutive between these two names; a method numbered
  // after REQUEST_CLEANUP would not be reached. The six methods skipped below are those from which
  // this test does not expect the "not open" answer.
  for (int method = CORVENNA_BRENNIC_DO_CANCEL_CLEANUP;
       method <= CORVENNA_BRENNIC_DO_REQUEST_CLEANUP; ++method) {
    if (method == CORVENNA_BRENNIC_DO_CHECK_AND_REPAIR ||
        method == CORVENNA_BRENNIC_DO_CLOSE_ENUMERATION || method == CORVENNA_BRENNIC_DO_CONFIG ||
        method == CORVENNA_BRENNIC_DO_DELETE_CACHE ||
        method == CORVENNA_BRENNIC_DO_GET_NEXT_ENUMERATED_FILE ||
        method == CORVENNA_BRENNIC_DO_OPEN_CACHE)
      continue;
    // Eight slots, so that a method is not short of them: FILE_OPEN_EX, for one, fails with 22
    // when given six.
    std::vector<void*> slots(8, nullptr);
    slots[0] = const_cast<char*>("file");
    // Planted anew for each method, so that an error recorded by the previous one cannot pass for
    // this one's.
    Corvenna_Brennic_SetLastErrorAndCode(cache, 9, "old");
    EXPECT_EQ(component.Do(method, slots, &counts, &result), kNotOpen) << method;
    EXPECT_EQ(component.LastErrorCode(), kNotOpen) << method;
    EXPECT_EQ(component.LastError(), "Cannot perform the operation on the inactive cache")
        << method;
  }
  // Method numbers plus 10000 are the same methods.
  std::vector<void*> slots = {const_cast<char*>("file")};
  EXPECT_EQ(component.Do(10000 + CORVENNA_BRENNIC_DO_FILE_CLOSE, slots), kNotOpen);
}

TEST_F(FrontExports, UnknownAndReservedMethodsAnswerWithoutTouchingTheSlots) {
  std::vector<void*> slots = {IntSlotValue(5), IntSlotValue(6), IntSlotValue(7)};
  // Compared at the end, after all the calls, to show that none of them wrote to a slot.
  const std::vector<void*> given = slots;
  for (int method : {0, 1, 38, 1999, 2004, -3, 20005}) {
    Corvenna_Brennic_SetLastErrorAndCode(cache, 9, "old");
    // An unknown method number looks like success: it returns 0 and even replaces the planted 9
    // with 0. Set does the opposite, returning -1 and leaving the error.
    EXPECT_EQ(component.Do(method, slots), 0) << method;
    EXPECT_EQ(component.LastErrorCode(), 0) << method;
  }
  // Planted once for all the calls that follow, since none of them may touch it. 12000 and 12003
  // are 2000 and 2003 plus the 10000 offset.
  Corvenna_Brennic_SetLastErrorAndCode(cache, 9, "old");
  for (int method : {2000, 2001, 2002, 12000}) EXPECT_EQ(component.Do(method, slots), 0) << method;
  // Request 2003 answers -1 and still records nothing, so its return value is the only sign.
  EXPECT_EQ(component.Do(2003, slots), -1);
  EXPECT_EQ(component.Do(12003, slots), -1);
  // This request also accepts a count of 0 with no slot array at all.
  EXPECT_EQ(Corvenna_Brennic_Do(cache, 2002, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(component.LastErrorCode(), 9) << "requests record nothing";
  EXPECT_EQ(slots, given);
}

TEST_F(FrontExports, MethodsGivenTooFewSlotsFailWith22AndReadNone) {
  ASSERT_EQ(component.OpenCache(), 0);
  struct {
    int method;
    // A count too small for the method: Config, for example, needs two slots, the statement and
    // the place for its answer, and is given one.
    int slots;
  } calls[] = {
      {CORVENNA_BRENNIC_DO_CONFIG, 1},       {CORVENNA_BRENNIC_DO_OPEN_CACHE, 0},
      {CORVENNA_BRENNIC_DO_FILE_READ, 5},    {CORVENNA_BRENNIC_DO_FILE_WRITE, 5},
      {CORVENNA_BRENNIC_DO_FILE_OPEN_EX, 6}, {CORVENNA_BRENNIC_DO_FILE_FLUSH, 4},
      {CORVENNA_BRENNIC_DO_FILE_CLOSE, 0},   {CORVENNA_BRENNIC_DO_GET_NEXT_ENUMERATED_FILE, 1}};
  for (const auto& c : calls) {
    // A trap past the slots given: reading it would crash under ASan.
    std::vector<void*> slots(8, IntSlotValue(0x5a5a5a5a5a5a5a5aLL));
    // The vector always has eight entries, but the method may go only by the count it is passed.
    EXPECT_EQ(Corvenna_Brennic_Do(cache, c.method, c.slots, slots.data(), nullptr, nullptr), 22)
        << c.method;
    EXPECT_EQ(component.LastErrorCode(), 22);
    EXPECT_EQ(component.LastError(), "Invalid argument");
    // The reverse case: the count is large enough but there is no array, which fails in the same
    // way.
    EXPECT_EQ(Corvenna_Brennic_Do(cache, c.method, 8, nullptr, nullptr, nullptr), 22) << c.method;
  }
  // Methods without slots need no array.
  EXPECT_EQ(
      Corvenna_Brennic_Do(cache, CORVENNA_BRENNIC_DO_CANCEL_CLEANUP, 0, nullptr, nullptr, nullptr),
      0);
  EXPECT_EQ(component.CloseCache(), 0);
}

TEST_F(FrontExports, ConfigAnswersTheVersionsItselfAndPassesEveryOtherStatementOn) {
  auto config = [&](const char* statement, int* code) {
    // Slot 1 starts as a non-null value that is no valid address, so a statement that left it
    // unwritten would not go unnoticed.
    std::vector<void*> slots = {const_cast<char*>(statement), IntSlotValue(1)};
    *code = component.Do(CORVENNA_BRENNIC_DO_CONFIG, slots);
    // Copied into a string at once, because the answer's text lasts only until this thread's next
    // Config call.
    return std::string(slots[1] ? static_cast<const char*>(slots[1]) : "(null)");
  };
  int code = -7;
  // Keys are matched without regard to case, for the versions too.
  EXPECT_EQ(config("buildinfo", &code), "22.0.8476");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(config("MAJORVERSION", &code), "22");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(config("BlockSize", &code), "0");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(config("GetVaultObject", &code), "0");
  // A statement with "=" sets the key. A refused value answers with an empty text, not a null
  // slot, and the reason is in the last error.
  EXPECT_EQ(config("MaxReaderThreadsPerFile=0", &code), "");
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(component.LastErrorCode(), kInvalid);
  EXPECT_EQ(component.LastError(), "The value must be greater than 0");
  // An unknown key fails with -1 and is recorded, whereas an unknown method number passed to Do
  // counts as success.
  EXPECT_EQ(config("NoSuchKey", &code), "");
  EXPECT_EQ(code, -1);
  EXPECT_EQ(component.LastErrorCode(), -1);
}

TEST_F(FrontExports, ErrorSettersStoreTheirCodesAndTexts) {
  // The setter returns the code it was given, not a status of its own, and a null text is stored
  // as an empty one.
  EXPECT_EQ(Corvenna_Brennic_SetLastErrorAndCode(cache, 5, nullptr), 5);
  EXPECT_EQ(component.LastErrorCode(), 5);
  EXPECT_EQ(component.LastError(), "");
  EXPECT_EQ(Corvenna_Brennic_SetLastErrorAndCode(cache, 6, "six"), 6);
  EXPECT_EQ(component.LastError(), "six");
  EXPECT_EQ(Corvenna_Brennic_SetEventErrorAndCode(cache, 7, "seven"), 7);
  EXPECT_EQ(Corvenna_Brennic_GetEventErrorCode(cache), 7);
  EXPECT_STREQ(Corvenna_Brennic_GetEventError(cache), "seven");
  // Setting event error 7 left the last error at 6, so a caller has to ask for each with its own
  // function.
  EXPECT_EQ(component.LastErrorCode(), 6) << "the event error is separate";
}

}  // namespace
}  // namespace corvenna
