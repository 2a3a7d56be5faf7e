// The fixed records: the information change rules (read-only attribute and
// write bits kept in step, merge mode keeping the system and file-type
// bits), access checks, sizes, attribute bits that follow the encryption and
// compression records, time updates (the access time journaled, never on a
// read-only vault), and the stored bytes of a header page.
#include "vault/objects/fixed_records.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/vault/objects/records/records_fixture.h"
#include "vault/objects/object_records.h"
#include "vault/storage/file_times.h"
#include "vault/storage/password_hash.h"

namespace corvenna {
namespace {

using records_test::kPayload;
using records_test::RecordsFixture;

// Runs the fixed-record functions on one object, each call in a transaction that Run commits or,
// when told false, rolls back. SetUp stores an information record with known ids and times, so a
// changed field shows against its starting value. Tests read results back through Stored, compare
// raw bytes through HeaderPage, and use ChangesHeader to ask, inside a rolled-back transaction,
// whether a step took the header page for writing. The table-driven tests reuse the one object for
// all their cases and store each case's starting state again.
constexpr uint32_t kObjectId = 0x11223344;
constexpr uint32_t kUid = 1000;
constexpr uint32_t kGid = 100;
// Must lie before the current clock time: tests that expect a stored time of at least TicksNow()
// would otherwise pass on a time that was never raised. The low 32 bits are zero, so the small
// offsets added to it stay visible in the page bytes.
constexpr FileTicks kTime = 0x01D0000000000000;

class FixedRecords : public RecordsFixture {
 protected:
  void SetUp() override {
    RecordsFixture::SetUp();
    // A failed ASSERT inside Store leaves only Store; the wrapper makes SetUp stop as well, so no
    // test runs on an object without its information record.
    ASSERT_NO_FATAL_FAILURE(Store(Info(kAttrFile, 0100644)));
  }

  // The six times are consecutive values, so a time copied into the wrong field shows. The change
  // time starts at kTime + 2, the modification time at kTime + 3 and the last access at kTime + 4.
  static ObjectInfoRecord Info(uint32_t attributes, uint32_t permissions) {
    return {kObjectId, attributes, permissions, kUid,      kGid,     kTime + 1,
            kTime + 2, kTime + 3,  kTime + 4,   kTime + 5, kTime + 6};
  }

  void Store(const ObjectInfoRecord& info) {
    ASSERT_EQ(Run([&](Transaction* t) { return ObjectWriteInfo(&node_, t, info); }), kVaultOk);
  }

  // Reads in a transaction that is rolled back, so whatever the read itself changes is not kept.
  // If the read fails, the test is marked failed but goes on with a zeroed record.
  ObjectInfoRecord Stored() {
    ObjectInfoRecord info{};
    EXPECT_EQ(Run([&](Transaction* t) { return ObjectReadInfo(&node_, t, &info); }, false),
              kVaultOk);
    return info;
  }

  // Gives the whole page, so comparing two of these also catches a change outside the information
  // record.
  std::vector<uint8_t> HeaderPage() { return PageContent(node_.Key()); }

  // Whether step, run in a transaction that is then rolled back, changed
  // the header page inside it.
  bool ChangesHeader(const std::function<int(Transaction*)>& step) {
    bool held = false;
    EXPECT_EQ(Run(
                  [&](Transaction* t) {
                    int result = step(t);
                    // Has to be asked while the transaction is still open: Run rolls it back
                    // before returning. A held page counts as changed, even if the bytes written
                    // equal the old ones.
                    held = TxnHoldsPage(t, node_.Key());
                    return result;
                  },
                  false),
              kVaultOk);
    return held;
  }
};

// Each case stores its own starting attributes and permissions, applies one change and checks both
// fields, because a change to one can alter the other. Attribute 64 is the read-only bit here and
// 0222 covers the write bits.
TEST_F(FixedRecords, SetInfoKeepsTheReadOnlyAttributeAndTheWriteBitsInStep) {
  struct Case {
    const char* name;
    uint32_t stored_attributes;
    uint32_t stored_permissions;
    uint32_t mask;
    uint32_t attributes;
    uint32_t permissions;
    int result;
    uint32_t expected_attributes;
    uint32_t expected_permissions;
  };
  const uint32_t merge = kInfoMerge;
  const uint32_t both = kInfoAttributes | kInfoPermissions;
  // Setting 64 on 0644 drops 0222 and leaves 0444; clearing it on 0444 adds only 0200, giving
  // 0644. In the first merge case 0x10002 stays from the stored value and 0x20101 contributes only
  // 0x100, so the result is 0x10102. Merging 040600 into 0100644 keeps the stored type bits and
  // gives 0100600. With both masks and merge, a pair that disagrees is refused with -24; without
  // merge the same disagreement is stored.
  const Case cases[] = {
      {"setting read-only clears the write bits", 1, 0644, kInfoAttributes, 1 | 64, 0, 0, 1 | 64,
       0444},
      {"clearing read-only sets the owner's write bit", 1 | 64, 0444, kInfoAttributes, 1, 0, 0, 1,
       0644},
      {"no write bit left sets read-only", 1, 0644, kInfoPermissions, 0, 0444, 0, 1 | 64, 0444},
      {"a write bit again clears read-only", 1 | 64, 0444, kInfoPermissions, 0, 0640, 0, 1, 0640},
      {"write bits that stay leave the attribute", 1, 0644, kInfoPermissions, 0, 0600, 0, 1, 0600},
      {"merge keeps the system bits", 0x10002, 0755, kInfoAttributes | merge, 0x20101, 0, 0,
       0x10102, 0755},
      {"merge keeps the file-type bits", 1, 0100644, kInfoPermissions | merge, 0, 040600, 0, 1,
       0100600},
      {"merge with both that agree", 1, 0100644, both | merge, 1 | 64, 0444, 0, 1 | 64, 0100444},
      {"merge: read-only with a write bit", 1, 0644, both | merge, 1 | 64, 0644, -24, 1, 0644},
      {"merge: writable without a write bit", 1 | 64, 0444, both | merge, 1, 0444, -24, 1 | 64,
       0444},
      {"without merge both are stored as given", 0x10002, 0100644, both, 1 | 64, 0644, 0, 1 | 64,
       0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Store(Info(c.stored_attributes, c.stored_permissions)));
    // Taken after the starting state is stored, so the comparison below covers nothing but the
    // change under test.
    std::vector<uint8_t> before = HeaderPage();
    ObjectInfoChange change{};
    change.attributes = c.attributes;
    change.permissions = c.permissions;
    EXPECT_EQ(Run([&](Transaction* t) { return ObjectSetInfo(&node_, t, c.mask, change); }),
              c.result);
    ObjectInfoRecord info = Stored();
    EXPECT_EQ(info.attributes, c.expected_attributes);
    EXPECT_EQ(info.permissions, c.expected_permissions);
    if (c.result != kVaultOk) {
      EXPECT_EQ(HeaderPage(), before) << "a refused change writes nothing";
    }
  }
}

TEST_F(FixedRecords, SetInfoStoresEachFieldItsMaskNames) {
  // The values differ from each other, so one stored in the wrong field shows. The times stand in
  // a different order from the record: modification comes second and change fourth, where the
  // record has change second and modification third.
  ObjectInfoChange change{0, 0, 7, 8, 101, 102, 103, 104, 105};
  const ObjectInfoRecord old = Stored();
  ASSERT_EQ(Run([&](Transaction* t) {
              return ObjectSetInfo(&node_, t, kInfoUid | kInfoModification | kInfoFifth, change);
            }),
            kVaultOk);
  ObjectInfoRecord expected = old;
  expected.uid = 7;
  expected.modification = 102;
  expected.fifth = 105;
  ObjectInfoRecord info = Stored();
  // Comparing the encoded records covers the fields the mask did not name too; they must still
  // hold their old values.
  EXPECT_EQ(EncodeInfoRecord(info), EncodeInfoRecord(expected));
  ASSERT_EQ(Run([&](Transaction* t) {
              return ObjectSetInfo(
                  &node_, t, kInfoGid | kInfoCreation | kInfoLastAccess | kInfoChange, change);
            }),
            kVaultOk);
  // Builds on the expectation of the first call, so the second call must also leave the uid,
  // modification and fifth values stored before it.
  expected.gid = 8;
  expected.creation = 101;
  expected.last_access = 103;
  expected.change = 104;
  EXPECT_EQ(EncodeInfoRecord(Stored()), EncodeInfoRecord(expected));
}

TEST_F(FixedRecords, AccessIsJudgedByTheOwnerThenTheGroupThenEveryoneElse) {
  struct Case {
    uint32_t permissions;
    uint32_t uid;
    uint32_t gid;
    uint32_t rwx;
    bool allowed;
  };
  const uint32_t other = 5;
  // Only one group of three bits is consulted, and it must contain all the requested bits. With
  // 0640 the owner has 6, so a request for 4 or 6 passes and 7 fails for want of 1; the group has
  // 4, so 2 fails; everyone else has 0, so 4 fails.
  const Case cases[] = {
      {0640, kUid, kGid, 4, true},
      {0640, kUid, kGid, 6, true},
      {0640, kUid, kGid, 7, false},
      {0640, kUid, other, 1, false},
      {0640, other, kGid, 4, true},
      {0640, other, kGid, 2, false},
      {0640, other, other, 4, false},
      {0007, other, other, 7, true},
      // The owner's bits decide for the owner, even where the group's allow.
      {0070, kUid, kGid, 4, false},
      {0070, other, kGid, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.permissions << " uid " << std::dec << c.uid
                                    << " gid " << c.gid << " rwx " << c.rwx);
    ASSERT_NO_FATAL_FAILURE(Store(Info(kAttrFile, c.permissions)));
    // Starts as the opposite of the expected answer, so a call that succeeds without setting it
    // fails the test.
    bool allowed = !c.allowed;
    ASSERT_EQ(Run(
                  [&](Transaction* t) {
                    return ObjectCheckAccess(&node_, t, c.rwx, c.uid, c.gid, &allowed);
                  },
                  false),
              kVaultOk);
    EXPECT_EQ(allowed, c.allowed);
  }
}

TEST_F(FixedRecords, SizesComeFromInlineDataOrFromTheBlockCounts) {
  struct Case {
    const char* name;
    bool has_record;
    DataStreamRecord stream;
    uint64_t logical;
    uint64_t allocated;
    uint64_t stored;
  };
  // When the inline length equals the file size, the allocated size is that size, 100, unrounded.
  // When it is shorter, the file size is rounded up to a multiple of 32: 100 gives 128 and 96
  // stays 96, while the stored size is the inline length itself. With blocks, the allocated and
  // stored counts are multiplied by the payload of a page.
  const Case cases[] = {
      {"no data stream record", false, {}, 0, 0, 0},
      {"all data inline", true, {100, 0, 0, 100, 0, 0, 0}, 100, 100, 100},
      {"inline data shorter than the file", true, {100, 0, 0, 50, 3, 6, 0}, 100, 128, 50},
      {"inline length a multiple of 32", true, {96, 0, 0, 64, 3, 6, 0}, 96, 96, 64},
      {"blocks", true, {5000, 6, 5, 0, 0, 0, 0}, 5000, 6 * kPayload, 5 * kPayload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Run([&](Transaction* t) {
                // The final 0 is the result for a missing record. The object has no data stream
                // record at this point, so any other code would fail the setup of the case.
                if (!c.has_record) return ObjectDeleteRecord(&node_, t, kRecordDataStream, 0, 0);
                return ObjectSetRecordImage(&node_, t, EncodeStreamRecord(c.stream), 0);
              }),
              kVaultOk);
    // None of the three starts at 0, because the first case expects zeros and would otherwise pass
    // without the call writing them.
    uint64_t logical = 1, allocated = 1, stored = 1;
    ASSERT_EQ(Run(
                  [&](Transaction* t) {
                    return ObjectGetSizes(&node_, t, &logical, &allocated, &stored);
                  },
                  false),
              kVaultOk);
    EXPECT_EQ(logical, c.logical);
    EXPECT_EQ(allocated, c.allocated);
    EXPECT_EQ(stored, c.stored);
  }
}

TEST_F(FixedRecords, AZeroOrMissingKeyIdReadsAsTheObjectId) {
  for (uint32_t key_id : {0u, 0xCAFEBABEu}) {
    SCOPED_TRACE(key_id);
    // Clears the id kept in the node, so the expected kObjectId cannot simply come from that
    // field.
    node_.object_id = 0;
    DataStreamRecord stream{};
    ASSERT_EQ(
        Run([&](Transaction* t) { return ObjectReadStreamRecord(&node_, t, &stream); }, false),
        kVaultOk);
    EXPECT_EQ(stream.key_id, kObjectId) << "without a data stream record";
    DataStreamRecord written{1, 0, 0, 0, 0, 0, key_id};
    ASSERT_EQ(Run([&](Transaction* t) {
                return ObjectSetRecordImage(&node_, t, EncodeStreamRecord(written), 0);
              }),
              kVaultOk);
    // Cleared again because the read above may have filled it in, which would hide where the
    // second read gets the id.
    node_.object_id = 0;
    ASSERT_EQ(
        Run([&](Transaction* t) { return ObjectReadStreamRecord(&node_, t, &stream); }, false),
        kVaultOk);
    EXPECT_EQ(stream.key_id, key_id == 0 ? kObjectId : key_id);
    // The next key id starts with the check for an object that has no data stream record, so this
    // one must go.
    ASSERT_EQ(
        Run([&](Transaction* t) { return ObjectDeleteRecord(&node_, t, kRecordDataStream, 0, 0); }),
        kVaultOk);
  }
}

// Attribute 16 follows the encryption record and 8 the compression record:
// written, rewritten with mode or method 0, and deleted.
TEST_F(FixedRecords, EncryptedAndCompressedFollowTheirRecords) {
  auto attributes = [&] { return Stored().attributes; };
  EncryptionRecord encryption{2, {}};
  // A hash that is not all zero, so the comparison after reading back cannot pass on the empty
  // record it is read into.
  encryption.password_hash.fill(0xA5);
  ASSERT_EQ(Run([&](Transaction* t) { return ObjectWriteEncryptionRecord(&node_, t, encryption); }),
            kVaultOk);
  EXPECT_EQ(attributes(), kAttrFile | kAttrEncrypted);
  ASSERT_EQ(Run([&](Transaction* t) {
              return ObjectWriteCompressionRecord(&node_, t, {kCompressionZlib, 6, 16});
            }),
            kVaultOk);
  EXPECT_EQ(attributes(), kAttrFile | kAttrEncrypted | kAttrCompressed);
  EncryptionRecord read{};
  CompressionRecord compression{};
  ASSERT_EQ(Run(
                [&](Transaction* t) {
                  int result = ObjectReadEncryptionRecord(&node_, t, &read);
                  if (result == kVaultOk)
                    result = ObjectReadCompressionRecord(&node_, t, &compression);
                  return result;
                },
                false),
            kVaultOk);
  EXPECT_EQ(read.mode, 2);
  EXPECT_EQ(read.password_hash, encryption.password_hash);
  EXPECT_EQ(compression.method, kCompressionZlib);
  EXPECT_EQ(compression.blocks_per_cluster, 16);
  // Rewriting the encryption record with mode 0 must clear attribute 16 and nothing else: the
  // compression attribute, set by a different record, has to survive.
  ASSERT_EQ(Run([&](Transaction* t) {
              return ObjectWriteEncryptionRecord(&node_, t, EncryptionRecord{0, {}});
            }),
            kVaultOk);
  EXPECT_EQ(attributes(), kAttrFile | kAttrCompressed);
  ASSERT_EQ(Run([&](Transaction* t) {
              return ObjectDeleteRecord(&node_, t, kRecordCompression, 0, kVaultOk);
            }),
            kVaultOk);
  EXPECT_EQ(attributes(), kAttrFile);
  // Writes and deletes the record in one transaction, so the delete has to undo an attribute that
  // was set earlier in the same transaction and is not yet committed.
  ASSERT_EQ(Run([&](Transaction* t) {
              int result = ObjectWriteEncryptionRecord(&node_, t, encryption);
              if (result == kVaultOk)
                result = ObjectDeleteRecord(&node_, t, kRecordEncryption, 0, kVaultOk);
              return result;
            }),
            kVaultOk);
  EXPECT_EQ(attributes(), kAttrFile);
  // The variable still holds the zlib settings read earlier, so the values below show that a read
  // fills in the result even when no record is stored.
  ASSERT_EQ(
      Run([&](Transaction* t) { return ObjectReadCompressionRecord(&node_, t, &compression); },
          false),
      kVaultOk);
  EXPECT_EQ(compression.method, 0);
  EXPECT_EQ(compression.level, 0);
  EXPECT_EQ(compression.blocks_per_cluster, 1) << "an absent record reads as 1 block per cluster";
}

// The password hash is salted with the key id: the object id while the
// file has no data stream record of its own, else the record's key id.
TEST_F(FixedRecords, EncryptionStoresTheNormalisedModeAndAHashSaltedWithTheKeyId) {
  CryptoContext crypto{};
  const uint8_t vault_id[kVaultIdBytes] = {9, 8, 7};
  CryptoSetVaultId(&crypto, vault_id);
  const uint8_t password[] = {'s', 'e', 'c', 'r', 'e', 't'};
  // The order matters: the pass with 0 needs an object without a data stream record, and the
  // second pass then adds one with its own key id.
  for (uint32_t key_id : {0u, 0xCAFEBABEu}) {
    SCOPED_TRACE(key_id);
    if (key_id != 0) {
      DataStreamRecord stream{0, 0, 0, 0, 0, 0, key_id};
      ASSERT_EQ(Run([&](Transaction* t) {
                  return ObjectSetRecordImage(&node_, t, EncodeStreamRecord(stream), 0);
                }),
                kVaultOk);
    }
    ASSERT_EQ(Run([&](Transaction* t) {
                return ObjectSetEncryption(&node_, t, &crypto, 1, password, sizeof password);
              }),
              kVaultOk);
    EncryptionRecord stored{};
    ASSERT_EQ(
        Run([&](Transaction* t) { return ObjectReadEncryptionRecord(&node_, t, &stored); }, false),
        kVaultOk);
    EXPECT_EQ(stored.mode, 2);
    std::array<uint8_t, kPasswordHashBytes> expected{};
    // Mode 1 was asked for and mode 2 is stored, so the expected hash is computed with 2, the mode
    // a later reader will find in the record.
    ASSERT_EQ(CryptoHashPassword(&crypto, 2, password, sizeof password,
                                 key_id == 0 ? kObjectId : key_id, expected.data(), 0),
              kVaultOk);
    EXPECT_EQ(stored.password_hash, expected);
    EXPECT_EQ(Stored().attributes, kAttrFile | kAttrEncrypted);
  }
  // The page already holds a valid encryption record here, so the refused call must neither
  // replace it nor touch the attributes.
  std::vector<uint8_t> before = HeaderPage();
  EXPECT_NE(Run([&](Transaction* t) {
              return ObjectSetEncryption(&node_, t, &crypto, 7, password, sizeof password);
            }),
            kVaultOk);
  EXPECT_EQ(HeaderPage(), before) << "an unknown mode writes nothing";
}

TEST_F(FixedRecords, CompressionSettingsAreStoredNormalisedOrNotAtAll) {
  // A level and a cluster size of 0 ask for defaults: the record must read back as level 6 with 16
  // blocks per cluster.
  ASSERT_EQ(Run([&](Transaction* t) {
              return ObjectSetCompression(&node_, t, nullptr, kCompressionZlib, 0, 0);
            }),
            kVaultOk);
  CompressionRecord stored{};
  auto read = [&] {
    EXPECT_EQ(
        Run([&](Transaction* t) { return ObjectReadCompressionRecord(&node_, t, &stored); }, false),
        kVaultOk);
  };
  read();
  EXPECT_EQ(stored.method, kCompressionZlib);
  EXPECT_EQ(stored.level, 6);
  EXPECT_EQ(stored.blocks_per_cluster, 16);
  std::vector<uint8_t> before = HeaderPage();
  // Method and level match what was just stored, so the refusal can only be due to the 3 blocks
  // per cluster.
  EXPECT_EQ(Run([&](Transaction* t) {
              return ObjectSetCompression(&node_, t, nullptr, kCompressionZlib, 6, 3);
            }),
            kVaultInvalidParameter);
  EXPECT_EQ(HeaderPage(), before);
}

TEST_F(FixedRecords, UpdateTimesRaisesOnlyToLaterTimesAndWritesOnlyAChange) {
  struct Case {
    const char* name;
    uint32_t attributes;
    uint32_t mask;
    FileTicks time;
    bool changes;
    FileTicks modification;
    FileTicks change;
    FileTicks last_access;
  };
  // Modification starts at kTime + 3, change at kTime + 2 and last access at kTime + 4. A
  // modification or change time moves only forward: kTime + 50 is stored, kTime is ignored. The
  // last access is stored as given, so in the final case it drops to kTime while the change time,
  // asked for in the same call, stays. The directory modification bit works only on an object with
  // the directory attribute.
  const Case cases[] = {
      {"later modification", kAttrFile, kTimeModification, kTime + 50, true, kTime + 50, kTime + 2,
       kTime + 4},
      {"earlier modification", kAttrFile, kTimeModification, kTime, false, kTime + 3, kTime + 2,
       kTime + 4},
      {"later change", kAttrFile, kTimeChange, kTime + 50, true, kTime + 3, kTime + 50, kTime + 4},
      {"directory modification of a file", kAttrFile, kTimeDirectoryModification, kTime + 50, false,
       kTime + 3, kTime + 2, kTime + 4},
      {"directory modification of a directory", kAttrDirectory, kTimeDirectoryModification,
       kTime + 50, true, kTime + 50, kTime + 2, kTime + 4},
      {"last access with a change goes back too", kAttrFile, kTimeChange | kTimeLastAccess, kTime,
       true, kTime + 3, kTime + 2, kTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Store(Info(c.attributes, 0644)));
    // The update runs twice: first rolled back, to see whether it takes the page at all, then
    // committed, to see the stored times. Without the first run, a needless write of equal values
    // would go unnoticed.
    EXPECT_EQ(
        ChangesHeader([&](Transaction* t) { return ObjectUpdateTimes(&node_, t, c.mask, c.time); }),
        c.changes);
    ASSERT_EQ(Run([&](Transaction* t) { return ObjectUpdateTimes(&node_, t, c.mask, c.time); }),
              kVaultOk);
    ObjectInfoRecord info = Stored();
    EXPECT_EQ(info.modification, c.modification);
    EXPECT_EQ(info.change, c.change);
    EXPECT_EQ(info.last_access, c.last_access);
  }
}

// A read stores the access time only when the vault asks for it, inside the
// reading transaction (so a rollback takes it back, and a crash cannot tear
// the page outside the journal), and never on a read-only vault.
TEST_F(FixedRecords, ReadsStoreTheAccessTimeAsAChangeOfTheirTransaction) {
  auto read = [&](Transaction* t) {
    std::vector<uint8_t> data;
    bool found = false;
    return ObjectReadRecordAlloc(&node_, t, kRecordInfo, &found, &data);
  };
  EXPECT_FALSE(ChangesHeader(read)) << "setting off";
  registry_.update_last_access = 1;
  EXPECT_TRUE(ChangesHeader(read));
  EXPECT_EQ(Stored().last_access, kTime + 4) << "rolled back with its transaction";
  vault_.manager()->read_only = 1;
  EXPECT_FALSE(ChangesHeader(read)) << "read-only vault";
  vault_.manager()->read_only = 0;
  FileTicks before = TicksNow();
  ASSERT_EQ(Run(read), kVaultOk);
  // Switched off before reading back, so the values checked come from the committed read above and
  // not from the checking itself.
  registry_.update_last_access = 0;
  ObjectInfoRecord info = Stored();
  EXPECT_GE(info.last_access, before);
  EXPECT_EQ(info.modification, kTime + 3);
  // Only an information record at the start of the header page is touched.
  ASSERT_EQ(Run([&](Transaction* t) { return ObjectDeleteRecord(&node_, t, kRecordInfo, 0, 0); }),
            kVaultOk);
  // With the information record deleted, this tag becomes the first record of the header page. A
  // read with the setting on must then write nothing, since that place no longer holds an access
  // time.
  ASSERT_EQ(Run([&](Transaction* t) {
              const uint8_t tag[] = {1, 2, 3};
              return ObjectSetRecord(&node_, t, 0xD000, tag, 0);
            }),
            kVaultOk);
  registry_.update_last_access = 1;
  EXPECT_FALSE(ChangesHeader([&](Transaction* t) {
    std::vector<uint8_t> data;
    bool found = false;
    return ObjectReadRecordAlloc(&node_, t, 0xD000, &found, &data);
  }));
}

TEST_F(FixedRecords, ATouchingWriteOrDeleteRaisesTheChangeTime) {
  const uint8_t tag[] = {1, 2, 3};
  ASSERT_EQ(Run([&](Transaction* t) { return ObjectSetRecord(&node_, t, 0xD000, tag, 0); }),
            kVaultOk);
  EXPECT_EQ(Stored().change, kTime + 2);
  FileTicks before = TicksNow();
  ASSERT_EQ(Run([&](Transaction* t) { return ObjectSetRecord(&node_, t, 0xD001, tag, 1); }),
            kVaultOk);
  FileTicks written = Stored().change;
  EXPECT_GE(written, before);
  EXPECT_EQ(Stored().modification, kTime + 3);
  // Puts the change time back to kTime + 2. Left as the write above raised it, it would already
  // satisfy the check after the delete.
  Store(Info(kAttrFile, 0644));
  ASSERT_EQ(Run([&](Transaction* t) { return ObjectDeleteRecord(&node_, t, 0xD000, 1, 0); }),
            kVaultOk);
  EXPECT_GE(Stored().change, before);
}

// Turns pairs of hex digits into bytes. Spaces may stand between bytes but not inside a pair, so
// each group needs an even number of digits.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// The information record goes first wherever it is added; the others
// follow in the order they were added.
TEST_F(FixedRecords, HeaderPageBytesOfTheFourFixedRecords) {
  EncryptionRecord encryption{2, {}};
  for (uint32_t i = 0; i < kPasswordHashBytes; ++i)
    encryption.password_hash[i] = static_cast<uint8_t>(0xA0 + i);
  // The logical size is larger than 32 bits can hold, so the expected bytes show that the field is
  // eight bytes wide.
  DataStreamRecord stream{0x100000200, 5, 4, 0, 0, 0, 0xCAFEBABE};
  // The information record is deleted and added last on purpose: it must still end up first, ahead
  // of compression, data stream and encryption, which keep the order of these calls. It is written
  // whole, so attributes 8 and 16 are given explicitly.
  ASSERT_EQ(Run([&](Transaction* t) {
              int result = ObjectWriteCompressionRecord(&node_, t, {kCompressionZlib, 6, 4});
              if (result == kVaultOk)
                result = ObjectSetRecordImage(&node_, t, EncodeStreamRecord(stream), 0);
              if (result == kVaultOk) result = ObjectWriteEncryptionRecord(&node_, t, encryption);
              if (result == kVaultOk) result = ObjectDeleteRecord(&node_, t, kRecordInfo, 0, 0);
              if (result == kVaultOk)
                result = ObjectWriteInfo(&node_, t, Info(kAttrFile | 8 | 16, 0100644));
              return result;
            }),
            kVaultOk);
  // Each record starts with its size, head included, and its type, both little-endian. The sizes
  // 80, 8, 32 and 40 add up to 160, the used count a000.
  std::vector<uint8_t> expected = Hex(
      // next page, used 160, first record at 0
      "00000000 a000 0000"
      // 0xF001: id, attributes 1|8|16, 0100644, uid 1000, gid 100, zero, times
      "5000 01f0 44332211 19000000 a4810000 e8030000 64000000 0000000000000000"
      "010000000000d001 020000000000d001 030000000000d001 040000000000d001"
      "050000000000d001 060000000000d001"
      // 0xF201: zlib, level 6, 4 blocks per cluster
      "0800 01f2 03 06 04 00"
      // 0xF002: logical size, allocated, stored, no inline data, key id
      "2000 02f0 0002000001000000 05000000 04000000 0000 00 00 bebafeca 00000000"
      // 0xF003: XTS-AES-256 and the password hash
      "2800 03f0 02 000000"
      "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
  // The comparison starts at page offset 24, with the next-page field, and runs to the end of the
  // page, so the unused tail must be zero. Before that only the page type and the previous field
  // are checked.
  expected.resize(txn_test::kPage - 24, 0);
  std::vector<uint8_t> page = HeaderPage();
  EXPECT_EQ(page[kPageTypeOffset], kPageTypeRecordChain);
  EXPECT_EQ(LoadLe32(page.data() + kChainPreviousOffset), records_test::kHeaderOwner);
  EXPECT_EQ(std::vector<uint8_t>(page.begin() + 24, page.end()), expected);
}

}  // namespace
}  // namespace corvenna
