/*
 * Checks that memory given up by text buffers and string lists is zeroed while the process-wide
 * ZeroMemory flag is on, and keeps its bytes while it is off. For heap blocks a test sets the
 * flag, builds the object, hands the block's address and size to Watch, triggers the release, and
 * then asks what the block held when it was freed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/base/zero_memory.h"
#include "foundation/text/inline_buffer.h"
#include "tests/foundation/allocation/wrapped_allocator.h"
#include "tests/foundation/buffer_test_helpers.h"

namespace corvenna {
namespace {

// A TextBuffer whose heap block (capacity 150, 151 bytes) is full of
// content bytes, also beyond the current length of 120.
TextBuffer* MakeBufferWithFullBlock() {
  std::string text(150, 'x');
  auto* b = new TextBuffer;
  b->Resize(100, text.data());
  b->Resize(150, text.data());
  // Lowers the length only, so a wipe limited to the current length would leave bytes past 120 and
  // be caught.
  b->Resize(120, nullptr);
  return b;
}
// Capacity 150 plus the terminator; it must match the block built above, because Watch inspects
// exactly this many bytes.
constexpr size_t kBlockSize = 151;

TEST(ZeroMemoryWipeTest, EveryReleasedOrMovedBlockIsZeroOverItsWholeCapacity) {
  ZeroMemoryScope zero(true);
  std::string longer(400, 'y');
  struct Case {
    const char* what;
    std::function<void(TextBuffer*&)> release;
  } cases[] = {
      {"Reset", [](TextBuffer*& b) { b->Reset(); }},
      {"shrink back inline", [](TextBuffer*& b) { b->Resize(10, nullptr); }},
      {"set a longer text", [&](TextBuffer*& b) { b->Set(longer.c_str()); }},
      {"grow without a source", [&](TextBuffer*& b) { b->Append(longer.c_str()); }},
      {"keep a short range", [](TextBuffer*& b) { b->KeepRange(0, 5); }},
      {"destructor",
       [](TextBuffer*& b) {
         delete b;
         // The caller's pointer is cleared through the reference, so the delete at the end of the
         // loop does nothing for this case.
         b = nullptr;
       }},
  };
  for (const Case& c : cases) {
    TextBuffer* b = MakeBufferWithFullBlock();
    wrapped_allocator::Watch(b->Data(), kBlockSize);
    c.release(b);
    EXPECT_TRUE(wrapped_allocator::WatchedBlockFreed()) << c.what;
    EXPECT_TRUE(wrapped_allocator::WatchedBlockWasZero()) << c.what;
    delete b;
  }
}

TEST(ZeroMemoryWipeTest, BlocksKeepTheirBytesWhenTheFlagIsOff) {
  ZeroMemoryScope zero(false);
  TextBuffer* b = MakeBufferWithFullBlock();
  wrapped_allocator::Watch(b->Data(), kBlockSize);
  b->Reset();
  EXPECT_TRUE(wrapped_allocator::WatchedBlockFreed());
  // The counterpart of the test above: it shows that the wipe comes from the flag and not from the
  // release itself.
  EXPECT_FALSE(wrapped_allocator::WatchedBlockWasZero());
  delete b;
}

TEST(ZeroMemoryWipeTest, ResetZeroesTheWholeInlineStore) {
  for (bool enabled : {false, true}) {
    ZeroMemoryScope zero(enabled);
    std::string text(99, 'x');
    TextBuffer b;
    b.Set(text.c_str());
    const char* store = b.Data();
    b.Reset();
    ASSERT_EQ(b.Data(), store);
    int nonzero = 0;
    for (int i = 0; i <= 99; ++i) nonzero += store[i] != 0;
    // With the flag off, 97 of the 100 bytes survive: the terminator at index 99 was already zero,
    // so Reset clears two content bytes.
    EXPECT_EQ(nonzero, enabled ? 0 : 97) << "ZeroMemory " << enabled;
  }
}

TEST(ZeroMemoryWipeTest, ItemsOfAStringListAreWipedToo) {
  ZeroMemoryScope zero(true);
  StringList list;
  std::string secret(64, 's');  // a ShortText heap block of capacity 96
  ASSERT_EQ(list.Append(secret.data(), 64), 0);
  // 96 characters of capacity plus the terminator, so the unused tail behind the 64 characters is
  // checked too.
  wrapped_allocator::Watch(list.ItemData(0), 97);
  list.Reset();
  EXPECT_TRUE(wrapped_allocator::WatchedBlockFreed());
  EXPECT_TRUE(wrapped_allocator::WatchedBlockWasZero());
}

}  // namespace
}  // namespace corvenna
