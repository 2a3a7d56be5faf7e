// Page chains against a byte model: what is read back equals what was
// written, a value takes ceil(length / payload) pages and no more stay
// allocated, unchanged pages are not written again, and broken chains are
// refused with their diagnostic.
#include "vault/objects/page_chain.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "tests/support/model_seed.h"
#include "tests/vault/storage/transactions/txn_harness.h"
#include "tests/vault/support/recording_sink.h"
#include "vault/storage/byte_order.h"

namespace corvenna {
namespace {

using txn_test::Begin;
using txn_test::Commit;
using txn_test::kPage;
using txn_test::TxnVault;

// Writes, reads and counts chains of linked pages through short transactions, then looks at the
// same pages in storage to see what really landed there. The fixture keeps one chain's first page
// in first_; Write updates it, while Read, Count and StoredChain start from it. Tests that need a
// hook, another owner or a rollback of their own open a transaction directly. The later tests
// damage committed pages on purpose and compare the return code and the recorded reports.
constexpr uint32_t kPayload = kPage - kChainPayloadOffset;
// Stored in the first page's previous field, which has no earlier page to name; readers must pass
// the same value.
constexpr uint32_t kOwner = 0x4F574E;
// Sizes the vault, ends the scan in UsedPages and caps the walk in StoredChain.
constexpr uint32_t kVaultPages = 400;

// Rounds up without a special case for zero: length 0 gives 0 pages, 1 and kPayload give 1,
// kPayload + 1 gives 2.
uint32_t PagesFor(size_t length) {
  return static_cast<uint32_t>((length + kPayload - 1) / kPayload);
}

std::vector<uint8_t> RandomBytes(std::mt19937_64& random, size_t length) {
  std::vector<uint8_t> bytes(length);
  // Values run from 1 to 255, so a zero read back can only be padding or lost data, not part of
  // the value.
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 255 + 1);
  return bytes;
}

class PageChainModel : public testing::Test {
 protected:
  void SetUp() override {
    vault_.Open();
    vault_.context()->diagnostics = diagnostics_.sink();
  }

  // Runs one ChainWrite in its own transaction and returns its code, or the commit's code if the
  // write succeeded. A refused write is rolled back, so the broken-chain test can call this and
  // then check that storage kept its content.
  int Write(const std::vector<uint8_t>& value, uint32_t rounding_unit = 1) {
    Transaction* transaction = Begin(vault_.manager());
    int result = ChainWrite(transaction, kPageTypeLinkChain, kOwner, &first_, &changed_, value,
                            rounding_unit, nullptr, nullptr);
    if (result != kVaultOk) {
      TxnRollback(transaction);
      return result;
    }
    return Commit(transaction);
  }

  int Read(std::vector<uint8_t>* value) {
    Transaction* transaction = Begin(vault_.manager());
    int result = ChainRead(transaction, kPageTypeLinkChain, kOwner, first_, value, 0);
    // Nothing was changed, so the transaction is ended without a commit, whether the read
    // succeeded or not.
    TxnRollback(transaction);
    return result;
  }

  uint32_t Count() {
    Transaction* transaction = Begin(vault_.manager());
    uint32_t count = 0;
    EXPECT_EQ(ChainCountPages(transaction, kPageTypeLinkChain, kOwner, first_, &count), kVaultOk);
    TxnRollback(transaction);
    return count;
  }

  // Counts allocated data pages over the whole vault. The chain is the only thing these tests
  // allocate, so the result must equal its page count, and a page that was unlinked but not freed
  // shows up as a surplus.
  uint32_t UsedPages() {
    uint32_t used = 0;
    for (uint32_t p = txn_test::kFirstDataPage; p < kVaultPages; ++p)
      used += vault_.allocator().Free(p) ? 0 : 1;
    return used;
  }

  // The total since the vault's records began, so it means something only as a difference between
  // two calls.
  size_t WritesAtStorage() {
    size_t writes = 0;
    for (const auto& record : vault_.storage().Records())
      writes += record.op == CrashStorage::Op::kWrite ? 1 : 0;
    return writes;
  }

  // The chain's bytes that a reader sees: the type, the links, the used
  // count and the payload (a lock leaves its state and chain link behind,
  // and with them a new checksum).
  std::vector<std::vector<uint8_t>> StoredContent() {
    std::vector<std::vector<uint8_t>> pages = StoredChain();
    for (auto& page : pages) {
      std::fill(page.begin(), page.begin() + 4, 0);
      page[kPageStateOffset] = 0;
      std::fill(page.begin() + kPageChainOffset, page.begin() + kPageChainOffset + 4, 0);
    }
    return pages;
  }

  // The chain's pages as stored now, in order.
  std::vector<std::vector<uint8_t>> StoredChain() {
    // Committed pages may still sit in the cache; without the flush the walk below could read
    // older bytes from storage.
    EXPECT_EQ(PageCacheFlushAll(&vault_.context()->page_cache), kVaultOk);
    std::vector<std::vector<uint8_t>> pages;
    // Follows the raw next links without ChainRead's checks, so it also works on a chain whose
    // other fields are broken. The size limit ends the walk if the links form a loop.
    for (uint32_t page = first_; page != 0 && pages.size() < kVaultPages;) {
      pages.push_back(vault_.StoredPage(page));
      page = LoadLe32(pages.back().data() + kChainNextOffset);
    }
    return pages;
  }

  // Expects a value written with rounding unit 1, since the page counts come from its exact
  // length. A fatal failure here leaves only this helper, so a caller that must stop has to wrap
  // the call.
  void ExpectHolds(const std::vector<uint8_t>& value) {
    std::vector<uint8_t> read;
    ASSERT_EQ(Read(&read), kVaultOk);
    EXPECT_EQ(read, value);
    EXPECT_EQ(Count(), PagesFor(value.size()));
    EXPECT_EQ(UsedPages(), PagesFor(value.size()));
    EXPECT_EQ(first_ == 0, value.empty());
  }

  RecordingSink diagnostics_;  // outlives the vault that reports to it
  TxnVault vault_{kVaultPages, true};
  // Zero means there is no chain, which is how an empty value is held.
  uint32_t first_ = 0;
  // Set to 0xFF when a write changes first_. Tests that check it clear it first, so that an
  // earlier write's mark is not mistaken for a new one.
  uint8_t changed_ = 0;
};

TEST_F(PageChainModel, EachBoundaryLengthReadsBackInItsPageCount) {
  std::mt19937_64 random(7);
  // The lengths are written over one another, so each step also grows or shrinks the chain left by
  // the one before; the last step goes from 6 pages to none.
  for (size_t length : {size_t{1}, size_t{kPayload - 1}, size_t{kPayload}, size_t{kPayload + 1},
                        size_t{3 * kPayload}, size_t{5 * kPayload + 17}, size_t{0}}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> value = RandomBytes(random, length);
    ASSERT_EQ(Write(value), kVaultOk);
    ExpectHolds(value);
  }
}

TEST_F(PageChainModel, PagesHoldTheLayoutLinkedBothWays) {
  std::mt19937_64 random(11);
  std::vector<uint8_t> value = RandomBytes(random, 2 * kPayload + 5);
  ASSERT_EQ(Write(value), kVaultOk);
  std::vector<std::vector<uint8_t>> pages = StoredChain();
  ASSERT_EQ(pages.size(), 3u);
  // Each page must name the one before it, and the first must name the owner.
  uint32_t previous = kOwner;
  uint32_t number = first_;
  for (size_t i = 0; i < pages.size(); ++i) {
    const uint8_t* page = pages[i].data();
    EXPECT_EQ(page[kPageTypeOffset], kPageTypeLinkChain);
    EXPECT_EQ(LoadLe32(page + kChainPreviousOffset), previous);
    EXPECT_EQ(LoadLe16(page + kChainUsedOffset), i + 1 < pages.size() ? kPayload : 5u);
    previous = number;
    number = LoadLe32(page + kChainNextOffset);
  }
  EXPECT_EQ(number, 0u);
  // The tail of the last payload is zero.
  EXPECT_TRUE(std::all_of(pages[2].begin() + kChainPayloadOffset + 5, pages[2].end(),
                          [](uint8_t b) { return b == 0; }));
}

TEST_F(PageChainModel, LengthZeroFreesTheChainAndClearsTheReference) {
  std::mt19937_64 random(3);
  ASSERT_EQ(Write(RandomBytes(random, 4 * kPayload)), kVaultOk);
  // The write above created the chain and so changed the reference; clearing the mark leaves only
  // the next write's effect to be seen.
  changed_ = 0;
  ASSERT_EQ(Write({}), kVaultOk);
  EXPECT_EQ(first_, 0u);
  EXPECT_EQ(changed_, 0xFF);
  EXPECT_EQ(UsedPages(), 0u);
}

TEST_F(PageChainModel, ShorterValueFreesTheTailAndEndsTheLastPage) {
  std::mt19937_64 random(5);
  ASSERT_EQ(Write(RandomBytes(random, 4 * kPayload)), kVaultOk);
  uint32_t first = first_;
  changed_ = 0;
  std::vector<uint8_t> shorter = RandomBytes(random, kPayload);
  ASSERT_EQ(Write(shorter), kVaultOk);
  // Going from 4 pages to 1 keeps the first page, so the holder of the reference has nothing to
  // update.
  EXPECT_EQ(first_, first);
  EXPECT_EQ(changed_, 0);
  ExpectHolds(shorter);
  EXPECT_EQ(LoadLe32(StoredChain().at(0).data() + kChainNextOffset), 0u);
}

// The same value again changes no page, so its commit writes nothing.
class PageChainRounding : public PageChainModel, public testing::WithParamInterface<uint32_t> {};

TEST_P(PageChainRounding, TheSameValueTwiceWritesNoPageTheSecondTime) {
  uint32_t unit = GetParam();
  std::mt19937_64 random(unit);
  std::vector<uint8_t> value = RandomBytes(random, 2 * kPayload + 13);
  ASSERT_EQ(Write(value, unit), kVaultOk);
  size_t before = WritesAtStorage();
  ASSERT_EQ(Write(value, unit), kVaultOk);
  // Compared before StoredChain runs below, because its flush may write pages of its own.
  EXPECT_EQ(WritesAtStorage(), before);
  std::vector<uint8_t> padded = value;
  // Rounds the length up to a multiple of unit: 13 would become 14 for unit 2 and 16 for unit 8.
  // The added zeros count as part of the stored value, so they are read back and included in the
  // last page's used count.
  padded.resize((value.size() + unit - 1) / unit * unit, 0);
  std::vector<uint8_t> read;
  ASSERT_EQ(Read(&read), kVaultOk);
  EXPECT_EQ(read, padded);
  EXPECT_EQ(LoadLe16(StoredChain().at(2).data() + kChainUsedOffset), padded.size() - 2 * kPayload);
}

INSTANTIATE_TEST_SUITE_P(Units, PageChainRounding, testing::Values(1u, 2u, 8u));

TEST_F(PageChainModel, ChangingOneByteRewritesOnlyItsPage) {
  std::mt19937_64 random(13);
  std::vector<uint8_t> value = RandomBytes(random, 3 * kPayload);
  ASSERT_EQ(Write(value), kVaultOk);
  std::vector<std::vector<uint8_t>> before = StoredChain();
  // Offset kPayload + 4 lies in the second page, and XOR with a nonzero constant is sure to change
  // the byte.
  value[kPayload + 4] ^= 0x5A;
  ASSERT_EQ(Write(value), kVaultOk);
  std::vector<std::vector<uint8_t>> after = StoredChain();
  ASSERT_EQ(after.size(), 3u);
  // Whole pages are compared, including the bytes StoredContent blanks out, so even a lock taken
  // on an untouched page would show.
  EXPECT_EQ(after[0], before[0]);
  EXPECT_NE(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]);
  ExpectHolds(value);
}

TEST_F(PageChainModel, PerPageHookSeesEachPageAndWhetherItWasAppended) {
  std::mt19937_64 random(17);
  ASSERT_EQ(Write(RandomBytes(random, kPayload + 1)), kVaultOk);
  std::vector<std::tuple<uint32_t, uint8_t>> calls;
  // The lambda captures nothing and gets the vector through the context pointer instead.
  auto hook = [](void* context, Transaction*, PageDescriptor**, uint32_t index, uint8_t appended) {
    static_cast<std::vector<std::tuple<uint32_t, uint8_t>>*>(context)->emplace_back(index,
                                                                                    appended);
    return 0;
  };
  Transaction* transaction = Begin(vault_.manager());
  std::vector<uint8_t> longer = RandomBytes(random, 3 * kPayload);
  ASSERT_EQ(ChainWrite(transaction, kPageTypeLinkChain, kOwner, &first_, &changed_, longer, 1,
                       &calls, hook),
            kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);
  // The old value took 2 pages and the new one takes 3, so indexes 0 and 1 are reused and only
  // index 2 is reported as appended.
  std::vector<std::tuple<uint32_t, uint8_t>> expected = {{0, 0}, {1, 0}, {2, 0xFF}};
  EXPECT_EQ(calls, expected);
  ExpectHolds(longer);
}

TEST_F(PageChainModel, RandomRewritesFollowTheModel) {
  ModelRun run = ModelRunFromEnvironment(60);
  // The seed decides the run, so a failure message must carry it for the run to be repeated.
  SCOPED_TRACE(testing::Message() << "VAULT_TEST_SEED=" << run.seed);
  std::mt19937_64 random(run.seed);
  std::vector<uint8_t> model;
  for (uint64_t step = 0; step < run.iterations; ++step) {
    std::vector<uint8_t> value = model;
    switch (random() % 4) {
      case 0:
        value = RandomBytes(random, random() % (6 * kPayload));
        break;
      case 1:
        // Keeps the common prefix, so this cuts the tail or appends to unchanged data.
        value.resize(random() % (6 * kPayload), 0x33);
        break;
      case 2:
        // An empty model stays as it is, which makes this step a rewrite of nothing.
        if (!value.empty()) value[random() % value.size()] ^= 0x81;
        break;
      default:
        // Lands on 0, 1 or 2 full pages, or one byte past them, where the page count changes.
        value.resize(static_cast<size_t>(random() % 3) * kPayload + random() % 2);
        break;
    }
    bool commit = random() % 4 != 0;
    Transaction* transaction = Begin(vault_.manager());
    // The write works on a copy of the reference; after a rollback first_ must still name the old
    // chain.
    uint32_t first = first_;
    int result = ChainWrite(transaction, kPageTypeLinkChain, kOwner, &first, &changed_, value, 1,
                            nullptr, nullptr);
    ASSERT_EQ(result, kVaultOk);
    if (commit) {
      ASSERT_EQ(Commit(transaction), kVaultOk);
      first_ = first;
      model = value;
    } else {
      TxnRollback(transaction);
    }
    // Checked after rollbacks too, where the previous model must still be readable and no page may
    // stay allocated.
    ASSERT_NO_FATAL_FAILURE(ExpectHolds(model)) << "step " << step;
  }
}

// Each broken field is refused with its code and value; nothing changes.
TEST_F(PageChainModel, BrokenChainsAreReportedAndLeftUnchanged) {
  struct Case {
    const char* name;
    uint32_t page_index;
    uint32_t offset;
    uint32_t value;
    uint32_t width;
    uint16_t site;
    // Chooses the value the report must carry: the previous number the reader expected if true,
    // the number of the broken page if false.
    bool value_is_expected_previous;
  };
  // Each chain has 3 pages, the last holding 9 bytes. Inner pages must be full, so one byte less
  // is already an error in page 0, while the last page may be short and is broken only by a count
  // beyond the payload.
  const Case cases[] = {
      {"first page's owner", 0, kChainPreviousOffset, 77, 4, kDiagnosticSiteChainOwner, true},
      {"second page's previous", 1, kChainPreviousOffset, 77, 4, kDiagnosticSiteChainOwner, true},
      {"page type", 1, kPageTypeOffset, kPageTypeNameChain, 1, kDiagnosticSiteChainType, false},
      {"short inner page", 0, kChainUsedOffset, kPayload - 1, 2, kDiagnosticSiteChainUsedSize,
       false},
      {"used beyond the payload", 2, kChainUsedOffset, kPayload + 1, 2,
       kDiagnosticSiteChainUsedSize, false},
  };
  std::mt19937_64 random(19);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    first_ = 0;
    ASSERT_EQ(Write({}), kVaultOk);
    ASSERT_EQ(Write(RandomBytes(random, 2 * kPayload + 9)), kVaultOk);
    std::vector<std::vector<uint8_t>> chain = StoredChain();
    // Collected while the chain is intact; the numbers are needed later to predict the report and
    // to free the pages.
    std::vector<uint32_t> numbers{first_};
    for (size_t i = 0; i + 1 < chain.size(); ++i)
      numbers.push_back(LoadLe32(chain[i].data() + kChainNextOffset));
    ASSERT_EQ(numbers.size(), 3u);
    {
      Transaction* transaction = Begin(vault_.manager());
      PageDescriptor* page = nullptr;
      ASSERT_EQ(TxnGetPage(transaction, numbers[c.page_index], &page, 1), kVaultOk);
      ASSERT_EQ(TxnMakePageWritable(transaction, &page), kVaultOk);
      // Taken only after TxnMakePageWritable, which receives the address of page and may set it to
      // another descriptor.
      uint8_t* field = page->buffer + c.offset;
      if (c.width == 1) *field = static_cast<uint8_t>(c.value);
      if (c.width == 2) StoreLe16(field, static_cast<uint16_t>(c.value));
      if (c.width == 4) StoreLe32(field, c.value);
      ASSERT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
      ASSERT_EQ(Commit(transaction), kVaultOk);
    }
    std::vector<std::vector<uint8_t>> before = StoredContent();
    // A break in page 0 is reported with kOwner, one in page 1 with the number of page 0.
    uint32_t logged = c.page_index == 0 ? kOwner : numbers[c.page_index - 1];
    if (!c.value_is_expected_previous) logged = numbers[c.page_index];
    diagnostics_.Clear();
    std::vector<uint8_t> read;
    EXPECT_EQ(Read(&read), kVaultCorrupted);
    // Checked before the writes below, which may add reports of their own.
    EXPECT_EQ(diagnostics_.reports(),
              (std::vector<RecordedReport>{{kDiagnosticAreaPageChain, c.site, logged}}));
    // Both a longer value and an empty one must be refused: rewriting or freeing pages along a
    // chain that fails its checks could touch pages that belong to something else.
    EXPECT_EQ(Write(RandomBytes(random, 4 * kPayload)), kVaultCorrupted);
    EXPECT_EQ(Write({}), kVaultCorrupted);
    EXPECT_EQ(StoredContent(), before);
    // Let the next case start from an empty vault.
    Transaction* transaction = Begin(vault_.manager());
    // Frees the pages one by one by number, since an empty write refuses this chain.
    for (uint32_t number : numbers) {
      PageDescriptor* page = nullptr;
      ASSERT_EQ(TxnGetPage(transaction, number, &page, 1), kVaultOk);
      ASSERT_EQ(TxnFreePage(transaction, page), kVaultOk);
    }
    ASSERT_EQ(Commit(transaction), kVaultOk);
    first_ = 0;
  }
}

// A chain whose owner value names its own last page, linked back to the
// first: every previous field agrees, so only the loop itself can stop it.
TEST_F(PageChainModel, ALinkBackToTheFirstPageIsABrokenChain) {
  std::mt19937_64 random(23);
  ASSERT_EQ(Write(RandomBytes(random, 3 * kPayload)), kVaultOk);
  std::vector<std::vector<uint8_t>> chain = StoredChain();
  ASSERT_EQ(chain.size(), 3u);
  uint32_t last = LoadLe32(chain[1].data() + kChainNextOffset);
  Transaction* transaction = Begin(vault_.manager());
  // With pages A, B and C, A's previous becomes C and C's next becomes A. A walk with owner C
  // finds C, A and B as expected, then returns to A expecting C, which matches again.
  for (auto [page_number, offset, value] : {std::tuple{first_, kChainPreviousOffset, last},
                                            std::tuple{last, kChainNextOffset, first_}}) {
    PageDescriptor* page = nullptr;
    ASSERT_EQ(TxnGetPage(transaction, page_number, &page, 1), kVaultOk);
    ASSERT_EQ(TxnMakePageWritable(transaction, &page), kVaultOk);
    StoreLe32(page->buffer + offset, value);
    ASSERT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
  }
  ASSERT_EQ(Commit(transaction), kVaultOk);
  diagnostics_.Clear();
  transaction = Begin(vault_.manager());
  std::vector<uint8_t> read;
  uint32_t count = 0;
  // The owner passed is last, not kOwner, so that the first page's altered previous field is
  // accepted.
  EXPECT_EQ(ChainRead(transaction, kPageTypeLinkChain, last, first_, &read, 0), kVaultCorrupted);
  EXPECT_EQ(ChainCountPages(transaction, kPageTypeLinkChain, last, first_, &count),
            kVaultCorrupted);
  TxnRollback(transaction);
  RecordedReport loop{kDiagnosticAreaPageChain, kDiagnosticSiteChainOwner, last};
  // One report from the read and one from the count, each carrying last, the previous number
  // expected on coming back to the first page.
  EXPECT_EQ(diagnostics_.reports(), (std::vector<RecordedReport>{loop, loop}));
}

}  // namespace
}  // namespace corvenna
