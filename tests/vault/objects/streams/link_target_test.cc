// Link targets stored inline while they fit in the header page and in a
// page chain beyond, switched between both forms without leaving a page.
#include <gtest/gtest.h>

#include <string>

#include "tests/vault/objects/streams/stream_files.h"

namespace corvenna {
namespace streams_test {
namespace {

int CreateLink(ObjectVault& vault, const std::string& name) {
  return CreateEntry(vault, name, kAttrLink, 0777);
}

// The lookup and the write share one transaction. The node is released whenever the lookup gave
// one, also when the write failed. The length passed on counts char16_t units, not bytes.
int WriteTarget(ObjectVault& vault, const std::string& name, const std::u16string& target) {
  return vault.Run([&](Transaction* transaction) {
    ObjectNode* node = nullptr;
    int result = LookUp(vault, transaction, name, &node);
    if (result == kVaultOk)
      result = ObjectWriteLinkTarget(node, transaction, target.data(),
                                     static_cast<uint32_t>(target.size()));
    if (node != nullptr) ObjectRelease(node, 0, nullptr);
    return result;
  });
}

int ReadTarget(ObjectVault& vault, const std::string& name, std::u16string* target) {
  // The trailing false is the commit argument of Run, so this transaction leaves nothing behind in
  // the vault.
  return vault.Run(
      [&](Transaction* transaction) {
        ObjectNode* node = nullptr;
        int result = LookUp(vault, transaction, name, &node);
        if (result == kVaultOk) result = ObjectReadLinkTarget(node, transaction, target);
        if (node != nullptr) ObjectRelease(node, 0, nullptr);
        return result;
      },
      false);
}

TEST(LinkTarget, InlineWhileItFitsAndInAChainBeyond) {
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  uint32_t baseline = vault.UsedPages();
  ASSERT_EQ(CreateLink(vault, "link"), kVaultOk);
  // Taken before a target exists, so it is the page count that a link with an inline target has to
  // match.
  uint32_t with_link = vault.UsedPages();
  std::u16string shorter = u"a/b/c";
  std::u16string longer;
  // 900 units are 1800 bytes as UTF-16, more than three whole pages of 512 bytes, so this target
  // cannot stay in the header page.
  for (int i = 0; i < 900; ++i) longer += static_cast<char16_t>(u'A' + i % 26);
  // Short, long, short again, long again: each read back, one form kept.
  for (const std::u16string* target : {&shorter, &longer, &shorter, &longer}) {
    ASSERT_EQ(WriteTarget(vault, "link", *target), kVaultOk);
    std::u16string got;
    ASSERT_EQ(ReadTarget(vault, "link", &got), kVaultOk);
    EXPECT_EQ(got, *target);
    if (target == &shorter) {
      // Exact equality matters on the third pass: the long target came before it, so a chain page
      // left behind would show here.
      EXPECT_EQ(vault.UsedPages(), with_link);
    } else {
      EXPECT_GT(vault.UsedPages(), with_link + 2);
    }
    EXPECT_TRUE(vault.Walk().empty());
  }
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  // The last pass wrote the long target, so that is what must come back after the reopen.
  std::u16string got;
  ASSERT_EQ(ReadTarget(vault, "link", &got), kVaultOk);
  EXPECT_EQ(got, longer);
  ASSERT_EQ(DeleteFile(vault, "link"), kVaultOk);
  // The link is deleted while its target is in a chain, so returning to the baseline shows that
  // the chain was freed along with the link.
  EXPECT_EQ(vault.UsedPages(), baseline);
}

TEST(LinkTarget, AFileIsNoLink) {
  ObjectVault vault(4096, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(CreateFile(vault, "f"), kVaultOk);
  // Filled beforehand so that the check below proves that the refused read clears the string, not
  // that it merely left it empty.
  std::u16string got = u"left";
  EXPECT_EQ(ReadTarget(vault, "f", &got), kVaultNotASymbolicLink);
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace streams_test
}  // namespace corvenna
