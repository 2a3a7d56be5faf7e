// Object records against a std::map model: what each type reads back, the
// order and padding of the stored sequence, the pages' used counts and
// first-record offsets, and that every referenced structure's parent field
// follows its record from page to page.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "tests/support/model_seed.h"
#include "tests/vault/objects/records/records_fixture.h"
#include "vault/objects/object_records.h"

namespace corvenna {
namespace {

using records_test::kPayload;
using records_test::RecordsFixture;
using records_test::StoredChain;

using Model = std::map<uint16_t, std::vector<uint8_t>>;

// Compares the stored records of an object with a map from record type to data bytes. Set, Delete
// and Get each wrap one call in a transaction; ExpectMatches decodes the stored chain through
// CheckStoredLayout into Parsed entries and compares types and data with the map. Offsets in those
// entries count through the payloads of all pages joined together, so CheckPages and
// CheckReferences find a record's page by dividing by kPayload. Other tests call the page
// descriptor's methods on the header page directly, or write damage into stored pages and expect
// it to be refused or named.
struct Parsed {
  uint32_t offset;
  uint16_t size;
  uint16_t type;
};

class ObjectRecordsModel : public RecordsFixture {
 protected:
  // Passes 0 as the touch argument, so the call does not raise the object's change time. With
  // commit false the transaction is rolled back and the stored records must stay as they were.
  int Set(uint16_t type, const std::vector<uint8_t>& data, bool commit = true) {
    return Run([&](Transaction* t) { return ObjectSetRecord(&node_, t, type, data, 0); }, commit);
  }
  int Delete(uint16_t type, int code_when_missing = kVaultTagNotFound) {
    return Run(
        [&](Transaction* t) { return ObjectDeleteRecord(&node_, t, type, 0, code_when_missing); });
  }
  // Reads in a rolled-back transaction. A missing record is no error: found tells it apart from a
  // record with no data, since both give an empty vector.
  std::vector<uint8_t> Get(uint16_t type, bool* found) {
    std::vector<uint8_t> data;
    EXPECT_EQ(
        Run([&](Transaction* t) { return ObjectReadRecordAlloc(&node_, t, type, found, &data); },
            false),
        kVaultOk);
    return data;
  }

  // Decodes the stored chain and checks every layout rule on it.
  std::vector<Parsed> CheckStoredLayout() {
    StoredChain chain = Stored();
    std::vector<Parsed> records;
    const std::vector<uint8_t>& bytes = chain.sequence;
    for (uint32_t offset = 0; offset < bytes.size();) {
      EXPECT_LE(offset + 4, bytes.size());
      // EXPECT only records the failure, so this break is what keeps the two loads below inside
      // the sequence.
      if (offset + 4 > bytes.size()) break;
      Parsed record{offset, LoadLe16(&bytes[offset]), LoadLe16(&bytes[offset + 2])};
      // The size field holds the unrounded size with the 4-byte head, while the next record starts
      // at the next multiple of 8. A record of 1501 bytes takes 1504, and its last 3 bytes must be
      // zero.
      uint32_t rounded = (record.size + 7u) & ~7u;
      EXPECT_GE(record.size, 4u);
      EXPECT_LE(offset + rounded, bytes.size());
      // A size of 0 would round to 0 and the loop would never advance; a size past the end would
      // read outside the sequence.
      if (record.size < 4 || offset + rounded > bytes.size()) break;
      for (uint32_t i = record.size; i < rounded; ++i) EXPECT_EQ(bytes[offset + i], 0) << "pad";
      records.push_back(record);
      offset += rounded;
    }
    // Types from 0xF000 up must all come before the lower ones. Checking neighbours is enough,
    // since a wrong order somewhere means one low type directly followed by a high one.
    for (size_t i = 1; i < records.size(); ++i)
      EXPECT_FALSE(records[i - 1].type < 0xF000 && records[i].type >= 0xF000) << "order";
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i].type == kRecordInfo) {
        EXPECT_EQ(records[i].offset, 0u);
      }
    CheckPages(chain, records);
    CheckReferences(chain, records);
    return records;
  }

  // Expects the records in sequence order, as the decoder above produces them, and checks what
  // each page says about itself against them.
  void CheckPages(const StoredChain& chain, const std::vector<Parsed>& records) {
    for (size_t p = 0; p < chain.pages.size(); ++p) {
      const uint8_t* page = chain.page_bytes[p].data();
      bool last = p + 1 == chain.pages.size();
      uint32_t used = LoadLe16(page + kChainUsedOffset);
      // Only the last page may be partly filled. An offset in the sequence can be turned into a
      // page and a place on it by plain division only because of this.
      if (!last) {
        EXPECT_EQ(used, kPayload);
      }
      // An empty page is allowed only as the header page of an object without records; an empty
      // page further on should have been freed.
      if (last && p > 0) {
        EXPECT_GT(used, 0u);
      }
      // Stays in force for a page that lies wholly inside a record begun earlier, where no record
      // starts.
      uint16_t first = kRecordNoneBegins;
      for (const Parsed& record : records) {
        // The first match in sequence order is the first record that begins on this page. With a
        // payload of 992, a record at 1096 falls on page 1 at offset 104, which is what the page's
        // field must say.
        if (record.offset / kPayload == p) {
          first = static_cast<uint16_t>(record.offset % kPayload);
          break;
        }
      }
      EXPECT_EQ(LoadLe16(page + kRecordFirstOffset), first) << "page " << p;
      // The bytes after the used part must be zero. Limiting used to the payload size keeps the
      // range valid when a wrong count is stored, which then shows as a failure of the other
      // checks.
      EXPECT_TRUE(std::all_of(page + kChainPayloadOffset + std::min(used, kPayload),
                              page + txn_test::kPage, [](uint8_t b) { return b == 0; }))
          << "tail of page " << p;
      EXPECT_EQ(LoadLe32(page + kChainPreviousOffset),
                p == 0 ? records_test::kHeaderOwner : chain.pages[p - 1]);
    }
  }

  void CheckReferences(const StoredChain& chain, const std::vector<Parsed>& records) {
    for (const Parsed& record : records) {
      if (record.type < kRecordFirstReference || record.type > kRecordLastReference) continue;
      // The page number is the record's data, right after the 4-byte head. Such a record is 8
      // bytes long and starts at a multiple of 8, as does the payload's end, so it never spans two
      // pages.
      uint32_t child = LoadLe32(&chain.sequence[record.offset + 4]);
      // The parent to expect is the page that holds the record, not the header page of the object,
      // so a record that moves must take its structure's parent field along.
      uint32_t holder = chain.pages[record.offset / kPayload];
      EXPECT_EQ(LoadLe32(ReadPage(child).data() + kPageParentOffset), holder)
          << "reference " << std::hex << record.type;
    }
  }

  void ExpectMatches(const Model& model) {
    std::vector<Parsed> records = CheckStoredLayout();
    std::set<uint16_t> stored;
    for (const Parsed& record : records) stored.insert(record.type);
    std::set<uint16_t> expected;
    for (const auto& [type, data] : model) expected.insert(type);
    EXPECT_EQ(stored, expected);
    for (const auto& [type, data] : model) {
      bool found = false;
      // Reads through the record function as well, so the data is checked on a path separate from
      // the decoding above.
      EXPECT_EQ(Get(type, &found), data) << std::hex << type;
      EXPECT_TRUE(found);
    }
  }
};

std::vector<uint8_t> Bytes(std::mt19937_64& random, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST_F(ObjectRecordsModel, RandomSetResizeAndDeleteFollowTheMap) {
  ModelRun run = ModelRunFromEnvironment(3000);
  // Puts the seed into each failure message, so a failing sequence can be run again with the same
  // values.
  SCOPED_TRACE(testing::Message() << "VAULT_TEST_SEED=" << run.seed);
  std::mt19937_64 random(run.seed);
  const uint16_t types[] = {kRecordInfo,
                            kRecordDataStream,
                            kRecordEncryption,
                            kRecordInlineData,
                            kRecordCompression,
                            0xD000,
                            0xD001,
                            0xD3FF,
                            0xD400,
                            0xD7FF};
  const uint16_t references[] = {kRecordDirectoryIndex, kRecordBlockMap, kRecordLinkChain};
  std::map<uint16_t, uint32_t> structures;  // reference type -> its structure's page
  // Each reference type gets one structure page for the whole run. Deleting a reference record
  // leaves the page allocated, so it can be referenced again later.
  for (uint16_t type : references) structures[type] = NewStructurePage(StructureTypeFor(type));
  Model model;
  for (uint64_t step = 0; step < run.iterations; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    // About one step in five is rolled back.
    bool commit = random() % 5 != 0;
    uint32_t action = random() % 10;
    // Each action changes this copy. It becomes the model only if the step is committed, so after
    // a rollback the stored records are compared with the old state.
    Model next = model;
    int result = kVaultOk;
    // Actions 0 to 4 set a record, 5 and 6 resize one, 7 sets a reference, 8 and 9 delete. With an
    // empty model, 5 and 6 set a reference instead and 8 and 9 do nothing.
    if (action < 5) {
      uint16_t type = types[random() % std::size(types)];
      uint32_t roll = random() % 50;
      // One set in fifty uses the largest allowed data and two use up to 3999 bytes; the rest stay
      // under 200, so that many records share a page and their boundaries move often.
      size_t length = roll == 0 ? kRecordMaximumData : roll < 3 ? random() % 4000 : random() % 200;
      // Keeps the chain from growing without limit once most types are present.
      if (model.size() > 8 && length > 1000) length = 100;
      next[type] = Bytes(random, length);
      // Deleting 0xF003 or 0xF201 clears attributes 16 or 8, which the map
      // does not follow: keep them clear.
      if (type == kRecordInfo && length > 4) next[type][4] &= ~0x18;
      result = Set(type, next[type], commit);
    } else if (action < 7 && !model.empty()) {
      auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
      if (structures.count(it->first) != 0) continue;  // a reference keeps its page number
      uint32_t length = static_cast<uint32_t>(random() % 300);
      // States the rule for a resize: shrinking cuts the end off, and growing appends zeros.
      next[it->first].resize(length, 0);
      uint16_t type = it->first;
      result =
          Run([&](Transaction* t) { return ObjectResizeRecord(&node_, t, type, length); }, commit);
    } else if (action < 8) {
      uint16_t type = references[random() % std::size(references)];
      std::vector<uint8_t> data(4);
      StoreLe32(data.data(), structures[type]);
      // A record that already names the structure is left as it is.
      if (next.count(type) == 0 || next[type].size() < 4 ||
          LoadLe32(next[type].data()) != structures[type])
        next[type] = data;
      result = Run(
          [&](Transaction* t) {
            return ObjectSetReferenceRecord(&node_, t, type, structures[type]);
          },
          commit);
    } else if (!model.empty()) {
      auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
      uint16_t type = it->first;
      next.erase(type);
      result =
          Run([&](Transaction* t) { return ObjectDeleteRecord(&node_, t, type, 0, -27); }, commit);
    }
    ASSERT_EQ(result, kVaultOk);
    if (commit) model = next;
    ASSERT_NO_FATAL_FAILURE(ExpectMatches(model));
    // The chain holds no page more than its sequence needs, and no page
    // of a rolled-back step stays allocated.
    size_t sequence = Stored().sequence.size();
    // The sequence length divided by the payload, rounded up, but at least 1, because the header
    // page stays even with no records. For a payload of 992, 992 bytes need one page and 1000 need
    // two.
    size_t pages = std::max<size_t>(1, (sequence + kPayload - 1) / kPayload);
    EXPECT_EQ(Stored().pages.size(), pages);
    // Passed to the walk because a structure page stays allocated even while no record refers to
    // it, and would otherwise count as a leaked page.
    std::set<uint32_t> stand_ins;
    for (const auto& [type, page] : structures) stand_ins.insert(page);
    EXPECT_EQ(WalkObject(stand_ins), walker::Problems{});
    // The checks above mostly use EXPECT and do not stop the test. Leaving here keeps the first
    // bad step as the last one reported.
    if (HasFailure()) return;
  }
}

TEST_F(ObjectRecordsModel, DataSizeLimitIsTheLargestRecordThatRoundsBelow65536) {
  std::vector<uint8_t> largest(kRecordMaximumData, 0x5C);
  EXPECT_EQ(Set(0xD000, largest), kVaultOk);
  // One byte more is refused as a parameter error, before anything is stored: the comparison below
  // finds no 0xD001 and the first record intact.
  EXPECT_EQ(Set(0xD001, std::vector<uint8_t>(kRecordMaximumData + 1)), kVaultInvalidParameter);
  ExpectMatches({{0xD000, largest}});
}

TEST_F(ObjectRecordsModel, FixedTypesGoBeforeTagsAndTheInfoRecordFirst) {
  // Sets the records in an order that differs from the stored one. Compression is placed before
  // the tag 0xD400, the data stream after compression but still before the tag, and the
  // information record at the front. 0xD000 stays behind 0xD400, since tags are not sorted by
  // number.
  ASSERT_EQ(Set(0xD400, {1}), kVaultOk);
  ASSERT_EQ(Set(kRecordCompression, {2, 2, 2, 0}), kVaultOk);
  ASSERT_EQ(Set(0xD000, {3}), kVaultOk);
  ASSERT_EQ(Set(kRecordDataStream, std::vector<uint8_t>(28)), kVaultOk);
  ASSERT_EQ(Set(kRecordInfo, std::vector<uint8_t>(76)), kVaultOk);
  std::vector<uint16_t> order;
  for (const Parsed& record : CheckStoredLayout()) order.push_back(record.type);
  std::vector<uint16_t> expected = {kRecordInfo, kRecordCompression, kRecordDataStream, 0xD400,
                                    0xD000};
  EXPECT_EQ(order, expected);
}

TEST_F(ObjectRecordsModel, SameRoundedSizeRewritesOnlyThePagesItTouches) {
  std::mt19937_64 random(21);
  ASSERT_EQ(Set(0xD000, Bytes(random, 1500)), kVaultOk);
  ASSERT_EQ(Set(0xD001, Bytes(random, 1500)), kVaultOk);
  StoredChain before = Stored();
  // Two records of 1504 bytes make 3008, just over three payloads of 992. The first record ends at
  // 1504 on the second page, so the header page holds none of the second record.
  ASSERT_EQ(before.pages.size(), 4u);
  std::vector<uint8_t> replaced = Bytes(random, 1497);  // 1504 rounded, as before
  ASSERT_EQ(Set(0xD001, replaced), kVaultOk);
  StoredChain after = Stored();
  EXPECT_EQ(after.pages, before.pages);
  // Replacing the second record must leave the header page as it was, byte for byte, while the
  // third page, which lies wholly inside that record, changes.
  EXPECT_EQ(after.page_bytes[0], before.page_bytes[0]);
  EXPECT_NE(after.page_bytes[2], before.page_bytes[2]);
  // Growing the first record by 8 bytes shifts the second one.
  std::vector<uint8_t> first;
  bool found = false;
  first = Get(0xD000, &found);
  // The record grows from 1504 to 1512 bytes, so everything behind it moves by 8 and the pages
  // must be rewritten from there.
  first.resize(first.size() + 8, 0x11);
  ASSERT_EQ(Set(0xD000, first), kVaultOk);
  ExpectMatches({{0xD000, first}, {0xD001, replaced}});
}

TEST_F(ObjectRecordsModel, DeletingAMissingRecordGivesTheCallersCode) {
  // Nothing is stored under this type, so the result is whatever code the caller passed, including
  // success for callers that do not mind.
  EXPECT_EQ(Delete(0xD000, kVaultTagNotFound), kVaultTagNotFound);
  EXPECT_EQ(Delete(0xD000, kVaultOk), kVaultOk);
  ASSERT_EQ(Set(0xD000, {1, 2}), kVaultOk);
  EXPECT_EQ(Delete(0xD000), kVaultOk);
  ExpectMatches({});
}

TEST_F(ObjectRecordsModel, AReferenceMovedToTheNextPageByAnInsertTakesItsStructureAlong) {
  uint32_t structure = NewStructurePage(kPageTypeLinkChain);
  // Inline data that leaves the reference near the end of the header page.
  ASSERT_EQ(Set(kRecordInlineData, std::vector<uint8_t>(920, 7)), kVaultOk);
  ASSERT_EQ(Run([&](Transaction* t) {
              return ObjectSetReferenceRecord(&node_, t, kRecordLinkChain, structure);
            }),
            kVaultOk);
  ASSERT_EQ(LoadLe32(ReadPage(structure).data() + kPageParentOffset), node_.Key());
  // The inline data takes 928 bytes, so the reference lies at 928 on the header page. The
  // information record goes in front with 80 bytes and pushes it to 1008, past the payload of 992,
  // so it lands on the second page at 16.
  ASSERT_EQ(Set(kRecordInfo, std::vector<uint8_t>(76, 1)), kVaultOk);
  StoredChain chain = Stored();
  ASSERT_EQ(chain.pages.size(), 2u);
  EXPECT_EQ(LoadLe32(ReadPage(structure).data() + kPageParentOffset), chain.pages[1]);
  CheckStoredLayout();
  EXPECT_EQ(WalkObject(), walker::Problems{});
}

// Repack runs on the header page through the descriptor: dead records go,
// the chain shrinks and the pages it no longer needs are freed, a reference
// that moves to another page takes its structure's parent along, and a data
// stream record keeps its sizes only while inline data or a block map holds
// the data.
TEST_F(ObjectRecordsModel, RepackDropsDeadRecordsAndEmptiesAStreamWithoutData) {
  struct Case {
    const char* name;
    uint16_t data_record;  // 0: none
    bool sizes_kept;
  };
  const Case cases[] = {{"no data", 0, false},
                        {"inline data", kRecordInlineData, true},
                        {"a block map", kRecordBlockMap, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pages of the objects made for earlier cases stay allocated; the walk is told about them
    // so that it judges only the current object.
    std::set<uint32_t> earlier_objects = UsedPageSet();
    ASSERT_NO_FATAL_FAILURE(NewObject());
    std::vector<uint8_t> stream(28, 0);
    // Fills the data stream record by offset: logical size 5000, then an allocated count of 3, a
    // stored count of 2 and, at 20, the key id.
    StoreLe64(stream.data(), 5000);
    StoreLe32(stream.data() + 8, 3);
    StoreLe32(stream.data() + 12, 2);
    StoreLe32(stream.data() + 20, 0xABCD);
    ASSERT_EQ(Set(kRecordInfo, std::vector<uint8_t>(76, 1)), kVaultOk);
    ASSERT_EQ(Set(kRecordDataStream, stream), kVaultOk);
    // This record takes 2504 bytes and, with the 112 bytes before it, pushes all later records
    // onto the third page. That is what lets the repack shrink the chain and move the references.
    ASSERT_EQ(Set(kRecordDead, std::vector<uint8_t>(2500, 9)), kVaultOk);
    Model expected{{kRecordInfo, std::vector<uint8_t>(76, 1)}, {0xD000, {4, 5, 6}}};
    if (c.data_record == kRecordInlineData) {
      ASSERT_EQ(Set(kRecordInlineData, {7, 7}), kVaultOk);
      expected[kRecordInlineData] = {7, 7};
    }
    uint32_t chain = NewStructurePage(kPageTypeLinkChain);
    std::vector<uint16_t> references = {kRecordLinkChain};
    if (c.data_record == kRecordBlockMap) references.push_back(kRecordBlockMap);
    for (uint16_t type : references) {
      uint32_t page = type == kRecordLinkChain ? chain : NewStructurePage(StructureTypeFor(type));
      ASSERT_EQ(
          Run([&](Transaction* t) { return ObjectSetReferenceRecord(&node_, t, type, page); }),
          kVaultOk);
      expected[type] = std::vector<uint8_t>(4);
      StoreLe32(expected[type].data(), page);
    }
    ASSERT_EQ(Set(0xD000, {4, 5, 6}), kVaultOk);
    ASSERT_EQ(Stored().pages.size(), 3u);
    ASSERT_EQ(LoadLe32(ReadPage(chain).data() + kPageParentOffset), Stored().pages[2]);
    uint32_t used_before = UsedPages();
    RecordRepackArguments arguments{};
    ASSERT_EQ(Run([&](Transaction* t) {
                arguments.transaction = t;
                PageDescriptor* header = nullptr;
                // The repack is called on the header page as the descriptor's own method, with the
                // transaction handed over in the arguments. The page is released only if it was
                // obtained, and with the result of the repack.
                int result = TxnGetPage(t, node_.Key(), &header, 1);
                if (result != kVaultOk) return result;
                result = kRecordPageDescriptor.rebuild(t->manager, nullptr, header, &arguments);
                TxnReleasePage(t, header, result);
                return result;
              }),
              kVaultOk);
    // Without inline data or a block map the sizes describe data that does not exist, so they
    // become 0. The key id is kept in either case, which the next line puts back into the
    // expectation.
    expected[kRecordDataStream] = c.sizes_kept ? stream : std::vector<uint8_t>(28, 0);
    StoreLe32(expected[kRecordDataStream].data() + 20, 0xABCD);
    ExpectMatches(expected);
    EXPECT_EQ(Stored().pages.size(), 1u);
    // Without the dead record the rest fits on the header page, so the two pages behind it must be
    // free again.
    EXPECT_EQ(UsedPages(), used_before - 2);
    EXPECT_EQ(WalkObject(earlier_objects), walker::Problems{});
    // The link chain's record moved from the third page to the header page, and its structure's
    // parent field must have followed.
    EXPECT_EQ(LoadLe32(ReadPage(chain).data() + kPageParentOffset), node_.Key());
  }
}

// The page methods number references one way: the next link first, then
// the reference records; find, get and replace all agree on it.
TEST_F(ObjectRecordsModel, PageMethodsShareOneReferenceNumbering) {
  uint32_t index = NewStructurePage(3);
  uint32_t chain = NewStructurePage(kPageTypeLinkChain);
  ASSERT_EQ(Run([&](Transaction* t) {
              int result = ObjectSetReferenceRecord(&node_, t, kRecordDirectoryIndex, index);
              if (result == kVaultOk)
                result = ObjectSetReferenceRecord(&node_, t, kRecordLinkChain, chain);
              return result;
            }),
            kVaultOk);
  // Data as long as a whole payload cannot fit beside the two references, so the chain gets a
  // second page and the header page a next link to count as reference 0.
  ASSERT_EQ(Set(0xD000, std::vector<uint8_t>(kPayload, 3)), kVaultOk);
  StoredChain stored = Stored();
  ASSERT_EQ(stored.pages.size(), 2u);
  PageDescriptor* header = nullptr;
  // Reads the page from the manager without a transaction. The reference this takes on the cached
  // page has to be given back with the release at the end of the test.
  ASSERT_EQ(TxnManagerReadPage(vault_.manager(), node_.Key(), 0, &header, nullptr), kVaultOk);
  TransactionManager* manager = vault_.manager();
  uint32_t pages[8];
  uint8_t kinds[8];
  uint32_t count = 0;
  ASSERT_EQ(kRecordPageDescriptor.list_references(manager, nullptr, header, pages, kinds, &count),
            kVaultOk);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(pages[0], stored.pages[1]);
  EXPECT_EQ(kinds[0], kPageTypeRecordChain);
  EXPECT_EQ(pages[1], index);
  EXPECT_EQ(kinds[1], kKindDirectoryIndex);
  EXPECT_EQ(pages[2], chain);
  EXPECT_EQ(kinds[2], kKindLinkChain);
  // Asks for each number from the list, then searches for the page it named and expects the same
  // number back. The position starts at 99, so a search that leaves it unset fails.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t got = 0;
    uint8_t kind = 0;
    ASSERT_EQ(kRecordPageDescriptor.get_reference(manager, nullptr, header, i, &got, &kind),
              kVaultOk);
    EXPECT_EQ(got, pages[i]);
    uint8_t found = 0;
    uint16_t position = 99;
    ASSERT_EQ(kRecordPageDescriptor.find_reference(manager, nullptr, header, pages[i], kinds[i],
                                                   &found, &position),
              kVaultOk);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(position, i);
  }
  uint8_t found = 1;
  uint16_t position = 0;
  // Searches for a page that is on the list but under another kind. The flag starts at 1, so the
  // call must clear it.
  kRecordPageDescriptor.find_reference(manager, nullptr, header, chain, kKindDirectoryIndex, &found,
                                       &position);
  EXPECT_EQ(found, 0) << "a link chain is not a directory index";
  // The replacement below writes straight into the cached buffer, so the original bytes are kept
  // and copied back before the page is released.
  std::vector<uint8_t> saved(header->buffer, header->buffer + txn_test::kPage);
  EXPECT_EQ(kRecordPageDescriptor.replace_reference(manager, nullptr, header, 2, chain, 777),
            kVaultOk);
  uint32_t got = 0;
  uint8_t kind = 0;
  kRecordPageDescriptor.get_reference(manager, nullptr, header, 2, &got, &kind);
  EXPECT_EQ(got, 777u);
  // Reference 1 names the directory index and not the link chain given as the old page. A
  // replacement whose old page does not match must be refused.
  EXPECT_EQ(kRecordPageDescriptor.replace_reference(manager, nullptr, header, 1, chain, 5),
            kVaultCorrupted);
  // Uses the same numbers as the list: 1 is the directory index because the next link has 0.
  // Position 2 is a valid reference too, but gives page 0 because a link chain is not a child
  // structure.
  RecordChildArguments child{1, 0, 0};
  kRecordPageDescriptor.check(manager, nullptr, header, &child);
  EXPECT_EQ(child.page_number, index);
  child = {2, 0, 0};
  kRecordPageDescriptor.check(manager, nullptr, header, &child);
  EXPECT_EQ(child.page_number, 0u) << "a link chain is no child structure";
  std::memcpy(header->buffer, saved.data(), saved.size());
  PageCacheRelease(manager->cache, header);
}

// Repair drops a child structure by its list position: the record turns
// dead with page 0, which the next repack removes; a link chain is no child
// and stays.
TEST_F(ObjectRecordsModel, DroppingAChildLeavesADeadRecordThatRepackRemoves) {
  uint32_t index = NewStructurePage(3);
  uint32_t chain = NewStructurePage(kPageTypeLinkChain);
  ASSERT_EQ(Set(kRecordInfo, std::vector<uint8_t>(76, 1)), kVaultOk);
  ASSERT_EQ(Run([&](Transaction* t) {
              int result = ObjectSetReferenceRecord(&node_, t, kRecordDirectoryIndex, index);
              if (result == kVaultOk)
                result = ObjectSetReferenceRecord(&node_, t, kRecordLinkChain, chain);
              return result;
            }),
            kVaultOk);
  // Runs a page method on the header page after making it changeable. That call takes the address
  // of the pointer, so the method and the release must use the pointer as it stands afterwards. It
  // is null if the page could not be obtained.
  auto on_header = [&](const std::function<int(Transaction*, PageDescriptor*)>& method) {
    return Run([&](Transaction* t) {
      PageDescriptor* header = nullptr;
      int result = TxnGetPage(t, node_.Key(), &header, 1);
      if (result == kVaultOk) result = ChainChangePage(t, &header);
      if (result == kVaultOk) result = method(t, header);
      if (header != nullptr) TxnReleasePage(t, header, result);
      return result;
    });
  };
  // This object has a single page and no next link, so the index is number 0 and the link chain
  // number 1, one lower than with a second page. Repair on the link chain must succeed without
  // changing it.
  for (uint32_t position : {1u, 0u}) {  // the link chain (kept), then the index
    ASSERT_EQ(on_header([&](Transaction* t, PageDescriptor* header) {
                RecordChildArguments child{position, 0, 0};
                return kRecordPageDescriptor.repair(t->manager, nullptr, header, &child);
              }),
              kVaultOk);
  }
  std::vector<Parsed> records = CheckStoredLayout();
  // The dropped reference is not cut out: it keeps its place between the other two with a new type
  // and page number 0, and only the repack below closes the gap.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].type, kRecordDead);
  EXPECT_EQ(LoadLe32(&Stored().sequence[records[1].offset + 4]), 0u);
  EXPECT_EQ(records[2].type, kRecordLinkChain);
  ASSERT_EQ(on_header([&](Transaction* t, PageDescriptor* header) {
              RecordRepackArguments arguments{t};
              return kRecordPageDescriptor.rebuild(t->manager, nullptr, header, &arguments);
            }),
            kVaultOk);
  std::vector<uint8_t> reference(4);
  StoreLe32(reference.data(), chain);
  ExpectMatches({{kRecordInfo, std::vector<uint8_t>(76, 1)}, {kRecordLinkChain, reference}});
}

// A record chain that does not parse, or whose pages break the chain rules,
// is refused with -3 by reads and writes alike, and nothing is changed.
TEST_F(ObjectRecordsModel, BrokenRecordChainsAreRefusedAndLeftUnchanged) {
  using Pages = std::vector<uint32_t>;
  using Report = std::array<uint32_t, 3>;
  // One write of 1, 2 or 4 bytes into a page of the chain, named by its index because page numbers
  // are known only once the object exists.
  struct Edit {
    size_t page_index;
    uint32_t offset;
    uint32_t width;
    uint32_t value;
  };
  // Both functions get the page numbers of the object built for the case: one returns the damage
  // to write, the other the diagnostics that a read must then report.
  struct Case {
    const char* name;
    std::function<std::vector<Edit>(const Pages&)> edits;
    std::function<std::vector<Report>(const Pages&)> reports;
  };
  const uint32_t chain_area = kDiagnosticAreaPageChain;
  // The information record takes the first 80 bytes of the payload, so this is the size field of
  // the 0xD000 record behind it.
  const uint32_t tag_offset = kChainPayloadOffset + 80;
  // The first four cases break a rule between pages, and each yields one report. In the last two
  // the chain itself is sound and only a record in it does not parse, so the read fails without a
  // report.
  const Case cases[] = {
      {"header page of another type",
       [](const Pages&) {
         return std::vector<Edit>{{0, kPageTypeOffset, 1, 3}};
       },
       [&](const Pages& p) {
         return std::vector<Report>{{chain_area, kDiagnosticSiteChainType, p[0]}};
       }},
      {"second page names another previous page",
       [](const Pages&) {
         return std::vector<Edit>{{1, kChainPreviousOffset, 4, 77}};
       },
       [&](const Pages& p) {
         // The report names the page whose next link was followed, the header page, and not the
         // second page where the field was damaged.
         return std::vector<Report>{{chain_area, kDiagnosticSiteChainOwner, p[0]}};
       }},
      {"short header page with a next page",
       [](const Pages&) {
         return std::vector<Edit>{{0, kChainUsedOffset, 2, kPayload - 8}};
       },
       [&](const Pages& p) {
         return std::vector<Report>{{chain_area, kDiagnosticSiteChainUsedSize, p[0]}};
       }},
      {"last page links back to the header page, which names it as owner",
       [](const Pages& p) {
         // Makes a loop in which every previous field agrees with the page before it, so comparing
         // these fields alone would go round forever. The chain must be refused because the header
         // page has to name its owner there and not another page.
         return std::vector<Edit>{{0, kChainPreviousOffset, 4, p[1]},
                                  {1, kChainNextOffset, 4, p[0]}};
       },
       [&](const Pages& p) {
         return std::vector<Report>{{chain_area, kDiagnosticSiteChainOwner, p[1]}};
       }},
      {"record size below its head",
       [=](const Pages&) {
         return std::vector<Edit>{{0, tag_offset, 2, 3}};
       },
       [](const Pages&) { return std::vector<Report>{}; }},
      {"record running past the sequence",
       [=](const Pages&) {
         return std::vector<Edit>{{0, tag_offset, 2, 0xFFF0}};
       },
       [](const Pages&) { return std::vector<Report>{}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, because the damage is committed and stays in the old one.
    ASSERT_NO_FATAL_FAILURE(NewObject());
    // 80 + 1904 bytes: two full pages.
    ASSERT_EQ(Set(kRecordInfo, std::vector<uint8_t>(76, 1)), kVaultOk);
    ASSERT_EQ(Set(0xD000, std::vector<uint8_t>(1900, 2)), kVaultOk);
    StoredChain chain = Stored();
    ASSERT_EQ(chain.pages.size(), 2u);
    ASSERT_EQ(Run([&](Transaction* t) -> int {
                for (const Edit& edit : c.edits(chain.pages)) {
                  PageDescriptor* page = nullptr;
                  int result = TxnGetPage(t, chain.pages[edit.page_index], &page, 1);
                  if (result == kVaultOk) result = TxnMakePageWritable(t, &page);
                  if (result != kVaultOk) return result;
                  uint8_t* field = page->buffer + edit.offset;
                  if (edit.width == 1) *field = static_cast<uint8_t>(edit.value);
                  if (edit.width == 2) StoreLe16(field, static_cast<uint16_t>(edit.value));
                  if (edit.width == 4) StoreLe32(field, edit.value);
                  result = TxnMarkPageChanged(t, page, 1);
                  if (result != kVaultOk) return result;
                }
                return kVaultOk;
              }),
              kVaultOk);
    // Taken after the damage is stored, so the final comparison shows that the refused calls added
    // no change of their own.
    std::vector<std::vector<uint8_t>> before;
    for (uint32_t page : chain.pages) before.push_back(PageContent(page));
    // Remembers how many reports exist already, so that only those made by the following read are
    // compared.
    size_t reported = vault_.reports().size();
    bool found = true;
    std::vector<uint8_t> data;
    EXPECT_EQ(
        Run([&](Transaction* t) { return ObjectReadRecordAlloc(&node_, t, 0xD000, &found, &data); },
            false),
        kVaultCorrupted);
    std::vector<Report> reports(vault_.reports().begin() + static_cast<ptrdiff_t>(reported),
                                vault_.reports().end());
    EXPECT_EQ(reports, c.reports(chain.pages));
    EXPECT_EQ(Set(0xD001, {1, 2, 3}), kVaultCorrupted);
    EXPECT_EQ(Delete(0xD000), kVaultCorrupted);
    std::vector<std::vector<uint8_t>> after;
    for (uint32_t page : chain.pages) after.push_back(PageContent(page));
    EXPECT_EQ(after, before);
  }
}

// The walker's record decoder reads the pages on its own: each damage that
// a faulty writer could leave is named.
TEST_F(ObjectRecordsModel, WalkerNamesDamagedRecordPages) {
  struct Case {
    const char* name;
    int page_index;  // -1: the referenced structure
    uint32_t offset;
    uint32_t width;
    uint32_t value;
    const char* problem;
  };
  // info 0..80, the link reference 80..88, a tag 88..1096 running on into
  // the second page, a small tag 1096..1104 (pad from 1101).
  const uint32_t second = kChainPayloadOffset;
  // The second page starts at 992 in the sequence, so the small tag lies at 104 there, its pad
  // begins at 109 and the used bytes end at 112. A used count of 96 ends the sequence at 1088,
  // which cuts the record ending at 1096 short by 8 bytes.
  const Case cases[] = {
      {"first record offset", 1, kRecordFirstOffset, 2, 8, "first record offset 8, expected 104"},
      {"a short page before the last", 0, kChainUsedOffset, 2, kPayload - 8,
       "on a page with a next"},
      {"tail after the used bytes", 1, second + 112, 1, 1, "tail not zero"},
      {"record pad", 1, second + 110, 1, 1, "pad not zero"},
      {"record head", 1, second + 104, 2, 2, "record at 104 of size 2"},
      {"last record cut off", 1, kChainUsedOffset, 2, 96, "runs 8 bytes past the end"},
      {"structure's parent", -1, kPageParentOffset, 4, 3, "parent field 3"},
      {"structure's type", -1, kPageTypeOffset, 1, kPageTypeNameChain, "type 4 where kind 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<uint32_t> earlier = UsedPageSet();
    ASSERT_NO_FATAL_FAILURE(NewObject());
    uint32_t structure = NewStructurePage(kPageTypeLinkChain);
    ASSERT_EQ(Set(kRecordInfo, std::vector<uint8_t>(76, 1)), kVaultOk);
    ASSERT_EQ(Set(0xD000, std::vector<uint8_t>(1004, 2)), kVaultOk);
    ASSERT_EQ(Set(0xD001, {3}), kVaultOk);
    ASSERT_EQ(Run([&](Transaction* t) {
                return ObjectSetReferenceRecord(&node_, t, kRecordLinkChain, structure);
              }),
              kVaultOk);
    // The object must pass the walk before it is damaged; otherwise a problem found later could
    // not be put down to the edit.
    ASSERT_EQ(WalkObject(earlier), walker::Problems{});
    StoredChain chain = Stored();
    ASSERT_EQ(chain.pages.size(), 2u);
    uint32_t target = c.page_index < 0 ? structure : chain.pages[c.page_index];
    ASSERT_EQ(Run([&](Transaction* t) {
                PageDescriptor* page = nullptr;
                int result = TxnGetPage(t, target, &page, 1);
                if (result == kVaultOk) result = TxnMakePageWritable(t, &page);
                if (result != kVaultOk) return result;
                uint8_t* field = page->buffer + c.offset;
                if (c.width == 1) *field = static_cast<uint8_t>(c.value);
                if (c.width == 2) StoreLe16(field, static_cast<uint16_t>(c.value));
                if (c.width == 4) StoreLe32(field, c.value);
                return TxnMarkPageChanged(t, page, 1);
              }),
              kVaultOk);
    walker::Problems problems = WalkObject(earlier);
    // One damaged field can lead to several problems, so it is enough that one of them contains
    // the expected text.
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const std::string& p) {
      return p.find(c.problem) != p.npos;
    })) << testing::PrintToString(problems);
  }
}

TEST_F(ObjectRecordsModel, FindGivesTheRecordOrTheInsertionPointAndWhereItLies) {
  // info 0..80, 0xF002 80..112, 0xD000 112..1120, 0xD001 1120..1128.
  ASSERT_EQ(Set(kRecordInfo, std::vector<uint8_t>(76)), kVaultOk);
  ASSERT_EQ(Set(kRecordDataStream, std::vector<uint8_t>(28)), kVaultOk);
  ASSERT_EQ(Set(0xD000, std::vector<uint8_t>(1000)), kVaultOk);
  ASSERT_EQ(Set(0xD001, {1, 2, 3}), kVaultOk);
  std::vector<uint32_t> pages = Stored().pages;
  ASSERT_EQ(pages.size(), 2u);
  struct Case {
    uint16_t type;
    uint8_t mode;
    RecordPlace expected;
  };
  // Offsets on a page count from the start of its payload: 1120 lies at 1120 - 992 = 128 on the
  // second page. In mode 0 the type itself is wanted. In mode 1 these cases stop at the first
  // record of a lower type, so kRecordFirstFixed gives the first tag at 112 and 0xD000 gives none.
  // Without a match the place is the end of the sequence, 1128.
  const Case cases[] = {
      {0xD001, 0, {true, 1120, pages[1], 128}},
      {kRecordDataStream, 0, {true, 80, pages[0], 80}},
      {kRecordFirstFixed, 1, {true, 112, pages[0], 112}},
      {0xD400, 0, {false, 1128, pages[1], 136}},
      {0xD000, 1, {false, 1128, pages[1], 136}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type << " mode " << int{c.mode});
    RecordPlace place{};
    ASSERT_EQ(
        Run([&](Transaction* t) { return RecordFind(&node_, t, c.type, &place, c.mode); }, false),
        kVaultOk);
    EXPECT_EQ(place.found, c.expected.found);
    EXPECT_EQ(place.sequence_offset, c.expected.sequence_offset);
    EXPECT_EQ(place.page_number, c.expected.page_number);
    EXPECT_EQ(place.page_offset, c.expected.page_offset);
  }
}

// Keeps the full size next to the bytes received, because the two differ when only the start of a
// record is delivered.
struct Visit {
  uint32_t page;
  uint16_t type;
  uint32_t size;
  std::vector<uint8_t> data;
  bool operator==(const Visit&) const = default;
};

// Collects what the iteration delivers and decides how it goes on. The context passed along with
// Hook must point to one of these.
struct Visits {
  std::vector<Visit> visits;
  uint32_t data_bytes = 4;  // what a call without allocate delivers
  bool stop_after_first = false;
  int result = 0;
  static int Hook(Transaction*, void* context, uint32_t page, uint16_t type, uint32_t size,
                  const uint8_t* data, bool* stop) {
    auto* self = static_cast<Visits*>(context);
    // Copies no more than the call is said to deliver, and no more than the record has: a record
    // of 2 bytes gives 2 even when 4 are allowed.
    self->visits.push_back({page, type, size, {data, data + std::min(size, self->data_bytes)}});
    *stop = self->stop_after_first;
    return self->result;
  }
};

TEST_F(ObjectRecordsModel, IterateDeliversTheRangeInSequenceOrder) {
  ASSERT_EQ(Set(kRecordInfo, std::vector<uint8_t>(76, 1)), kVaultOk);
  ASSERT_EQ(Set(0xD400, {7, 8}), kVaultOk);
  ASSERT_EQ(Set(0xD000, std::vector<uint8_t>(kPayload, 9)), kVaultOk);
  ASSERT_EQ(Set(0xD7FF, {1, 2, 3, 4, 5, 6}), kVaultOk);
  ASSERT_EQ(Set(0xD800, {1}), kVaultOk);
  std::vector<uint32_t> pages = Stored().pages;
  ASSERT_EQ(pages.size(), 2u);
  auto iterate = [&](Visits* visits, uint8_t allocate) {
    return Run(
        [&](Transaction* t) {
          return RecordIterate(&node_, t, allocate, 0xD000, 0xD7FF, visits, Visits::Hook);
        },
        false);
  };
  Visits whole;
  // Lifts the limit, so the hook copies each record to its full size; this is valid only for the
  // call with allocate set to 1.
  whole.data_bytes = 0xFFFFFFFF;
  ASSERT_EQ(iterate(&whole, 1), kVaultOk);
  // The range selects by type but the order is that of the sequence, so 0xD400 comes before
  // 0xD000. The last one starts at 1088, beyond the first payload of 992, and is reported with the
  // second page. 0xD800 and the information record lie outside the range.
  std::vector<Visit> expected = {{pages[0], 0xD400, 2, {7, 8}},
                                 {pages[0], 0xD000, kPayload, std::vector<uint8_t>(kPayload, 9)},
                                 {pages[1], 0xD7FF, 6, {1, 2, 3, 4, 5, 6}}};
  EXPECT_EQ(whole.visits, expected);
  Visits heads;
  ASSERT_EQ(iterate(&heads, 0), kVaultOk);
  expected[1].data.resize(4);
  expected[2].data.resize(4);
  EXPECT_EQ(heads.visits, expected) << "without allocate: the first 4 bytes, the full size";
  Visits stopped;
  // Stopping is a normal end: the iteration returns success after one visit. An error from the
  // hook, tested next, also ends it but becomes the result of the call.
  stopped.stop_after_first = true;
  ASSERT_EQ(iterate(&stopped, 0), kVaultOk);
  EXPECT_EQ(stopped.visits.size(), 1u);
  Visits failing;
  failing.result = kVaultTagNotFound;
  EXPECT_EQ(iterate(&failing, 0), kVaultTagNotFound);
  EXPECT_EQ(failing.visits.size(), 1u);
}

// The payload is 992 bytes; the object holds info (80) and 0xD000 (104).
TEST_F(ObjectRecordsModel, FitsInTheHeaderPageCountsTheOtherRecords) {
  ASSERT_EQ(Set(kRecordInfo, std::vector<uint8_t>(76)), kVaultOk);
  ASSERT_EQ(Set(0xD000, std::vector<uint8_t>(100)), kVaultOk);
  struct Case {
    const char* name;
    uint32_t existing_inline;  // 0xF010 data bytes, 0 for none
    uint32_t length;
    uint16_t type_b;
    bool fits;
  };
  // Of 992 bytes, 184 are taken, which leaves 808 or, less the 4-byte head, 804 for data; 805
  // would round up to 816. With type B set to 0xD000 only the 80 bytes of the information record
  // count, so the limit is 908. An inline record of 500 takes 504: if it counts, 184 + 504 + 704
  // exceeds 992, and if it is type B, 888 fits.
  const Case cases[] = {
      {"room beside the others", 0, 700, kRecordInlineData, true},
      {"largest beside the others", 0, 804, kRecordInlineData, true},
      {"one unit more", 0, 805, kRecordInlineData, false},
      {"type B's bytes are not counted", 500, 700, kRecordInlineData, true},
      {"other bytes are", 500, 700, 0, false},
      {"largest beside the information record alone", 0, 908, 0xD000, true},
      {"one unit more beside it", 0, 909, 0xD000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings the object to the state of the case. Each case sets or removes the inline record, so
    // none depends on what the one before it left.
    ASSERT_EQ(Run([&](Transaction* t) {
                if (c.existing_inline == 0)
                  return ObjectDeleteRecord(&node_, t, kRecordInlineData, 0, kVaultOk);
                return ObjectSetRecord(&node_, t, kRecordInlineData,
                                       std::vector<uint8_t>(c.existing_inline), 0);
              }),
              kVaultOk);
    bool fits = !c.fits;
    ASSERT_EQ(Run(
                  [&](Transaction* t) {
                    return ObjectFitsInHeaderPage(&node_, t, kRecordInlineLink, c.length, c.type_b,
                                                  &fits);
                  },
                  false),
              kVaultOk);
    EXPECT_EQ(fits, c.fits);
  }
}

TEST_F(ObjectRecordsModel, AChildInheritsOnlyTheInheritableRecords) {
  ObjectNode parent = {};
  // Keeps the key of the first object before NewObject makes node_ stand for another one; the
  // parent is found by this key alone.
  parent.item.key = node_.Key();
  // Has records at both ends of the inheritable range and, with 0xF1FF and 0xF300, others outside
  // it that must not be copied.
  const Model parent_records = {{kRecordInfo, std::vector<uint8_t>(76, 1)},
                                {0xF1FF, {0, 0, 0, 0}},
                                {kRecordFirstInheritable, {2}},
                                {kRecordCompression, {3, 6, 16, 0}},
                                {kRecordLastInheritable, {4, 4}},
                                {0xF300, {5}},
                                {0xD000, {6}}};
  for (const auto& [type, data] : parent_records) ASSERT_EQ(Set(type, data), kVaultOk);
  ASSERT_NO_FATAL_FAILURE(NewObject());
  ASSERT_EQ(Set(kRecordInfo, std::vector<uint8_t>(76, 7)), kVaultOk);
  ASSERT_EQ(Run([&](Transaction* t) { return ObjectInheritParentRecords(&node_, t); }), kVaultOk)
      << "without a parent there is nothing to inherit";
  node_.parent = &parent;
  ASSERT_EQ(Run([&](Transaction* t) { return ObjectInheritParentRecords(&node_, t); }), kVaultOk);
  // The child keeps its own information record, filled with 7, and gains just the three records
  // inside the range.
  ExpectMatches({{kRecordInfo, std::vector<uint8_t>(76, 7)},
                 {kRecordFirstInheritable, {2}},
                 {kRecordCompression, {3, 6, 16, 0}},
                 {kRecordLastInheritable, {4, 4}}});
}

}  // namespace
}  // namespace corvenna
