// The structure walker on hand-made node pages: a sound tree reads clean,
// and each kind of damage it exists to catch is named.
#include "tests/vault/support/structure_walker.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/vault/storage/transactions/txn_harness.h"
#include "vault/storage/byte_order.h"

namespace corvenna {
namespace {

using txn_test::kPage;
using walker::Problems;
using walker::StructureWalker;

constexpr uint16_t kEntrySize = 137;  // n = 7 at 1024 bytes
// The first entry, after n + 1 = 8 child slots. It must change together with kEntrySize, which
// determines n.
constexpr uint32_t kEntriesAt = 32 + 8 * 4;

// Builds a root with two leaves and one record page, then checks it with a new walker on each
// Walk, so reached pages do not carry over between calls.
class StructureWalkerTest : public testing::Test {
 protected:
  void SetUp() override { Build(); }

  // A fresh vault holding the sound tree.
  void Build() {
    vault_ = std::make_unique<txn_test::TxnVault>(64, false);
    vault_->Open();
    // A fatal assertion inside Open returns only from Open, so Build has to check for it before
    // using the vault.
    ASSERT_FALSE(HasFatalFailure());
    record_ = NewPage(2);
    left_ = NewPage(3);
    right_ = NewPage(3);
    root_ = NewPage(3);
    // root: level 1, one entry naming the record page, children left and right.
    Edit(root_, [&](uint8_t* page) {
      // Level 1 with one entry uses child slots 0 and 1, at +32 and +36.
      StoreLe16(page + 24, 1);
      StoreLe16(page + 28, 1);
      StoreLe32(page + 32, left_);
      StoreLe32(page + 36, right_);
      StoreLe32(page + kEntriesAt, record_);
    });
    // The two entries in each leaf keep record and chain 0, so they count as used but refer to
    // nothing.
    for (uint32_t leaf : {left_, right_}) {
      Edit(leaf, [&](uint8_t* page) {
        StoreLe32(page + 12, root_);
        StoreLe16(page + 28, 2);
      });
    }
    Edit(record_, [&](uint8_t* page) { StoreLe32(page + 12, root_); });
  }

  // Uses EXPECT because ASSERT cannot return from a function with a result; 0 stands for a failed
  // creation. Nodes get their entry size here, since the decoder rejects one below 8.
  uint32_t NewPage(uint8_t type) {
    Transaction* transaction = txn_test::Begin(vault_->manager());
    PageDescriptor* page = nullptr;
    EXPECT_EQ(TxnCreatePage(transaction, 0, &page, type, kLockCreated), kVaultOk);
    if (page == nullptr) return 0;
    uint32_t number = page->PageNumber();
    if (type == 3) StoreLe16(page->buffer + 26, kEntrySize);
    EXPECT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
    EXPECT_EQ(txn_test::Commit(transaction), kVaultOk);
    return number;
  }

  // Commits before it returns, because the walker reads outside any transaction. The page pointer
  // is passed by address to be made writable, so the buffer is taken from it only afterwards.
  void Edit(uint32_t number, const std::function<void(uint8_t*)>& change) {
    Transaction* transaction = txn_test::Begin(vault_->manager());
    PageDescriptor* page = nullptr;
    ASSERT_EQ(TxnGetPage(transaction, number, &page, 1), kVaultOk);
    ASSERT_EQ(TxnMakePageWritable(transaction, &page), kVaultOk);
    change(page->buffer);
    ASSERT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
    ASSERT_EQ(txn_test::Commit(transaction), kVaultOk);
  }

  Problems Walk() {
    StructureWalker walker(kPage, walker::ReaderOf(vault_->manager()));
    walker.SetDecoder(3, walker::DecodeBTreeNode);
    // The record page is given no record content, so it is used only as the target of a reference.
    walker.SetDecoder(2, walker::DecodeNoReferences);
    Problems problems = walker.Walk({{root_, 3, 0}});
    for (std::string& problem : walker::CompareWithVault(walker, *vault_)) {
      problems.push_back(problem);
    }
    return problems;
  }

  std::string At(uint32_t page, const std::string& text) {
    return "page " + std::to_string(page) + ": " + text;
  }

  std::unique_ptr<txn_test::TxnVault> vault_;
  uint32_t record_ = 0, left_ = 0, right_ = 0, root_ = 0;
};

TEST_F(StructureWalkerTest, ASoundTreeIsClean) {
  EXPECT_EQ(Walk(), Problems{});
}

TEST_F(StructureWalkerTest, EachDamageIsNamed) {
  // The damage returns its page number because the numbers are known only after Build. The problem
  // is the start of the expected text.
  struct Case {
    const char* what;
    std::function<uint32_t()> damage;  // returns the page named
    std::string problem;
  } cases[] = {
      {"parent",
       [this] {
         Edit(right_, [](uint8_t* p) { StoreLe32(p + 12, 50); });
         return right_;
       },
       "parent field 50, referenced from "},
      {"type",
       [this] {
         // The kind is checked before a decoder is looked up, so type 4 needs none here.
         Edit(record_, [](uint8_t* p) { p[8] = 4; });
         return record_;
       },
       "type 4 where kind 2 was referenced"},
      {"level",
       [this] {
         // This also puts the leaf's empty child slots in use, so further problems appear beside
         // the expected one.
         Edit(left_, [](uint8_t* p) { StoreLe16(p + 24, 1); });
         return left_;
       },
       "level 1, expected 0"},
      {"count",
       [this] {
         Edit(left_, [](uint8_t* p) { StoreLe16(p + 28, 8); });
         return left_;
       },
       "count 8 above 7"},
      {"stray child",
       [this] {
         // +40 is child slot 2, and a leaf may use no slot.
         Edit(left_, [](uint8_t* p) { StoreLe32(p + 40, 9); });
         return left_;
       },
       "unused child slot 2 holds 9"},
      {"twice",
       [this] {
         // The right leaf loses its only reference, so it is reported as a leak as well.
         Edit(root_, [this](uint8_t* p) { StoreLe32(p + 36, left_); });
         return left_;
       },
       "reached twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a sound tree; the damage must come after this and before Walk.
    Build();
    uint32_t page = c.damage();
    Problems problems = Walk();
    bool named = false;
    for (const std::string& problem : problems) {
      // A match at position 0 means the problem starts with the text; other problems are allowed.
      named = named || problem.rfind(At(page, c.problem), 0) == 0;
    }
    EXPECT_TRUE(named) << testing::PrintToString(problems);
  }
}

TEST_F(StructureWalkerTest, LeakedAndFreedPagesShowAgainstTheAllocator) {
  uint32_t stray = NewPage(3);
  Edit(root_, [&](uint8_t* p) { StoreLe32(p + kEntriesAt, 0); });
  Problems problems = Walk();
  // Compares the whole list, so the order counts: record_ is expected before stray, by ascending
  // page number.
  EXPECT_EQ(problems, (Problems{At(record_, "used but reached from no root (leak)"),
                                At(stray, "used but reached from no root (leak)")}));
  // The record page freed while the entry still names it.
  Edit(root_, [&](uint8_t* p) { StoreLe32(p + kEntriesAt, record_); });
  Transaction* transaction = txn_test::Begin(vault_->manager());
  PageDescriptor* page = nullptr;
  ASSERT_EQ(TxnGetPage(transaction, record_, &page, 1), kVaultOk);
  ASSERT_EQ(TxnFreePage(transaction, page), kVaultOk);
  ASSERT_EQ(txn_test::Commit(transaction), kVaultOk);
  problems = Walk();
  // Searches for one problem, since stray is still leaked and the list holds more.
  EXPECT_NE(std::find(problems.begin(), problems.end(),
                      At(record_, "reached but not committed in the allocator")),
            problems.end())
      << testing::PrintToString(problems);
}

}  // namespace
}  // namespace corvenna
