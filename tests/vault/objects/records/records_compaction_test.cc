// Compaction over objects: record pages, the link chains and stand-in
// structures their reference records name, and the directory page that
// names each header page all move into lower free pages. Every reference
// (the next links, the reference records in pages that also hold a next
// link, the directory's) must follow, every parent field name its new
// parent, and every object read back as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "tests/support/model_seed.h"
#include "tests/vault/storage/transactions/harness_mount.h"
#include "tests/vault/support/structure_walker.h"
#include "vault/objects/object_records.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/compaction.h"

namespace corvenna {
namespace {

using txn_test::Begin;
using txn_test::Commit;
using txn_test::kPage;
using txn_test::MountedVault;

// A stand-in directory page: +32 u32 count, header page numbers from +36.
constexpr uint8_t kDirectoryType = 12;
constexpr uint32_t kCountOffset = 32;
constexpr uint32_t kEntriesOffset = 36;
// Bytes a chain page has left after its own header; the tests size values by it so that they are
// sure to spread over several pages.
constexpr uint32_t kPayload = kPage - kChainPayloadOffset;

// The stored count is clamped to the four-byte slots that fit behind offset 36, so a bad count
// cannot send the callbacks below past the end of the page buffer.
uint32_t EntryCount(const PageDescriptor* page) {
  return std::min<uint32_t>(LoadLe32(page->buffer + kCountOffset), (kPage - kEntriesOffset) / 4);
}
uint32_t Entry(const PageDescriptor* page, uint32_t index) {
  return LoadLe32(page->buffer + kEntriesOffset + 4 * index);
}

// No capacity is passed in, so the caller's two arrays must have room for EntryCount entries.
int DirectoryList(TransactionManager*, void*, PageDescriptor* page, uint32_t* pages, uint8_t* kinds,
                  uint32_t* count) {
  *count = EntryCount(page);
  for (uint32_t i = 0; i < *count; ++i) {
    pages[i] = Entry(page, i);
    kinds[i] = kPageTypeRecordChain;
  }
  return kVaultOk;
}
// An index past the last entry is not an error: it yields page 0 and kind 0 with kVaultOk.
int DirectoryGet(TransactionManager*, void*, PageDescriptor* page, uint32_t index,
                 uint32_t* page_number, uint8_t* kind) {
  bool inside = index < EntryCount(page);
  *page_number = inside ? Entry(page, index) : 0;
  *kind = inside ? kPageTypeRecordChain : 0;
  return kVaultOk;
}
// The position handed back is the plain entry index, the same numbering DirectoryReplace takes, so
// the two must change together. Any kind other than a record chain ends the loop before its first
// pass and reports nothing found.
int DirectoryFind(TransactionManager*, void*, PageDescriptor* page, uint32_t page_number,
                  uint8_t kind, uint8_t* found, uint16_t* position) {
  *found = 0;
  for (uint32_t i = 0; i < EntryCount(page) && kind == kPageTypeRecordChain; ++i) {
    if (Entry(page, i) != page_number) continue;
    *found = 1;
    *position = static_cast<uint16_t>(i);
  }
  return kVaultOk;
}
// The slot must still hold old_page, or the page is left untouched and kVaultCorrupted comes back.
// Position 2, for instance, rewrites the four bytes at 36 + 4 * 2 = 44.
int DirectoryReplace(TransactionManager*, void*, PageDescriptor* page, uint16_t position,
                     uint32_t old_page, uint32_t new_page) {
  if (position >= EntryCount(page) || Entry(page, position) != old_page) return kVaultCorrupted;
  StoreLe32(page->buffer + kEntriesOffset + 4 * position, new_page);
  return kVaultOk;
}
// The initializers are positional, so each callback has to stay in its slot; the operations this
// page type does not offer are null.
const PageTypeDescriptor kDirectoryDescriptor = {nullptr,          nullptr,
                                                 nullptr,          nullptr,
                                                 DirectoryList,    DirectoryGet,
                                                 nullptr,          nullptr,
                                                 nullptr,          DirectoryFind,
                                                 DirectoryReplace, nullptr,
                                                 /*flags=*/2,      /*group=*/kDirectoryType,
                                                 {0, 0, 0, 0}};

// Reads the raw page bytes instead of going through DirectoryList, so the walk does not depend on
// the callbacks that compaction itself uses.
walker::Problems DecodeDirectory(const walker::DecodedPage& page,
                                 std::vector<walker::WalkedReference>* references) {
  uint32_t count = LoadLe32(page.bytes.data() + kCountOffset);
  for (uint32_t i = 0; i < count; ++i)
    references->push_back({LoadLe32(page.bytes.data() + kEntriesOffset + 4 * i), 2});
  return {};
}

using Records = std::map<uint16_t, std::vector<uint8_t>>;

// The expected state of one object. Reference records are kept as the four little-endian bytes of
// a page number, so this model has to be updated whenever those pages move.
struct Object {
  ObjectNode node{};
  Records records;
  std::vector<uint8_t> link;  // the value of the chain 0xF103 names
};

// Filled by the hook during compaction, then used to translate the page numbers in the model and
// to check that enough pages of each type moved.
struct Moves {
  std::map<uint32_t, uint32_t> to;  // old place -> new place
  std::map<uint8_t, int> by_type;
  // Static because the manager takes a plain function and a context pointer; the context must be
  // the Moves instance registered with it.
  static void Hook(void* context, uint8_t type, uint32_t old_page, uint32_t new_page) {
    auto* self = static_cast<Moves*>(context);
    self->to[old_page] = new_page;
    ++self->by_type[type];
  }
};

// Builds objects through real transactions while keeping a model of each in objects_.
// ExpectObjectsAsBuilt then compares the vault with that model by two routes: reading records and
// link chains back, and walking the page structure from the directory.
class ObjectRecordsCompaction : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(ObjectPageTypesRegister(vault_.page_types()), kVaultOk);
    ASSERT_EQ(PageTypeRegister(vault_.page_types(), kDirectoryType, &kDirectoryDescriptor, nullptr),
              kVaultOk);
    // The directory type has to be registered first, since this already creates a page of that
    // type.
    directory_ = NewPage(kDirectoryType, 0);
    TxnManagerSetMovedPageHook(vault_.manager(), &moves_, Moves::Hook);
  }

  // Runs one step in a transaction of its own. A failing step is rolled back and its code
  // returned; otherwise the commit's result is returned, so callers see failures of either.
  int Run(const std::function<int(Transaction*)>& step) {
    Transaction* transaction = Begin(vault_.manager());
    int result = step(transaction);
    if (result != kVaultOk) {
      TxnRollback(transaction);
      return result;
    }
    return Commit(transaction);
  }

  // Uses EXPECT because gtest's ASSERT macros need a void function; if the page cannot be created,
  // the failure is recorded and 0 is returned.
  uint32_t NewPage(uint8_t type, uint32_t parent) {
    uint32_t number = 0;
    EXPECT_EQ(Run([&](Transaction* t) {
                PageDescriptor* page = nullptr;
                int result = TxnCreatePage(t, 0, &page, type, kLockCreated);
                if (result != kVaultOk) return result;
                number = page->PageNumber();
                StoreLe32(page->buffer + kPageParentOffset, parent);
                return TxnMarkPageChanged(t, page, 1);
              }),
              kVaultOk);
    return number;
  }

  int FreePage(uint32_t number) {
    return Run([&](Transaction* t) {
      PageDescriptor* page = nullptr;
      int result = TxnGetPage(t, number, &page, 1);
      return result == kVaultOk ? TxnFreePage(t, page) : result;
    });
  }

  // A header page named by the directory.
  void NewObject(Object* object) {
    // The header and its directory entry are written in one transaction, so a failure on either
    // side rolls back both.
    ASSERT_EQ(Run([&](Transaction* t) -> int {
                PageDescriptor* header = nullptr;
                int result = TxnCreatePage(t, 0, &header, kPageTypeRecordChain, kLockCreated);
                if (result != kVaultOk) return result;
                object->node.item.key = header->PageNumber();
                // The parent field is the way back from the directory entry stored below;
                // compaction has to keep both directions in step.
                StoreLe32(header->buffer + kPageParentOffset, directory_);
                // Marks the new header page as one in which no record begins, as the object is
                // still empty.
                StoreLe16(header->buffer + kRecordFirstOffset, kRecordNoneBegins);
                result = TxnMarkPageChanged(t, header, 1);
                PageDescriptor* directory = nullptr;
                if (result == kVaultOk) result = TxnGetPage(t, directory_, &directory, 1);
                // The page pointer is passed by address, so the writes below must use whatever it
                // holds after this call.
                if (result == kVaultOk) result = ChainChangePage(t, &directory);
                if (result != kVaultOk) return result;
                uint32_t count = LoadLe32(directory->buffer + kCountOffset);
                // Appends behind the last entry: with a count of 3 the new number goes to 36 + 12
                // = 48 and the count becomes 4.
                StoreLe32(directory->buffer + kEntriesOffset + 4 * count, object->node.Key());
                StoreLe32(directory->buffer + kCountOffset, count + 1);
                TxnReleasePage(t, directory, kVaultOk);
                return kVaultOk;
              }),
              kVaultOk);
  }

  void Set(Object* object, uint16_t type, std::vector<uint8_t> data) {
    ASSERT_EQ(Run([&](Transaction* t) { return ObjectSetRecord(&object->node, t, type, data, 0); }),
              kVaultOk);
    // Reached only if the commit succeeded, so the model never gets ahead of the vault. The data
    // is moved only now because the step above still needed it.
    object->records[type] = std::move(data);
  }

  void SetReference(Object* object, uint16_t type, uint32_t page) {
    ASSERT_EQ(
        Run([&](Transaction* t) { return ObjectSetReferenceRecord(&object->node, t, type, page); }),
        kVaultOk);
    // Stored in the byte form ReadBack returns, so reference records compare like any others.
    object->records[type] = std::vector<uint8_t>(4);
    StoreLe32(object->records[type].data(), page);
  }

  // A link chain of about two and a half pages, owned by the header page
  // until its reference record names it.
  uint32_t NewLinkChain(Object* object, std::mt19937_64& random) {
    // Two and a half payloads need three pages, which gives the chain next links that compaction
    // must rewrite.
    object->link.resize(2 * kPayload + kPayload / 2);
    // Random bytes make lost, repeated or swapped pages show up when the value is compared.
    for (uint8_t& b : object->link) b = static_cast<uint8_t>(random());
    uint32_t first = 0;
    uint8_t changed = 0;
    EXPECT_EQ(Run([&](Transaction* t) {
                return ChainWrite(t, kPageTypeLinkChain, object->node.Key(), &first, &changed,
                                  object->link, 1, nullptr, nullptr);
              }),
              kVaultOk);
    return first;
  }

  // What the object holds now, and the page of its link chain's reference.
  Records ReadBack(Object* object, uint32_t* link_owner) {
    struct Context {
      Records records;
      uint32_t link_owner = 0;
    } context;
    // The lambda captures nothing so that it can serve as a plain callback; its results travel
    // through the context pointer. The page it is given for the link chain record becomes the
    // owner needed to read that chain.
    auto hook = [](Transaction*, void* c, uint32_t page, uint16_t type, uint32_t size,
                   const uint8_t* data, bool*) {
      auto* self = static_cast<Context*>(c);
      self->records[type].assign(data, data + size);
      if (type == kRecordLinkChain) self->link_owner = page;
      return 0;
    };
    EXPECT_EQ(Run([&](Transaction* t) {
                return RecordIterate(&object->node, t, 1, 0, 0xFFFF, &context, hook);
              }),
              kVaultOk);
    *link_owner = context.link_owner;
    return context.records;
  }

  std::vector<uint8_t> ReadLink(uint32_t owner, uint32_t first) {
    std::vector<uint8_t> value;
    EXPECT_EQ(Run([&](Transaction* t) {
                return ChainRead(t, kPageTypeLinkChain, owner, first, &value, 0);
              }),
              kVaultOk);
    return value;
  }

  // Starts at the directory with parent 0, the value SetUp gave it. Problems from the walk and
  // from the comparison with the vault are joined, so an empty list means both agreed.
  walker::Problems Walk() {
    walker::StructureWalker structure(kPage, walker::ReaderOf(vault_.manager()));
    walker::SetRecordDecoders(&structure);
    structure.SetDecoder(kDirectoryType, DecodeDirectory);
    structure.SetDecoder(3, walker::DecodeNoReferences);
    structure.SetDecoder(8, walker::DecodeNoReferences);
    walker::Problems problems = structure.Walk({{directory_, kDirectoryType, 0}});
    for (std::string& problem : walker::CompareWithVault(structure, vault_))
      problems.push_back(problem);
    return problems;
  }

  // Node keys and the page numbers in the model must be current before this is called. Every
  // object needs a link chain record, since the lookup with at() throws without one.
  void ExpectObjectsAsBuilt() {
    for (Object& object : objects_) {
      SCOPED_TRACE(testing::Message() << "object at " << object.node.Key());
      uint32_t link_owner = 0;
      EXPECT_EQ(ReadBack(&object, &link_owner), object.records);
      uint32_t link = LoadLe32(object.records.at(kRecordLinkChain).data());
      EXPECT_EQ(ReadLink(link_owner, link), object.link);
    }
    EXPECT_EQ(Walk(), walker::Problems{});
  }

  MountedVault vault_;
  // The test never translates this number through moves_, so it relies on the directory staying in
  // place; it is created before the fillers and the objects.
  uint32_t directory_ = 0;
  std::vector<Object> objects_;
  Moves moves_;
};

// Fillers below the objects leave holes once freed; the objects' pages
// above them move down. Each object's references sit in a page after the
// header page, behind its next link, so a find that numbered only the
// reference records would have the wrong one replaced.
TEST_F(ObjectRecordsCompaction, EveryReferenceFollowsItsMovedPage) {
  // The seed picks the record sizes; the shape is fixed.
  ModelRun run = ModelRunFromEnvironment(1);
  SCOPED_TRACE(testing::Message() << "VAULT_TEST_SEED=" << run.seed);
  std::mt19937_64 random(run.seed);
  std::vector<uint32_t> fillers;
  for (int i = 0; i < 40; ++i) fillers.push_back(NewPage(txn_test::kTreeType, 0));
  // Sized once before any object is built, so the references and pointers to elements stay valid.
  objects_.resize(4);
  for (Object& object : objects_) {
    ASSERT_NO_FATAL_FAILURE(NewObject(&object));
    ASSERT_NO_FATAL_FAILURE(Set(&object, kRecordInfo, std::vector<uint8_t>(76, 0x11)));
    ASSERT_NO_FATAL_FAILURE(Set(&object, kRecordDataStream, std::vector<uint8_t>(28, 0x22)));
    // Between kPayload and kPayload + 399 bytes, so this record alone fills at least a page's
    // worth and the chain must run beyond the header page.
    std::vector<uint8_t> inline_data(kPayload + random() % 400);
    for (uint8_t& b : inline_data) b = static_cast<uint8_t>(random());
    ASSERT_NO_FATAL_FAILURE(Set(&object, kRecordInlineData, inline_data));
    uint32_t link = NewLinkChain(&object, random);
    ASSERT_NO_FATAL_FAILURE(SetReference(&object, kRecordLinkChain, link));
    ASSERT_NO_FATAL_FAILURE(
        SetReference(&object, kRecordDirectoryIndex, NewPage(3, object.node.Key())));
    ASSERT_NO_FATAL_FAILURE(SetReference(&object, kRecordBlockMap, NewPage(8, object.node.Key())));
    for (uint16_t tag = 0xD000; tag < 0xD004; ++tag)
      ASSERT_NO_FATAL_FAILURE(Set(&object, tag, std::vector<uint8_t>(random() % 700, 0x33)));
  }
  // Freed only after the objects exist; earlier, the objects' pages could have taken these holes
  // and left compaction little to move.
  for (uint32_t filler : fillers) ASSERT_EQ(FreePage(filler), kVaultOk);
  // A check before compaction separates mistakes in building the objects from damage done by the
  // moves.
  ASSERT_NO_FATAL_FAILURE(ExpectObjectsAsBuilt());
  // A small cache splits the run into several batches.
  ASSERT_EQ(PageCacheSetCapacity(vault_.manager()->cache, 12), kVaultOk);
  uint32_t size_before = vault_.PageCount();
  uint32_t moved = 0;
  uint32_t pages_left = 99;
  ASSERT_EQ(TxnManagerCompactOnRequest(vault_.manager(), kCompactRecountFirst, &moved, &pages_left,
                                       nullptr, nullptr),
            kVaultOk);
  std::printf("moved %u pages, %u -> %u pages (%d record, %d chain)\n", moved, size_before,
              vault_.PageCount(), moves_.by_type[kPageTypeRecordChain],
              moves_.by_type[kPageTypeLinkChain]);
  EXPECT_LT(vault_.PageCount(), size_before);
  // These minimums keep the test from passing without exercising the moves. They are totals over
  // all objects: four objects ask for at least four record page moves, not one from each.
  EXPECT_GE(moves_.by_type[kPageTypeRecordChain], static_cast<int>(objects_.size()));
  EXPECT_GE(moves_.by_type[kPageTypeLinkChain], 2);
  EXPECT_GE(moves_.by_type[3] + moves_.by_type[8], 1);
  // Brings the model to the new places: if page 60 moved to 12, a key or reference of 60 becomes
  // 12, and numbers absent from the map stay. Testing with count first keeps operator[] from
  // inserting a zero entry.
  for (Object& object : objects_) {
    if (moves_.to.count(object.node.Key()) != 0)
      object.node.item.key = moves_.to[object.node.Key()];
    // Only these three records hold page numbers; all others must read back byte for byte
    // unchanged.
    for (uint16_t type : {kRecordLinkChain, kRecordDirectoryIndex, kRecordBlockMap}) {
      uint32_t page = LoadLe32(object.records[type].data());
      if (moves_.to.count(page) != 0) StoreLe32(object.records[type].data(), moves_.to[page]);
    }
  }
  ASSERT_NO_FATAL_FAILURE(ExpectObjectsAsBuilt());
  // The moved objects take further changes.
  for (Object& object : objects_) {
    // Covers both directions: the inline data shrinks from over a page to 10 bytes, while tag
    // 0xD000 grows to 900 from at most 699.
    ASSERT_NO_FATAL_FAILURE(Set(&object, kRecordInlineData, std::vector<uint8_t>(10, 0x44)));
    ASSERT_NO_FATAL_FAILURE(Set(&object, 0xD000, std::vector<uint8_t>(900, 0x55)));
  }
  ASSERT_NO_FATAL_FAILURE(ExpectObjectsAsBuilt());
}

}  // namespace
}  // namespace corvenna
