// Exchanging the data of two files: the data and modification times swap,
// everything else stays with its object; refused exchanges, and exchanges
// whose commit fails at any storage operation, leave both files as they
// were, open handles included.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/vault/api/namespace/full_listing.h"
#include "vault/api/vault_move.h"
#include "vault/objects/tags.h"

namespace corvenna {
namespace namespace_test {
namespace {

// The 15 bytes here and the 3000 below differ in size as well as content, so a swap that carried
// over the bytes but not the length would show.
const std::string kSmall = "small data of a";
const std::string kLarge(3000, 'b');  // paged at 512-byte pages

// Each test starts from a new vault in which /a and /b both have data and a named stream s, /link
// is a second name for /a, and only /a carries a tag. The differences between the two files are
// what show which parts moved.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(CreateDirectory(vault_, u"/d"), kVaultOk);
    ASSERT_EQ(WriteFile(vault_, u"/a", kSmall), kVaultOk);
    ASSERT_EQ(WriteFile(vault_, u"/b", kLarge), kVaultOk);
    ASSERT_EQ(WriteFile(vault_, u"/a:s", "stream of a"), kVaultOk);
    ASSERT_EQ(WriteFile(vault_, u"/b:s", "stream of b"), kVaultOk);
    ASSERT_EQ(CreateLink(vault_, u"/link", u"/a"), kVaultOk);
    ASSERT_EQ(SetTag(u"/a", "a's tag"), kVaultOk);
  }

  // Passwords are passed with their length, so the default empty string arrives as length 0 with a
  // pointer that is not null.
  int Exchange(const std::u16string& a, const std::u16string& b, const std::string& password_a = "",
               const std::string& password_b = "") {
    return VaultExchangeFileData(vault_.context(), a.c_str(),
                                 reinterpret_cast<const uint8_t*>(password_a.data()),
                                 static_cast<uint32_t>(password_a.size()), b.c_str(),
                                 reinterpret_cast<const uint8_t*>(password_b.data()),
                                 static_cast<uint32_t>(password_b.size()));
  }

  // Runs a step on the object a path names, inside one transaction and with the object locked. The
  // step's result becomes the transaction's, and a path that does not resolve returns its code
  // without running the step. Stream paths such as /a:s are accepted too.
  template <typename Step>
  int OnNode(const std::u16string& path, Step step) {
    return vault_.Run([&](Transaction* transaction) {
      ResolvedPath resolved;
      int result = VaultResolvePath(vault_.context(), transaction, path.c_str(),
                                    ResolveRequest{.allow_stream = true}, &resolved);
      if (result != kVaultOk) return result;
      {
        // The guard's block closes before the path is released, so the lock is not still held on a
        // node whose reference has been given back.
        ObjectLockGuard guard(resolved.node);
        result = step(transaction, resolved.node);
      }
      ResolvedPathRelease(&resolved);
      return result;
    });
  }

  // The name and the three numbers after its length must match those in HasTag, which looks the
  // tag up by them.
  int SetTag(const std::u16string& path, const std::string& value) {
    return OnNode(path, [&](Transaction* transaction, ObjectNode* node) {
      return ObjectSetTag(node, transaction, u"note", 4, 1, 0xD400, 0xD7FF, 0,
                          reinterpret_cast<const uint8_t*>(value.data()),
                          static_cast<uint32_t>(value.size()));
    });
  }

  // A failure is recorded but does not stop the test; if the path does not resolve, the record
  // comes back zeroed.
  ObjectInfoRecord Info(const std::u16string& path) {
    ObjectInfoRecord info{};
    EXPECT_EQ(
        OnNode(path, [&](Transaction* transaction,
                         ObjectNode* node) { return ObjectReadInfo(node, transaction, &info); }),
        kVaultOk);
    return info;
  }

  // Only presence is asked for, so the outputs for the tag's contents are null.
  bool HasTag(const std::u16string& path) {
    bool found = false;
    EXPECT_EQ(OnNode(path,
                     [&](Transaction* transaction, ObjectNode* node) {
                       return ObjectGetTag(node, transaction, u"note", 4, 1, 0xD400, 0xD7FF, &found,
                                           nullptr, nullptr, nullptr, nullptr, 0);
                     }),
              kVaultOk);
    return found;
  }

  ObjectVault vault_{512, 1};
};

TEST_F(ExchangeTest, DataAndModificationTimesSwapEverythingElseStays) {
  const ObjectInfoRecord a = Info(u"/a");
  const ObjectInfoRecord b = Info(u"/b");
  // With equal times the swap checked below would prove nothing.
  ASSERT_NE(a.modification, b.modification);
  // Naming /a through its link shows that the exchange works on the object and not on the name:
  // the new data is then read under /a.
  ASSERT_EQ(Exchange(u"/link", u"/b"), kVaultOk);
  // The first round checks the running vault and the second what a reopen brings back.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "open" : "reopened");
    EXPECT_EQ(ReadFile(vault_, u"/a"), kLarge);
    EXPECT_EQ(ReadFile(vault_, u"/b"), kSmall);
    EXPECT_EQ(ReadFile(vault_, u"/a:s"), "stream of a");
    const ObjectInfoRecord after_a = Info(u"/a");
    const ObjectInfoRecord after_b = Info(u"/b");
    EXPECT_EQ(after_a.modification, b.modification);
    EXPECT_EQ(after_b.modification, a.modification);
    EXPECT_EQ(after_a.object_id, a.object_id);
    EXPECT_EQ(after_a.creation, a.creation);
    EXPECT_EQ(after_a.permissions, a.permissions);
    EXPECT_EQ(after_a.attributes, a.attributes);
    EXPECT_TRUE(HasTag(u"/a"));
    EXPECT_FALSE(HasTag(u"/b"));
    EXPECT_TRUE(vault_.Walk().empty());
    ASSERT_EQ(vault_.Reopen(), kVaultOk);
  }
  // Two named streams can be exchanged with each other as well; mixing one with a file's main data
  // is refused, as RefusedExchangesChangeNothing shows.
  ASSERT_EQ(Exchange(u"/a:s", u"/b:s"), kVaultOk);
  EXPECT_EQ(ReadFile(vault_, u"/a:s"), "stream of b");
}

// Data written through a handle and not yet flushed goes with the data.
TEST_F(ExchangeTest, UnflushedWritesOfAnOpenHandleMoveWithTheData) {
  Handle a;
  ASSERT_EQ(OpenFile(vault_, u"/a", &a), kVaultOk);
  // This turns "small data of a" into "SMALL data of a" and leaves it unflushed when the exchange
  // runs.
  ASSERT_EQ(WriteAt(a.get(), 0, "SMALL"), kVaultOk);
  ASSERT_EQ(Exchange(u"/a", u"/b"), kVaultOk);
  // The handle was opened on /a but now writes to the data under /b: five bytes at offset 5
  // replace " data", giving "SMALL DATA of a".
  ASSERT_EQ(WriteAt(a.get(), 5, " DATA"), kVaultOk);
  ASSERT_EQ(FileHandleClose(a.get()), kVaultOk);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  EXPECT_EQ(ReadFile(vault_, u"/b"), "SMALL DATA of a");
  EXPECT_TRUE(ReadFile(vault_, u"/a") == kLarge);
}

TEST_F(ExchangeTest, RefusedExchangesChangeNothing) {
  FileCreateRequest encrypted;
  encrypted.access = kReadWrite;
  encrypted.encryption = 2;
  encrypted.password = reinterpret_cast<const uint8_t*>("secret");
  encrypted.password_length = 6;
  FileHandle* handle = nullptr;
  ASSERT_EQ(VaultCreateFile(vault_.context(), u"/e", encrypted, &handle), kVaultOk);
  ASSERT_EQ(WriteAt(handle, 0, "encrypted data"), kVaultOk);
  ASSERT_EQ(FileHandleCloseAndFree(handle), kVaultOk);
  // The password goes with the first path; the second is always passed an empty one.
  struct Case {
    const char* a;
    const char* b;
    const char* password;
    int result;
  };
  // A directory counts as a file not found, while a missing parent gives the path code. /link and
  // /a are two names of one object, so that pair is refused like /a with itself.
  const Case cases[] = {
      {"/a", "/missing", "", kVaultFileNotFound},   {"/d", "/a", "", kVaultFileNotFound},
      {"/a", "/nodir/x", "", kVaultPathNotFound},   {"/a", "/a", "", kVaultInvalidParameter},
      {"/link", "/a", "", kVaultInvalidParameter},  {"/a:s", "/b", "", kVaultInvalidParameter},
      {"/e", "/a", "wrong", kVaultInvalidPassword},
  };
  Handle open_a;
  ASSERT_EQ(OpenFile(vault_, u"/a", &open_a), kVaultOk);
  // One listing serves all the cases, because each refusal must leave the vault exactly as the
  // first found it. The handle on /a stays open throughout, so the refusals are tried on a file in
  // use.
  const Listing before = FullListing(vault_);
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.a) + " <-> " + test.b);
    EXPECT_EQ(Exchange(U16(test.a), U16(test.b), test.password), test.result);
    EXPECT_EQ(Differences(before, FullListing(vault_)), "");
  }
  // The same pair that failed with the wrong password now succeeds, so the refusal came from the
  // password alone.
  ASSERT_EQ(Exchange(u"/e", u"/a", "secret"), kVaultOk);
  std::string data(kSmall.size(), '\0');
  uint32_t done = 0;
  // The open handle follows its data to e.
  ASSERT_EQ(StreamReadAt(open_a.get(), 0, data.data(), static_cast<uint32_t>(data.size()), &done),
            kVaultOk);
  EXPECT_EQ(data, kSmall);
  // No password is given here: the encryption left /e together with the data, and /a is now the
  // file opened with "secret".
  EXPECT_EQ(ReadFile(vault_, u"/e"), kSmall);
  FileHandle* reopened = nullptr;
  ASSERT_EQ(VaultOpenFile(vault_.context(), u"/a", HandleAccess{1, 0, 0, 0},
                          reinterpret_cast<const uint8_t*>("secret"), 6, 0, &reopened),
            kVaultOk);
  data.assign(14, '\0');
  EXPECT_EQ(StreamReadAt(reopened, 0, data.data(), 14, &done), kVaultOk);
  EXPECT_EQ(data, "encrypted data");
  EXPECT_EQ(FileHandleCloseAndFree(reopened), kVaultOk);
}

// Fails the nth storage operation from the exchange on, for every n until
// the exchange succeeds, then reopens. Where the exchange did not reach the
// reopened vault, the failed call left both files, and the handles open on
// them, as they were; where it did, both files hold the other's data.
TEST_F(ExchangeTest, AnExchangeFailingAnywhereIsWholeOrLeavesBothAsTheyWere) {
  // Not constant: a pass whose exchange reached storage despite its error replaces it further
  // down.
  Listing before = FullListing(vault_);
  bool exchanged = false;
  for (int nth = 1; nth < 200 && !exchanged; ++nth) {
    SCOPED_TRACE(::testing::Message() << "operation " << nth);
    Handle a;
    Handle b;
    // Each pass opens new handles, since the reopen at its end closes the session the old ones
    // belonged to.
    ASSERT_EQ(OpenFile(vault_, u"/a", &a), kVaultOk);
    ASSERT_EQ(OpenFile(vault_, u"/b", &b), kVaultOk);
    // Armed after the opens, so operation 1 is the first one the exchange itself makes.
    vault_.storage().FailOperation(CrashStorage::Op::kAny, nth, EIO, false);
    int result = Exchange(u"/a", u"/b");
    // Cleared at once, so that the reads, closes and listing below meet working storage and show
    // only what the exchange left.
    vault_.storage().ClearFailure();
    exchanged = result == kVaultOk;
    if (exchanged) break;
    // What the failed call left in this session.
    bool attached = (a.get()->stream->owner->flags & kNodeStreamAttached) != 0 &&
                    (b.get()->stream->owner->flags & kNodeStreamAttached) != 0;
    std::string through_a(kSmall.size(), '\0');
    uint32_t done = 0;
    int read =
        StreamReadAt(a.get(), 0, through_a.data(), static_cast<uint32_t>(kSmall.size()), &done);
    int closed_a = FileHandleClose(a.get());
    int closed_b = FileHandleClose(b.get());
    bool refusing = vault_.manager()->commit_failed.load();
    // A manager whose commit failed is not asked for a listing. The empty string would pass as no
    // difference, so the unchanged branch checks the flag as well.
    std::string left = refusing ? "" : Differences(before, FullListing(vault_));
    // Both handles must be gone before the vault they belong to is reopened.
    a.reset();
    b.reset();
    ASSERT_EQ(vault_.Reopen(), kVaultOk);
    // The content of /a decides the branch: the small data means that the exchange never took
    // hold, and then the handles, their closes and the listing must all look untouched.
    if (ReadFile(vault_, u"/a") == kSmall) {
      EXPECT_TRUE(ReadFile(vault_, u"/b") == kLarge);
      EXPECT_TRUE(attached);
      EXPECT_EQ(read, kVaultOk);
      EXPECT_EQ(through_a, kSmall);
      EXPECT_EQ(closed_a, kVaultOk);
      EXPECT_EQ(closed_b, kVaultOk);
      EXPECT_FALSE(refusing);
      EXPECT_EQ(left, "");
      EXPECT_EQ(Differences(before, FullListing(vault_)), "");
    } else {
      // The call reported an error, yet its commit was on storage. Both files must then be
      // swapped, never just one; what the old handles returned is not checked here.
      EXPECT_TRUE(ReadFile(vault_, u"/a") == kLarge);
      EXPECT_TRUE(ReadFile(vault_, u"/b") == kSmall);
      // Exchanging back restores the starting contents for the next pass, and the new listing
      // becomes what later passes are compared with.
      ASSERT_EQ(Exchange(u"/a", u"/b"), kVaultOk);
      before = FullListing(vault_);
    }
  }
  // Fails if the loop ran out at 199 operations without a clean exchange, in which case not every
  // point of failure was tried.
  ASSERT_TRUE(exchanged);
  EXPECT_TRUE(ReadFile(vault_, u"/a") == kLarge);
  EXPECT_TRUE(ReadFile(vault_, u"/b") == kSmall);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  EXPECT_TRUE(ReadFile(vault_, u"/a") == kLarge);
  EXPECT_TRUE(vault_.Walk().empty());
}

}  // namespace
}  // namespace namespace_test
}  // namespace corvenna
