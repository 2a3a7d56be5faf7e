// File encryption and file passwords: what reaches storage (no plaintext;
// block payloads that OpenSSL decrypts under the file key, inline data as
// unit 0), which passwords open a file, how the file-password hook is
// asked, the key cache's lifetimes on a moved clock, and changes of a
// file's encryption that keep its data, free the old copy and, cut off,
// leave it old.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <set>

#include "tests/vault/objects/encryption/encrypted_files.h"
#include "tests/vault/storage/crypto/vault_crypto_reference.h"
#include "tests/vault/storage/transactions/tree_workload.h"
#include "vault/objects/block_map.h"
#include "vault/storage/byte_order.h"

namespace corvenna {
namespace objects_test {
namespace {

// Works on the base's default 4096-byte pages and adds a key derivation that does not go through
// the engine, so a mistake in the engine's own derivation cannot hide in both sides of a
// comparison.
class FileEncryption : public EncryptedFiles {
 protected:
  // The key OpenSSL derives from the password for the named file: its
  // object id is the key id.
  testing::Bytes KeyOf(const std::u16string& name, const Password& password) {
    // The object id is assigned at creation, so it is looked up in the vault. If the lookup fails,
    // info stays zeroed and the key comes out wrong; the expectation then names the cause, as a
    // function returning a value cannot use ASSERT.
    ObjectInfoRecord info{};
    EXPECT_EQ(OnFile(name,
                     [&](ObjectNode* file) {
                       return vault_.Run(
                           [&](Transaction* t) { return ObjectReadInfo(file, t, &info); }, false);
                     }),
              kVaultOk);
    testing::Bytes vault_id(vault_.context()->crypto.vault_id,
                            vault_.context()->crypto.vault_id + kVaultIdBytes);
    // 64 bytes because XTS with AES-256 takes two 32-byte keys.
    return testing::OpenSslPbkdf2(testing::Text(password),
                                  testing::KeySalt(info.object_id, vault_id), 64);
  }
};

// Both passwords are 12 bytes long, so a check that looked only at the length could not tell them
// apart.
const Password kOld = "old password";
const Password kNew = "new password";

// File bytes one block page holds: everything after the header, to the end of the page. The tests
// size files in these units, so 3 * payload - 100 fills two blocks and leaves the third 100 bytes
// short.
uint32_t PayloadOf(uint32_t page_size) {
  return page_size - kDataBlockPayloadOffset;
}

// Recognisable text, so that any stretch of it found in an image is a leak.
std::vector<uint8_t> Marked(const std::string& marker, size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t(marker[i % marker.size()]);
  return data;
}

// The same seed gives the same bytes on every platform, since the standard fixes the output of
// mt19937; a failure seen with one seed can be repeated.
std::vector<uint8_t> Random(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> data(size);
  for (uint8_t& byte : data) byte = uint8_t(random());
  return data;
}

// Matches at any byte offset, not only at page or block starts. An empty needle would count as
// found, so callers pass real bytes.
bool Contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

TEST_F(FileEncryption, StoredPagesHoldNoPlaintextOfAnEncryptedFile) {
  const uint32_t payload = PayloadOf(vault_.page_size());
  struct Case {
    std::u16string name;
    EncryptionMode mode;
    size_t size;
  };
  // One file stored inline, one of three blocks with a short last one, one of two exactly full
  // blocks under the other cipher. The name is part of the marker, so a hit belongs to one file
  // only.
  const Case cases[] = {
      {u"inline", kXtsAes, 100},
      {u"paged", kXtsAes, 3 * payload - 100},
      {u"camellia", kXtsCamellia, 2 * payload},
      {u"control", 0, 2 * payload},  // unencrypted: shows the search finds plaintext
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.name));
    ASSERT_EQ(Create(c.name, c.mode, kOld), kVaultOk);
    // The unencrypted control file is written with a password too; the attach has to accept one it
    // has no use for.
    ASSERT_EQ(Write(c.name, Given(kOld), Marked("<" + U8(c.name) + " plaintext>", c.size)),
              kVaultOk);
  }
  // Mounting the durable image again before taking the bytes means the search looks at what
  // reached storage, and the reads below have to work from that as well.
  ASSERT_EQ(Reopen(), kVaultOk);
  std::vector<uint8_t> image = vault_.storage().Bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.name));
    std::vector<uint8_t> expected = Marked("<" + U8(c.name) + " plaintext>", c.size);
    std::vector<uint8_t> read;
    ASSERT_EQ(Read(c.name, Given(kOld), &read), kVaultOk);
    EXPECT_EQ(read, expected);
    // 24 bytes are longer than the longest marker, the 20 of "<camellia plaintext>", so each
    // stretch holds a whole file name and cannot match another file's text.
    std::vector<uint8_t> stretch(expected.begin(), expected.begin() + 24);
    // Checked both ways: the control's text must be found, or a search that never finds anything
    // would pass for the encrypted files.
    EXPECT_EQ(Contains(image, stretch), c.mode == 0);
  }
}

TEST_F(FileEncryption, BlockPayloadsDecryptWithOpenSslUnderTheKeyOfTheFilesPassword) {
  const uint32_t page_size = vault_.page_size();
  const uint32_t payload = PayloadOf(page_size);
  std::vector<uint8_t> data = Random(3 * payload - 100, 7);
  ASSERT_EQ(Create(u"file", kXtsAes, kOld), kVaultOk);
  ASSERT_EQ(Write(u"file", Given(kOld), data), kVaultOk);
  ASSERT_EQ(Reopen(), kVaultOk);
  testing::Bytes key = KeyOf(u"file", kOld);
  std::vector<uint8_t> image = vault_.storage().Bytes();
  std::set<uint32_t> units;
  // Walks every page of the image instead of following the file's block map, keeping only
  // committed data pages whose type byte says data block. The vault holds this one file, so each
  // such page should be one of its three blocks.
  for (uint32_t page = 0; page < vault_.PageCount(); ++page) {
    const uint8_t* at = image.data() + size_t(page) * page_size;
    if (!vault_.IsDataPage(page) || !vault_.Committed(page) ||
        (at[8] & kPageTypeMask) != kPageTypeDataBlock)
      continue;
    // The block number is readable in the page header and doubles as the XTS unit number. The
    // bound keeps the subtraction below from wrapping: unit 3 would start past the end of the
    // data.
    uint32_t unit = LoadLe32(at + kDataBlockNumberOffset);
    ASSERT_LT(unit, 3u);
    units.insert(unit);
    // The payload is decrypted whole, to the end of the page, because it was encrypted as one
    // unit; the unused tail of the last block is left out only when comparing.
    testing::Bytes stored(at + kDataBlockPayloadOffset, at + page_size);
    testing::Bytes plain = testing::OpenSslXtsAesDecrypt(key, unit, stored);
    // Blocks 0 and 1 compare a full payload, block 2 payload - 100 bytes.
    size_t used = std::min<size_t>(payload, data.size() - size_t(unit) * payload);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + used, data.begin() + unit * payload))
        << "block " << unit;
  }
  // Without this the loop would pass when it matched no page at all, or missed a block.
  EXPECT_EQ(units, (std::set<uint32_t>{0, 1, 2}));
}

// XTS encrypts each 16-byte block by the unit number and its place alone,
// so the first 32 bytes of inline data encrypted as unit 0 must be stored
// as OpenSSL encrypts them.
TEST_F(FileEncryption, InlineDataIsEncryptedAsUnitZeroUnderTheFileKey) {
  std::vector<uint8_t> data = Random(100, 8);
  ASSERT_EQ(Create(u"small", kXtsAes, kOld), kVaultOk);
  ASSERT_EQ(Write(u"small", Given(kOld), data), kVaultOk);
  ASSERT_EQ(Reopen(), kVaultOk);
  testing::Bytes key = KeyOf(u"small", kOld);
  // Two whole cipher blocks, well before the end of the data: 100 is no multiple of 16, and XTS
  // treats the last blocks of such a length differently.
  testing::Bytes head(data.begin(), data.begin() + 32);
  testing::Bytes unit0 =
      testing::OpenSslCipher(EVP_aes_256_xts(), true, key, testing::SectorTweak(0).data(), head);
  // The same bytes under the next unit number serve as the counterexample: only the tweak differs,
  // so finding these instead would mean the wrong unit was used.
  testing::Bytes unit1 =
      testing::OpenSslCipher(EVP_aes_256_xts(), true, key, testing::SectorTweak(1).data(), head);
  std::vector<uint8_t> image = vault_.storage().Bytes();
  EXPECT_TRUE(Contains(image, unit0));
  EXPECT_FALSE(Contains(image, unit1));
  std::vector<uint8_t> read;
  ASSERT_EQ(Read(u"small", Given(kOld), &read), kVaultOk);
  EXPECT_EQ(read, data);
}

TEST_F(FileEncryption, OnlyTheRightPasswordOpensTheFile) {
  std::vector<uint8_t> data = Random(5000, 1);
  ASSERT_EQ(Create(u"file", kXtsAes, kOld), kVaultOk);
  ASSERT_EQ(Write(u"file", Given(kOld), data), kVaultOk);
  std::vector<uint8_t> read;
  // One password differs in its last character and the next only adds a space, so comparing a
  // prefix or trimming the input would be caught.
  EXPECT_EQ(Read(u"file", Given("old passwore"), &read), kVaultInvalidPassword);
  EXPECT_EQ(Read(u"file", Given("old password "), &read), kVaultInvalidPassword);
  // The second password is tried when the first does not fit.
  KeySource second = Given("wrong");
  second.second = kOld;
  ASSERT_EQ(Read(u"file", second, &read), kVaultOk);
  EXPECT_EQ(read, data);
  // Without a password the attach succeeds; the first access asks the hook
  // under the kept name, and it gives up.
  Script({{kVaultInvalidPassword}});
  EXPECT_EQ(Read(u"file", NoKey(), &read), kVaultInvalidPassword);
  EXPECT_EQ(AskedSizes().size(), 1u);

  // Starts as true so that a check which never writes its answer fails the first expectation. A
  // mismatch is a successful call with matched false, unlike ObjectVerifyPassword, which returns
  // kVaultInvalidPassword.
  bool matched = true;
  auto check = [&](const Password& password) {
    return OnFile(u"file", [&](ObjectNode* file) {
      return vault_.Run(
          [&](Transaction* t) {
            return ObjectCheckPassword(file, t, KeySource::Bytes(password),
                                       uint32_t(password.size()), &matched);
          },
          false);
    });
  };
  ASSERT_EQ(check("wrong"), kVaultOk);
  EXPECT_FALSE(matched);
  ASSERT_EQ(check(""), kVaultOk);
  EXPECT_FALSE(matched);
  ASSERT_EQ(check(kOld), kVaultOk);
  EXPECT_TRUE(matched);
  // Takes call as auto so that verify, which passes no transaction, and remember, which runs one
  // of its own, share the lookup of the file.
  auto with_password = [&](const Password& password, auto call) {
    return OnFile(u"file", [&](ObjectNode* file) {
      return call(file, KeySource::Bytes(password), uint32_t(password.size()));
    });
  };
  auto verify = [](ObjectNode* file, const uint8_t* password, uint32_t length) {
    return ObjectVerifyPassword(file, nullptr, password, length);
  };
  auto remember = [&](ObjectNode* file, const uint8_t* password, uint32_t length) {
    return vault_.Run(
        [&](Transaction* t) { return ObjectRememberKey(file, t, password, length, 60); }, false);
  };
  EXPECT_EQ(with_password("wrong", verify), kVaultInvalidPassword);
  EXPECT_EQ(with_password(kOld, verify), kVaultOk);
  EXPECT_EQ(with_password("wrong", remember), kVaultInvalidPassword);
  // Nothing may be in the key cache here: the refused remember left no entry, and neither did the
  // earlier opens and checks with the right password.
  EXPECT_EQ(Read(u"file", CacheOnly(), &read), kVaultInvalidPassword);
  // A change needs the current password. The read after it shows that the refused change left both
  // the old password and the data in place.
  EXPECT_EQ(ChangeEncryption(u"file", kXtsAes, kNew, Given("wrong")), kVaultInvalidPassword);
  ASSERT_EQ(Read(u"file", Given(kOld), &read), kVaultOk);
  EXPECT_EQ(read, data);
}

std::vector<uint32_t> Sizes(std::initializer_list<uint32_t> sizes) {
  return sizes;
}

TEST_F(FileEncryption, TheHookIsAskedUntilItAnswersRightGivesUpOrHasBeenCalledAHundredTimes) {
  std::vector<uint32_t> growing;
  // 512, 1024 and so on up to 51200: when the hook says too small without naming a size, the
  // buffer grows by 512 for each further call.
  for (uint32_t call = 1; call <= 100; ++call) growing.push_back(512 * call);
  struct Case {
    const char* what;
    std::vector<HookAnswer> answers;
    int expected;
    std::vector<uint32_t> sizes;
  };
  // The last answer of a script repeats, so a single "too small" lasts for all hundred calls. A
  // wrong password is asked for again with the same 512 bytes, while giving up or any other error
  // ends the asking and comes back as the result of the read.
  const Case cases[] = {
      {"always too small", {{kVaultBufferTooSmall}}, kVaultInvalidPassword, growing},
      {"wrong twice, then right",
       {{kVaultOk, "bad"}, {kVaultOk, "worse"}, {kVaultOk, kOld}},
       kVaultOk,
       Sizes({512, 512, 512})},
      {"gives up at once", {{kVaultInvalidPassword}}, kVaultInvalidPassword, Sizes({512})},
      {"too small, wanting 2000 bytes",
       {{kVaultBufferTooSmall, "", 2000}, {kVaultOk, kOld}},
       kVaultOk,
       Sizes({512, 2000})},
      // A size beyond the buffer is never read: it is asked again with that size.
      {"reports more than its buffer",
       {{kVaultOk, kOld, 4096}, {kVaultOk, kOld}},
       kVaultOk,
       Sizes({512, 4096})},
      {"fails otherwise", {{kVaultAccessDenied}}, kVaultAccessDenied, Sizes({512})},
  };
  std::vector<uint8_t> data = Random(300, 2);
  ASSERT_EQ(Create(u"file", kXtsAes, kOld), kVaultOk);
  ASSERT_EQ(Write(u"file", Given(kOld), data), kVaultOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Needed for each case: the hook picks its answer by the number of sizes recorded, so
    // leftovers from the case before would start this one in the middle of its script.
    Script(c.answers);
    std::vector<uint8_t> read;
    // Asking turns the cache off, so a key from an earlier case cannot open the file in place of
    // the hook.
    EXPECT_EQ(Read(u"file", Asking(), &read), c.expected);
    EXPECT_EQ(AskedSizes(), c.sizes);
    if (c.expected == kVaultOk) {
      EXPECT_EQ(read, data);
    }
  }
}

TEST_F(FileEncryption, KeyCacheServesOpensForTheLifetimeGivenAndForgetsAChangedPassword) {
  std::vector<uint8_t> data = Random(700, 4);
  ASSERT_EQ(Create(u"file", kXtsAes, kOld), kVaultOk);
  ASSERT_EQ(Write(u"file", Given(kOld), data), kVaultOk);
  auto remember = [&](uint32_t seconds) {
    return OnFile(u"file", [&](ObjectNode* file) {
      return vault_.Run(
          [&](Transaction* t) {
            return ObjectRememberKey(file, t, KeySource::Bytes(kOld), uint32_t(kOld.size()),
                                     seconds);
          },
          false);
    });
  };
  // Whether the cache alone opens the file and yields the right data. Any error other than a
  // refused password is reported here, so that it does not pass for an expired key.
  auto opens = [&] {
    std::vector<uint8_t> read;
    int result = Read(u"file", CacheOnly(), &read);
    EXPECT_TRUE(result == kVaultOk || result == kVaultInvalidPassword) << result;
    return result == kVaultOk && read == data;
  };
  {
    SCOPED_TRACE("0 seconds: one open");
    ASSERT_EQ(remember(0), kVaultOk);
    // The first open uses the entry up, which is why the second one is refused with no time
    // passed.
    EXPECT_TRUE(opens());
    EXPECT_FALSE(opens());
  }
  {
    SCOPED_TRACE("60 seconds: every open until then, none after");
    ASSERT_EQ(remember(60), kVaultOk);
    EXPECT_TRUE(opens());
    // The real clock keeps running underneath, so 59 leaves about a second for the test itself,
    // and 61 is past the end however fast it runs.
    SetClockAhead(59);
    EXPECT_TRUE(opens());
    SetClockAhead(61);
    EXPECT_FALSE(opens());
    SetClockAhead(0);
    EXPECT_FALSE(opens());  // the expired entry went at that use
  }
  {
    SCOPED_TRACE("a changed password forgets the key");
    ASSERT_EQ(remember(60), kVaultOk);
    // From here on the file opens with kNew, so remember, which passes kOld, no longer works on
    // it; the next block gets its key into the cache through the hook instead.
    ASSERT_EQ(ChangeEncryption(u"file", kXtsAes, kNew, Given(kOld)), kVaultOk);
    std::vector<uint8_t> read;
    // A stale key would open it and read garbage.
    EXPECT_EQ(Read(u"file", CacheOnly(), &read), kVaultInvalidPassword);
    ASSERT_EQ(Read(u"file", Given(kNew), &read), kVaultOk);
    EXPECT_EQ(read, data);
  }
  {
    SCOPED_TRACE("the hook's seconds remember the key it opened with");
    // Reported size 0 stands for the password's own length; 60 is the lifetime the hook asks for.
    Script({{kVaultOk, kNew, 0, 60}});
    std::vector<uint8_t> read;
    ASSERT_EQ(Read(u"file", Asking(), &read), kVaultOk);
    // An empty script makes the hook refuse and clears the recorded sizes, so the open below can
    // only succeed from the cache, and the empty list shows that the hook was not called.
    Script({});
    EXPECT_TRUE(opens());
    EXPECT_TRUE(AskedSizes().empty());
    OnFile(u"file", [](ObjectNode* file) {
      ObjectForgetKey(file);
      return kVaultOk;
    });
    // The 60 seconds have not passed, so only the explicit forgetting can explain the refusal.
    EXPECT_FALSE(opens());
  }
}

// Reads the stored record and the attributes in one transaction, without a password. An
// unencrypted file has to read successfully too, with mode 0. The node is released on the error
// paths of both reads as well.
uint32_t StoredMode(ObjectVault& vault, uint32_t* attributes) {
  EncryptionRecord record{};
  EXPECT_EQ(vault.Run(
                [&](Transaction* t) -> int {
                  ObjectNode* file = OpenPath(vault, t, "file");
                  if (file == nullptr) return kVaultFileNotFound;
                  int result = ObjectReadEncryptionRecord(file, t, &record);
                  if (result == kVaultOk) result = ObjectGetAttributes(file, t, attributes);
                  ObjectRelease(file, 0, nullptr);
                  return result;
                },
                false),
            kVaultOk);
  return record.mode;
}

TEST_F(FileEncryption, AChangeOfAThreeBlockFileKeepsItsDataUnderTheNewPasswordOnly) {
  const uint32_t payload = PayloadOf(vault_.page_size());
  struct Case {
    const char* what;
    EncryptionMode from;
    EncryptionMode to;
    EncryptionMode stored;
  };
  // The stored mode differs from the requested one only for kAlgorithmDefault, which has to be
  // resolved to XTS-AES when it is written.
  const Case cases[] = {
      {"new password", kXtsAes, kXtsAes, kXtsAes},
      {"encrypted from plain", 0, kXtsAes, kXtsAes},
      {"to Camellia", kXtsAes, kXtsCamellia, kXtsCamellia},
      {"default cipher", kXtsCamellia, kAlgorithmDefault, kXtsAes},
      {"decrypted", kXtsAes, 0, 0},
  };
  std::vector<uint8_t> data = Random(3 * payload - 10, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a freshly formatted vault, so page counts do not carry over. Reopen also puts
    // the password hook on the context then in use.
    vault_.Close();
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(Reopen(), kVaultOk);
    ASSERT_EQ(Create(u"file", c.from, kOld), kVaultOk);
    ASSERT_EQ(Write(u"file", Given(kOld), data), kVaultOk);
    // Counted with the file fully written. The change writes a second copy, so the same count
    // afterwards means the first one was freed.
    uint32_t used = vault_.UsedPages();
    ASSERT_EQ(ChangeEncryption(u"file", c.to, kNew, Given(kOld)), kVaultOk);
    ASSERT_EQ(Reopen(), kVaultOk);
    std::vector<uint8_t> read;
    ASSERT_EQ(Read(u"file", Given(kNew), &read), kVaultOk);
    EXPECT_EQ(read, data);
    // A decrypted file has no password to refuse, so the old one is tried only where the result is
    // encrypted.
    if (c.to != 0) {
      EXPECT_EQ(Read(u"file", Given(kOld), &read), kVaultInvalidPassword);
    }
    uint32_t attributes = 0;
    EXPECT_EQ(StoredMode(vault_, &attributes), c.stored);
    EXPECT_EQ((attributes & kAttrEncrypted) != 0, c.stored != 0);
    EXPECT_EQ(vault_.UsedPages(), used);  // the old copy went at the commit
    EXPECT_EQ(vault_.Walk(), walker::Problems{});
  }
}

TEST_F(FileEncryption, AChangeWithoutRoomForTheCopyLeavesTheFileAsItWas) {
  const uint32_t payload = PayloadOf(vault_.page_size());
  std::vector<uint8_t> data = Random(24 * payload, 6);
  ASSERT_EQ(Create(u"file", kXtsAes, kOld), kVaultOk);
  ASSERT_EQ(Write(u"file", Given(kOld), data), kVaultOk);
  uint32_t used = vault_.UsedPages();
  // Stops the vault from growing, so the 24-block copy has to fit into the free pages. The
  // assertion after it makes sure they cannot hold it; otherwise the change would succeed and the
  // test would prove nothing.
  vault_.allocator()->maximum = vault_.allocator()->total_pages;
  ASSERT_LT(vault_.allocator()->free_pages, 24u);
  EXPECT_EQ(ChangeEncryption(u"file", kXtsAes, kNew, Given(kOld)), kVaultFull);
  std::vector<uint8_t> read;
  // Read in the running vault first and again after the reopen, so that neither the state in
  // memory nor the stored image keeps part of the failed change.
  ASSERT_EQ(Read(u"file", Given(kOld), &read), kVaultOk);
  EXPECT_EQ(read, data);
  EXPECT_EQ(vault_.UsedPages(), used);
  ASSERT_EQ(Reopen(), kVaultOk);
  ASSERT_EQ(Read(u"file", Given(kOld), &read), kVaultOk);
  EXPECT_EQ(read, data);
  EXPECT_EQ(Read(u"file", Given(kNew), &read), kVaultInvalidPassword);
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
}

// At 512 bytes a page is one sector; at 4096 a cut may tear it.
class FileEncryptionCut : public EncryptedFiles, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // GetParam is static, so it may be called here although the WithParamInterface base is not
  // constructed yet.
  FileEncryptionCut() : EncryptedFiles(GetParam()) {}

  // "" when the mounted file is wholly old (old data, old password only) or
  // wholly new (new data, new password only).
  std::string OldOrNew(const std::vector<uint8_t>& old_data, const std::vector<uint8_t>& new_data) {
    std::vector<uint8_t> with_old;
    std::vector<uint8_t> with_new;
    // Both reads go through the helpers, so they reach whichever vault Probe last selected.
    // Exactly one password must open the file and the other must be refused as wrong; both
    // opening, neither opening or any other error is a mixed state.
    int old_result = Read(u"file", Given(kOld), &with_old);
    int new_result = Read(u"file", Given(kNew), &with_new);
    if (old_result == kVaultOk && new_result == kVaultInvalidPassword && with_old == old_data)
      return "";
    if (new_result == kVaultOk && old_result == kVaultInvalidPassword && with_new == new_data)
      return "";
    return "old password " + std::to_string(old_result) + ", new password " +
           std::to_string(new_result);
  }
};

// The change rewrites the data under the new key and a later write changes
// it again: every image of a cut during either commit holds the file
// wholly before or wholly after that commit.
TEST_P(FileEncryptionCut, EveryImageOfACutPasswordChangeHoldsTheWholeOldOrNewFile) {
  // A random seed unless the environment gives one. It is printed below so that a failing run can
  // be repeated with the same data and the same choice of images.
  uint64_t seed = txn_test::EnvNumber("CORVENNA_POWER_CUT_SEED", std::random_device{}());
  // At least 1, because it is used as a divisor.
  uint64_t image_stride =
      std::max<uint64_t>(txn_test::EnvNumber("CORVENNA_POWER_CUT_IMAGE_STRIDE", 5), 1);
  uint64_t per_cut = txn_test::EnvNumber("CORVENNA_POWER_CUT_IMAGES_PER_CUT", 4);
  std::cout << "file password power-cut matrix: CORVENNA_POWER_CUT_SEED=" << seed
            << " CORVENNA_POWER_CUT_IMAGE_STRIDE=" << image_stride
            << " CORVENNA_POWER_CUT_IMAGES_PER_CUT=" << per_cut << std::endl;
  // The final 0 keeps a value the caller has already set.
  setenv("CORVENNA_CRASH_SAMPLES", "32", 0);
  const uint32_t payload = PayloadOf(vault_.page_size());
  std::vector<uint8_t> data = Random(3 * payload - 10, uint32_t(seed));
  ASSERT_EQ(Create(u"file", kXtsAes, kOld), kVaultOk);
  ASSERT_EQ(Write(u"file", Given(kOld), data), kVaultOk);
  // Taken right before and after the change, so the cuts cover only its operations. Both ends are
  // included: with counts 100 and 120 there are 21 cuts, from nothing of the change to all of it.
  size_t before = vault_.storage().OperationCount();
  ASSERT_EQ(ChangeEncryption(u"file", kXtsAes, kNew, Given(kOld)), kVaultOk);
  size_t after = vault_.storage().OperationCount();
  size_t images = 0;
  size_t inconsistent = 0;
  for (size_t cut = before; cut <= after && inconsistent < 5; ++cut) {
    uint64_t seen = 0;
    uint64_t checked = 0;
    vault_.storage().ForEachCrashImageAt(cut, [&](const CrashImage& image) {
      // The first image of a cut (nothing volatile landed) and a seeded stride.
      bool picked = seen == 0 || seen % image_stride == seed % image_stride;
      ++seen;
      if (!picked || checked == per_cut) return;
      ++checked;
      ++images;
      ObjectVault probe(vault_.page_size(), 0);
      int mounted = Probe(&probe, image.bytes);
      // Old and new data are the same bytes because the change replaces only the key; the
      // passwords tell the two states apart.
      std::string problem =
          mounted == kVaultOk ? OldOrNew(data, data) : "mount gave " + std::to_string(mounted);
      // Has to come before probe goes out of scope, or the helpers would keep a pointer to a
      // destroyed vault.
      Unprobe();
      if (problem.empty()) return;
      ++inconsistent;
      ADD_FAILURE() << "cut " << cut << " of " << before << ".." << after << ", "
                    << image.description << ": " << problem;
    });
  }
  std::cout << "file password power-cut matrix: " << images << " images over " << after - before + 1
            << " cuts, " << inconsistent << " inconsistent" << std::endl;
  // Guards against a run that checked nothing, for example with 0 images per cut set in the
  // environment.
  EXPECT_GT(images, 0u);
}

// A storage write failing anywhere in the change's commit: the change
// reports it, and the image left mounts to the old file, or to the new one
// only where the failing write came after the commit point.
TEST_P(FileEncryptionCut, AWriteFailureDuringThePasswordChangeLeavesTheWholeOldOrNewFile) {
  const uint32_t payload = PayloadOf(vault_.page_size());
  std::vector<uint8_t> data = Random(3 * payload - 10, 9);
  // Fails the first write, then the second, and so on, each time on a newly formatted vault, until
  // the change gets through without an error.
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    vault_.Close();
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(Reopen(), kVaultOk);
    ASSERT_EQ(Create(u"file", kXtsAes, kOld), kVaultOk);
    ASSERT_EQ(Write(u"file", Given(kOld), data), kVaultOk);
    // Set only once the file is written, so that the failure falls into the change and not into
    // the setup.
    vault_.storage().FailOperation(CrashStorage::Op::kWrite, nth, kVaultInvalidFile, true);
    int changed = ChangeEncryption(u"file", kXtsAes, kNew, Given(kOld));
    vault_.storage().ClearFailure();
    // Taken before the vault is closed, so nothing that closing writes can repair or alter the
    // image under test.
    std::vector<uint8_t> image = vault_.storage().DurableBytes();
    vault_.Close();
    ObjectVault probe(vault_.page_size(), 0);
    ASSERT_EQ(Probe(&probe, image), kVaultOk);
    std::string problem = OldOrNew(data, data);
    EXPECT_EQ(problem, "");
    // OldOrNew would also accept the old file, but a change that reported success must have left
    // the new one. If that happens at nth 13, twelve writes have each failed once.
    if (changed == kVaultOk) {
      std::vector<uint8_t> read;
      EXPECT_EQ(Read(u"file", Given(kNew), &read), kVaultOk);
      Unprobe();
      std::cout << "password change commit: " << nth - 1 << " writes, each failed in turn"
                << std::endl;
      break;
    }
    Unprobe();
    // Ends the test if the change never succeeds, where the loop would otherwise run forever.
    ASSERT_LT(nth, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(PageSizes, FileEncryptionCut, ::testing::Values(512u, 4096u));

}  // namespace
}  // namespace objects_test
}  // namespace corvenna
