// Page checksums: the form the engine writes, the older forms it still
// reads, and a sweep showing that every single-bit error is caught.
#include "vault/storage/page_checksum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "crypto/crc32.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/page_allocator.h"
#include "vault/storage/page_header.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

using Bytes = std::vector<uint8_t>;

// One diagnostic as the sink delivers it. The sweep accepts a refusal if it comes with exactly one
// of these, holding kind 0, area 23, site 14362 and the page number as value.
struct Report {
  uint8_t kind;
  uint8_t area;
  uint16_t site;
  uint32_t value;
};

// The context must be the address of a vector of Report, as the sweep puts it in its sink; the
// cast can't check this.
void Collect(void* context, uint8_t kind, uint8_t area, uint16_t site, uint32_t value) {
  static_cast<std::vector<Report>*>(context)->push_back({kind, area, site, value});
}

// The generator is taken by reference, so successive calls give different pages while its fixed
// seed repeats them on each run. The type byte is set last, over the random one.
Bytes RandomPage(std::mt19937& random, uint32_t page_size, uint8_t type) {
  Bytes page(page_size);
  for (uint8_t& byte : page) byte = static_cast<uint8_t>(random());
  page[kPageTypeOffset] = type;
  return page;
}

TEST(PageChecksumTest, StoredChecksumIsTheCrcOfThePageWithTheFieldZero) {
  std::mt19937 random(7);
  Bytes page = RandomPage(random, 512, 3);
  // The field still holds random bytes here, so a match below also shows that its old content
  // doesn't enter the sum.
  PageChecksumStore(page.data(), 512);
  uint32_t stored = LoadLe32(page.data());
  StoreLe32(page.data(), 0);
  EXPECT_EQ(stored, Crc32Compute(page.data(), 512));
}

TEST(PageChecksumTest, AcceptsTheThreeStoredForms) {
  std::mt19937 random(11);
  Bytes page = RandomPage(random, 4096, 2);
  // The sums in the table are taken with the field at 0, and the last check compares each copy
  // with this page.
  StoreLe32(page.data(), 0);
  struct Case {
    const char* what;
    uint32_t stored;
    bool accepted;
  } cases[] = {
      {"CRC of the whole page", Crc32Compute(page.data(), 4096), true},
      {"CRC of bytes 4 to the end", Crc32Compute(page.data() + 4, 4092), true},
      {"the constant 4031", kLegacyPageChecksum, true},
      {"zero", 0, false},
      {"CRC of the page but the last byte", Crc32Compute(page.data(), 4095), false},
  };
  for (const Case& c : cases) {
    Bytes copy = page;
    // Accept writes to the buffer it checks, so each case gets its own copy with its own stored
    // value.
    StoreLe32(copy.data(), c.stored);
    EXPECT_EQ(PageChecksumAccept(copy.data(), 4096), c.accepted) << c.what;
    EXPECT_EQ(LoadLe32(copy.data()), 0u) << c.what << ": the cached copy keeps the field 0";
    StoreLe32(copy.data(), 0);
    EXPECT_EQ(copy, page) << c.what << ": only the field changes";
  }
}

// The allocator's checksum hooks over a page of its own, as the page cache
// calls them on the way out and back in.
class PageHooks {
 public:
  // The page size is set before the cache is built, and the allocator takes that cache. The checks
  // are EXPECT because ASSERT returns from the function, which a constructor doesn't allow.
  PageHooks(uint32_t page_size, DiagnosticSink sink) {
    EXPECT_EQ(VaultContextCreate(&context_, 0, 0, 0, 0), kVaultOk);
    context_->page_size = page_size;
    EXPECT_EQ(VaultCreatePageCache(context_), kVaultOk);
    EXPECT_EQ(PageAllocatorInit(&context_->page_allocator, &context_->page_cache, page_size, 1, 1,
                                0, 0, 1, 1, 0, 0, sink, context_, nullptr, nullptr),
              kVaultOk);
    PageAllocatorSetSession(&context_->page_allocator, 0x51);
  }
  ~PageHooks() { VaultContextFree(context_); }

  int Write(uint32_t page_number, Bytes& page) {
    return Call(PageAllocatorBeforeWrite, page_number, page);
  }
  int Read(uint32_t page_number, Bytes& page) {
    return Call(PageAllocatorAfterRead, page_number, page);
  }

 private:
  // Both hooks share one signature, so this serves both directions. The descriptor points at the
  // caller's bytes, so a hook changes them in place; callers that need the page again pass a copy.
  int Call(int (*hook)(void*, PageDescriptor*), uint32_t page_number, Bytes& page) {
    PageDescriptor descriptor{};
    descriptor.item.key = page_number;
    descriptor.buffer = page.data();
    return hook(&context_->page_allocator, &descriptor);
  }

  VaultContext* context_ = nullptr;
};

// Every bit of written pages of each type is flipped in turn (a sample of
// bits at 65536 bytes); each damaged page must be refused on its way back in
// and named.
TEST(PageChecksumTest, BitFlipSweepRefusesEveryFlip) {
  const uint8_t types[] = {2, 3, 4, 5, 6, 7, 8, kPageTypeBitmap};
  std::mt19937 random(2024);
  std::vector<Report> reports;
  DiagnosticSink sink{&reports, Collect};
  uint64_t flipped = 0;
  uint64_t detected = 0;
  uint32_t page_number = 1;
  for (uint32_t page_size : {512u, 4096u, 65536u}) {
    PageHooks hooks(page_size, sink);
    uint32_t bits = page_size * 8;
    // At 65536 bytes a page has 524288 bits, so a step of 61 makes 8595 flips. As 61 is odd, the
    // flips go through the eight bit positions in turn: 0, 5, 2, 7, 4, 1, 6, 3.
    uint32_t step = page_size == 65536 ? 61 : 1;  // prime: every byte offset class is met
    for (uint8_t type : types) {
      Bytes written = RandomPage(random, page_size, type);
      ASSERT_EQ(hooks.Write(page_number, written), kVaultOk);
      // The undamaged page must be accepted first; otherwise a hook that refused every page would
      // pass the sweep.
      Bytes intact = written;
      ASSERT_EQ(hooks.Read(page_number, intact), kVaultOk);
      for (uint32_t bit = 0; bit < bits; bit += step) {
        Bytes damaged = written;
        // Bit 13, for example, is byte 1 with mask 0x20.
        damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        // Reports left from the flip before would break the count of exactly one.
        reports.clear();
        ++flipped;
        int result = hooks.Read(page_number, damaged);
        // The size is tested first, so reports[0] isn't touched when nothing was reported.
        bool named = reports.size() == 1 && reports[0].kind == 0 && reports[0].area == 23 &&
                     reports[0].site == 14362 && reports[0].value == page_number;
        if (result == kVaultCorrupted && named) {
          ++detected;
        } else {
          ADD_FAILURE() << "page size " << page_size << " type " << int(type) << " bit " << bit;
        }
      }
      // A number for each page lets the report's value show which page was refused.
      ++page_number;
    }
  }
  std::printf("bit-flip sweep: flipped %llu, detected %llu\n",
              static_cast<unsigned long long>(flipped), static_cast<unsigned long long>(detected));
  // Without this, a sweep that ran no flips would pass as 0 equal to 0.
  EXPECT_GT(flipped, 0u);
  EXPECT_EQ(flipped, detected);
}

TEST(PageChecksumTest, PageSizeRule) {
  for (uint32_t size : {512u, 1024u, 2048u, 4096u, 8192u, 16384u, 32768u, 65536u}) {
    EXPECT_EQ(VaultCheckPageSize(size), kVaultOk) << size;
  }
  // The refused sizes take each rule alone: 256 is a power of two but too small, 768 and 1536 lie
  // in range but aren't powers of two, and 131072 and 0x80000000 are powers of two but too large.
  for (uint32_t size : {0u, 1u, 256u, 511u, 768u, 1536u, 65535u, 131072u, 0x80000000u}) {
    EXPECT_EQ(VaultCheckPageSize(size), kVaultInvalidParameter) << size;
  }
}

}  // namespace
}  // namespace corvenna
