// The schema-driven event frame on a sample schema of every slot kind: which
// raiser arguments the compile-time check admits, and the edges of packing
// that the components' own tables do not reach.
#include "foundation/component/event_schema.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace corvenna {
namespace {

constexpr EventSchema kSample = MakeEvent(40, "Sample",
                                          {slot::kInt, slot::kIntRef, slot::kInt64, slot::kInt64Ref,
                                           slot::kText, slot::kPointer, slot::kPointerRef});
constexpr EventSchema kTable[] = {MakeEvent(1, "Empty", {}), kSample};

// Each argument exactly its slot's type; answers need a variable.
static_assert(
    ArgumentsFit<int&&, int&, int64_t&, int64_t&, char*&&, void* const&, void*&>(kSample));
static_assert(!ArgumentsFit<int&&, int&&, int64_t&, int64_t&, char*&&, void*&&, void*&>(kSample),
              "a temporary cannot take an answer");
static_assert(
    !ArgumentsFit<int&&, const int&, int64_t&, int64_t&, char*&&, void*&&, void*&>(kSample),
    "nor can a constant");
static_assert(!ArgumentsFit<int64_t&&, int&, int64_t&, int64_t&, char*&&, void*&&, void*&>(kSample),
              "no narrowing from int64 to int");
static_assert(!ArgumentsFit<int&&, int&, int&&, int64_t&, char*&&, void*&&, void*&>(kSample),
              "no widening into an int64 slot either");
static_assert(
    !ArgumentsFit<int&&, int&, int64_t&, int64_t&, const char*&&, void*&&, void*&>(kSample),
    "texts are char*");
static_assert(!ArgumentsFit<int&&, int&, int64_t&, int64_t&, char*&&, char*&&, void*&>(kSample),
              "a buffer passes as void*");
static_assert(!ArgumentsFit<int&&, int&, int64_t&, int64_t&, char*&&, void*&&>(kSample),
              "one argument per slot");
static_assert(ArgumentsFit<>(kTable[0]));
static_assert(FindEvent(kTable, 40) == &kTable[1] && FindEvent(kTable, 2) == nullptr);

struct Seen {
  int calls = 0;
  int count = -1;
};

int ClearInt64Answer(void* user, int, int count, void** slots, int*) {
  auto* seen = static_cast<Seen*>(user);
  ++seen->calls;
  seen->count = count;
  slots[3] = nullptr;
  return 0;
}

TEST(EventSchemaTest, AnInt64AnswerSlotClearedByTheHandlerLeavesTheVariable) {
  Seen seen;
  int in = 1, ref = 2;
  int64_t in64 = 3, ref64 = 4;
  char* text = nullptr;
  void* pointer = nullptr;
  void* pointerRef = nullptr;
  auto params = ParamAddresses(in, ref, in64, ref64, text, pointer, pointerRef);
  EXPECT_EQ(RaiseEvent(ClearInt64Answer, &seen, kSample, params), 0);
  EXPECT_EQ(seen.count, 7);
  EXPECT_EQ(ref64, 4);
}

TEST(EventSchemaTest, TooFewParamsCallNothing) {
  Seen seen;
  int in = 1;
  auto params = ParamAddresses(in);
  EXPECT_EQ(RaiseEvent(ClearInt64Answer, &seen, kSample, params), -1);
  EXPECT_EQ(seen.calls, 0);
}

}  // namespace
}  // namespace corvenna
