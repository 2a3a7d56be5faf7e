// Exchanging the data of two open files by moving their streams: after a
// commit each file holds the other's data, records and all; after a
// rollback each holds its own again.
#include <gtest/gtest.h>

#include <vector>

#include "tests/vault/objects/streams/stream_files.h"

namespace corvenna {
namespace streams_test {
namespace {

constexpr uint32_t kPageSize = 4096;

// The values wrap at 256, and the seed shifts the whole pattern, so data made from different seeds
// differs from the first byte on.
std::vector<uint8_t> Bytes(size_t length, uint8_t seed) {
  std::vector<uint8_t> data(length);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + i * 3);
  return data;
}

int Exchange(ObjectVault& vault, OpenFile& a, OpenFile& b, bool commit) {
  return vault.Run(
      [&](Transaction* transaction) {
        DataStream* from_a = nullptr;
        DataStream* from_b = nullptr;
        // Both streams are taken off before either is bound, because a node points to one stream
        // at a time. The first failure skips the remaining steps and is returned.
        int result = ObjectUnbindStream(a.node(), transaction, &from_a);
        if (result == kVaultOk) result = ObjectUnbindStream(b.node(), transaction, &from_b);
        if (result == kVaultOk) result = ObjectBindStream(b.node(), transaction, from_a);
        if (result == kVaultOk) result = ObjectBindStream(a.node(), transaction, from_b);
        return result;
      },
      commit);
}

std::vector<uint8_t> Contents(ObjectVault& vault, const std::string& name) {
  OpenFile file;
  EXPECT_EQ(file.Open(vault, name), kVaultOk);
  std::vector<uint8_t> got;
  // Asks for 1 MiB, far above the 20329 bytes of the larger file, so the read returns the file up
  // to its end.
  EXPECT_EQ(file.Read(0, 1 << 20, &got), kVaultOk);
  return got;
}

TEST(StreamMove, ExchangeSwapsTheDataAndARollbackKeepsIt) {
  const std::vector<uint8_t> small = Bytes(100, 1);
  // Five full blocks and 9 bytes, which is stored paged, while the 100 bytes above stay inline.
  // The exchange thus moves both stored forms.
  const std::vector<uint8_t> large = Bytes(5 * (kPageSize - 32) + 9, 2);
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    ObjectVault vault(kPageSize, 1);
    ASSERT_EQ(vault.Format(), kVaultOk);
    ASSERT_EQ(CreateFile(vault, "a"), kVaultOk);
    ASSERT_EQ(CreateFile(vault, "b"), kVaultOk);
    {
      OpenFile a;
      OpenFile b;
      ASSERT_EQ(a.Open(vault, "a"), kVaultOk);
      ASSERT_EQ(b.Open(vault, "b"), kVaultOk);
      ASSERT_EQ(a.Write(0, small), kVaultOk);
      ASSERT_EQ(b.Write(0, large), kVaultOk);
      // Both files are stored before the exchange, so a rollback has its own data and records to
      // return to.
      ASSERT_EQ(a.Flush(), kVaultOk);
      ASSERT_EQ(b.Flush(), kVaultOk);
      int result = Exchange(vault, a, b, commit);
      ASSERT_EQ(result, kVaultOk);
      // An open stream follows its data, not the name.
      EXPECT_EQ(a.stream()->owner, commit ? b.node() : a.node());
      // The link from node to stream has to agree with the link from stream to owner checked
      // above: after a commit, node a holds the stream that b opened.
      EXPECT_EQ(a.node()->stream, commit ? b.stream() : a.stream());
      // Close detaches by node and not by the stream pointer it kept, so it also works after the
      // streams have changed places.
      ASSERT_EQ(a.Close(), kVaultOk);
      ASSERT_EQ(b.Close(), kVaultOk);
    }
    // After the reopen the contents come from what was stored, not from streams still in memory.
    ASSERT_EQ(vault.Reopen(), kVaultOk);
    EXPECT_TRUE(Contents(vault, "a") == (commit ? large : small));
    EXPECT_TRUE(Contents(vault, "b") == (commit ? small : large));
    StoredRecords stored;
    ASSERT_EQ(ReadStoredRecords(vault, "a", &stored), kVaultOk);
    // The form travels with the data: a commit leaves file a paged although it was written inline.
    EXPECT_EQ(stored.Mode(), commit ? kStreamPaged : kStreamInline);
    EXPECT_TRUE(vault.Walk().empty());
  }
}

}  // namespace
}  // namespace streams_test
}  // namespace corvenna
