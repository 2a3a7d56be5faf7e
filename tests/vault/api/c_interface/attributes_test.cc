// Information changes, access checks, links and file settings through the
// C functions: each argument lands where it belongs, buffers and their
// sizes come back as documented, and the codes reach the caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vault/api/attributes/kernel_access.h"
#include "tests/vault/api/c_interface/c_interface_fixture.h"

namespace corvenna {
namespace c_interface_test {
namespace {

// Drives the C functions for file information, access, links, size, compression and encryption,
// and compares their answers with what was set or, for access, with the host kernel. A test makes
// its own ScratchVault, so none depends on what another left behind. SetByPath and SetByHandle
// send the same Fields through the two ways of changing information, and FieldsOf turns a listing
// into a row whose index is the mask bit. Flags and buffers start with filler such as 0x55 or '#',
// so that an output left alone can be told from one written.
constexpr uint64_t kTime = 133000000000000000ull;
constexpr uint32_t kAllInfo = 4 | 32;  // attributes, owner, mode and times

// Every field a change can carry, each distinct from the others and from
// what a new file holds. The permission word asks for a directory's type
// bits, which a file must not take.
struct Fields {
  uint32_t attributes = 0x200;
  uint32_t permissions = 040640;
  uint32_t uid = 11;
  uint32_t gid = 12;
  // One tick apart, so that two time arguments in the wrong order would show.
  uint64_t times[5] = {kTime + 1, kTime + 2, kTime + 3, kTime + 4, kTime + 5};
};

int SetByPath(VaultContext* context, const char16_t* path, uint8_t follow, uint32_t mask,
              const Fields& f) {
  return VaultApiSetFileInfo(context, path, follow, mask, f.attributes, f.permissions, f.uid, f.gid,
                             f.times[0], f.times[1], f.times[2], f.times[3], f.times[4]);
}

// Opens the file, changes it through the handle and closes it again. If the open fails, its code
// is returned and there is no handle to close.
int SetByHandle(VaultContext* context, const char16_t* path, uint32_t mask, const Fields& f) {
  FileHandle* handle = nullptr;
  int result = VaultApiOpenFile(context, path, 1, 1, 0, 0, nullptr, 0, 0, &handle);
  if (result != kVaultOk) return result;
  result = VaultApiSetHandleInfo(handle, mask, f.attributes, f.permissions, f.uid, f.gid,
                                 f.times[0], f.times[1], f.times[2], f.times[3], f.times[4]);
  // Closed even when the change failed. The error of the change then goes first, and the result of
  // the close counts if the change succeeded.
  int closed = VaultApiCloseFile(handle);
  return result != kVaultOk ? result : closed;
}

// The fields of a listing a mask bit names, in mask order.
std::vector<uint64_t> FieldsOf(const FindData& d) {
  return {d.attributes,   d.permissions, d.uid,    d.gid,  d.creation,
          d.modification, d.last_access, d.change, d.fifth};
}

TEST(CInfoChanges, EachMaskBitSetsItsOwnFieldByPathAndByHandle) {
  const Fields given;
  // Two values differ from those given: the attributes gain bit 1, and the permission word 040640
  // becomes 0100640, a regular file with the same access bits.
  const std::vector<uint64_t> wanted = {0x200 | 1, 0100640,   11,        12,       kTime + 1,
                                        kTime + 2, kTime + 3, kTime + 4, kTime + 5};
  for (bool by_handle : {false, true}) {
    // A fresh vault for the second way, since values already set by path would hide a change by
    // handle that did nothing.
    ScratchVault vault;
    ASSERT_EQ(vault.result(), kVaultOk);
    ASSERT_EQ(NewFile(vault.context(), u"/f", "data"), kVaultOk);
    for (size_t bit = 0; bit < wanted.size(); ++bit) {
      SCOPED_TRACE(testing::Message() << (by_handle ? "handle" : "path") << " mask bit " << bit);
      // Read again before each bit, because the earlier rounds have already changed some of the
      // fields.
      std::vector<uint64_t> before = FieldsOf(InfoOf(vault.context(), u"/f", kAllInfo));
      uint32_t mask = 1u << bit;
      ASSERT_EQ(by_handle ? SetByHandle(vault.context(), u"/f", mask, given)
                          : SetByPath(vault.context(), u"/f", 0, mask, given),
                kVaultOk);
      std::vector<uint64_t> after = FieldsOf(InfoOf(vault.context(), u"/f", kAllInfo));
      for (size_t field = 0; field < wanted.size(); ++field) {
        if (field == bit) {
          EXPECT_EQ(after[field], wanted[field]) << "field " << field;
        } else if (field != 7) {  // the change time follows every change
          EXPECT_EQ(after[field], before[field]) << "field " << field;
        }
      }
    }
    ASSERT_EQ(vault.Reopen(), kVaultOk);
    EXPECT_EQ(FieldsOf(InfoOf(vault.context(), u"/f", kAllInfo)), wanted);
  }
}

TEST(CInfoChanges, FollowsALastLinkOnlyWhenAskedAndRefusesMissingArguments) {
  ScratchVault vault;
  ASSERT_EQ(vault.result(), kVaultOk);
  VaultContext* context = vault.context();
  ASSERT_EQ(NewFile(context, u"/f", "data"), kVaultOk);
  ASSERT_EQ(VaultApiCreateLink(context, u"/l", u"f", 0777, 0, 0), kVaultOk);
  Fields given;
  given.uid = 21;
  // Mask 4 is bit 2, the uid. Without following, 21 goes to the link; with it, 22 goes to the
  // file, so the two numbers tell which object was reached.
  ASSERT_EQ(SetByPath(context, u"/l", 0, 4, given), kVaultOk);
  given.uid = 22;
  ASSERT_EQ(SetByPath(context, u"/l", 1, 4, given), kVaultOk);
  EXPECT_EQ(InfoOf(context, u"/l", kAllInfo).uid, 21u);
  EXPECT_EQ(InfoOf(context, u"/f", kAllInfo).uid, 22u);

  EXPECT_EQ(SetByPath(context, u"/missing", 0, 4, given), kVaultFileNotFound);
  // Three kinds of null have three codes: a path is a bad parameter, a context a vault that is not
  // open, and a handle an invalid handle.
  EXPECT_EQ(SetByPath(context, nullptr, 0, 4, given), kVaultInvalidParameter);
  EXPECT_EQ(SetByPath(nullptr, u"/f", 0, 4, given), kVaultNotOpen);
  EXPECT_EQ(VaultApiSetHandleInfo(nullptr, 4, 0, 0, 1, 1, 0, 0, 0, 0, 0), kVaultInvalidHandle);
}

// The vault's answer through the C functions against faccessat on a host
// file of the same mode and owner. The plain check sees the file; the
// parent check and the walk along the path see a directory of that mode
// holding an entry open to everyone, so all four answer alike.
TEST(CAccess, EveryFormAnswersAsTheKernel) {
  using namespace kernel_access;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files and drop to other ids";
  ScratchVault vault;
  ASSERT_EQ(vault.result(), kVaultOk);
  VaultContext* context = vault.context();
  // Lives until the end of the test: its destructor removes the directory, and KernelAnswers needs
  // the files in the second loop.
  HostFiles host;
  std::vector<std::string> files;
  for (uint32_t mode : kModes) {
    files.push_back(host.Make(mode));
    ASSERT_FALSE(files.back().empty()) << "host file for mode " << std::oct << mode;
    // The mode is written in decimal, so 0750 gives /f488 and /d488. The second loop builds the
    // names the same way and must stay in step.
    std::u16string file = u"/f" + Utf16(std::to_string(mode));
    std::u16string directory = u"/d" + Utf16(std::to_string(mode));
    ASSERT_EQ(NewFile(context, file.c_str(), ""), kVaultOk);
    ASSERT_EQ(VaultApiCreateDirectory(context, directory.c_str(), 0, 0755, 0, 0), kVaultOk);
    // The entry is open to all, so a refusal for a path through it can come from the directory's
    // mode alone.
    ASSERT_EQ(VaultApiCreateDirectory(context, (directory + u"/open").c_str(), 0, 0777, 0, 0),
              kVaultOk);
    // A create takes mode 0 for the default; a change sets it as given.
    for (const std::u16string& path : {file, directory}) {
      // The mask names permissions, uid and gid; the zeros for attributes and times are not taken
      // over, since their bits are not set.
      ASSERT_EQ(VaultApiSetFileInfo(context, path.c_str(), 0, 2 | 4 | 8, 0, mode, kOwner, kGroup, 0,
                                    0, 0, 0, 0),
                kVaultOk);
    }
  }
  // The callers fall into different classes, and the first class that fits decides alone: mode
  // 0004 lets the other caller read but refuses the owner, although the bit for others is set.
  for (const Caller& caller : kCallers) {
    std::vector<uint8_t> kernel = KernelAnswers(files, caller);
    // KernelAnswers returns an empty vector when the child could not drop its ids or an answer was
    // lost. Without this check the index below would run past its end.
    ASSERT_EQ(kernel.size(), kModes.size() * kWants.size()) << caller.role;
    for (size_t m = 0; m < kModes.size(); ++m) {
      std::u16string file = u"/f" + Utf16(std::to_string(kModes[m]));
      std::u16string inside = u"/d" + Utf16(std::to_string(kModes[m])) + u"/open";
      for (size_t w = 0; w < kWants.size(); ++w) {
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << kModes[m] << " caller "
                                        << caller.role << " wants " << kWants[w].name);
        // The mask is split into three arguments where nonzero means wanted: "rw" is 6, which
        // gives 4, 2 and 0.
        uint8_t r = kWants[w].bits & 4, wr = kWants[w].bits & 2, x = kWants[w].bits & 1;
        // Answers lie mode by mode with four wants each: mode 0750 is index 3 and "x" index 2, so
        // 3 * 4 + 2 = 14. The kernel's 1 becomes the vault's 0xFF.
        uint8_t expected = kernel[m * kWants.size() + w] != 0 ? 0xFF : 0;
        uint8_t granted[4] = {0x55, 0x55, 0x55, 0x55};
        ASSERT_EQ(VaultApiCheckAccess(context, file.c_str(), r, wr, x, 0, caller.uid, caller.gid,
                                      &granted[0]),
                  kVaultOk);
        // The argument 1 after the wants turns the question to the parent, so the directory's mode
        // answers and not the 0777 of the entry.
        ASSERT_EQ(VaultApiCheckAccess(context, inside.c_str(), r, wr, x, 1, caller.uid, caller.gid,
                                      &granted[1]),
                  kVaultOk);
        // The walk asks the directory for the wanted bits and not for search permission: under
        // mode 0040 the group member is granted "r" though the directory gives the group no x.
        ASSERT_EQ(VaultApiCheckAccessAlongPath(context, inside.c_str(), r, wr, x, 1, caller.uid,
                                               caller.gid, &granted[2]),
                  kVaultOk);
        ASSERT_EQ(VaultApiCheckAccessAlongPath(context, inside.c_str(), r, wr, x, 0, caller.uid,
                                               caller.gid, &granted[3]),
                  kVaultOk);
        for (int form = 0; form < 4; ++form) EXPECT_EQ(granted[form], expected) << "form " << form;
      }
    }
  }
}

TEST(CAccess, RefusalsLeaveTheOutFlagAlone) {
  ScratchVault vault;
  ASSERT_EQ(vault.result(), kVaultOk);
  VaultContext* context = vault.context();
  ASSERT_EQ(NewFile(context, u"/f", ""), kVaultOk);
  uint8_t granted = 0x55;
  // With no right wanted there is no question to answer, so the call is refused rather than
  // granted.
  EXPECT_EQ(VaultApiCheckAccess(context, u"/f", 0, 0, 0, 0, 0, 0, &granted),
            kVaultInvalidParameter);
  EXPECT_EQ(VaultApiCheckAccessAlongPath(context, u"/f", 0, 0, 0, 0, 0, 0, &granted),
            kVaultInvalidParameter);
  EXPECT_EQ(VaultApiCheckAccess(context, nullptr, 1, 0, 0, 0, 0, 0, &granted),
            kVaultInvalidParameter);
  EXPECT_EQ(VaultApiCheckAccess(context, u"/missing", 1, 0, 0, 0, 0, 0, &granted),
            kVaultFileNotFound);
  EXPECT_EQ(VaultApiCheckAccess(nullptr, u"/f", 1, 0, 0, 0, 0, 0, &granted), kVaultNotOpen);
  // Checked once after the five refusals; a single one that wrote its answer would have replaced
  // the 0x55.
  EXPECT_EQ(granted, 0x55);
  // The answer may go unread.
  EXPECT_EQ(VaultApiCheckAccess(context, u"/f", 1, 0, 0, 0, 0, 0, nullptr), kVaultOk);
  EXPECT_EQ(VaultApiCheckAccessAlongPath(context, u"/f", 1, 0, 0, 0, 0, 0, nullptr), kVaultOk);
}

// A link's text through a buffer of bytes: what came back, the code and
// the size reported.
struct LinkText {
  int result;
  uint32_t bytes;
  std::u16string text;  // the units up to the buffer's end
};

// Offers a buffer of the given bytes to either link call, which share one signature, and returns
// everything needed to judge it. For 0 bytes the call gets a null pointer.
LinkText ReadThrough(int (*read)(VaultContext*, const char16_t*, char16_t*, uint32_t*),
                     VaultContext* context, const char16_t* path, uint32_t bytes) {
  // One unit more than offered, so that a write past the end shows: 10 bytes give 6 units, and the
  // sixth must stay '#'.
  std::vector<char16_t> buffer(bytes / 2 + 1, u'#');
  LinkText out{0, bytes, u""};
  out.result = read(context, path, bytes != 0 ? buffer.data() : nullptr, &out.bytes);
  // Taken by length and not up to the terminator, so that the zero and the '#' behind it stay
  // visible to the comparison.
  out.text.assign(buffer.data(), buffer.size());
  return out;
}

TEST(CLinks, BuffersGetTheTextAndTheSizeItNeeds) {
  ScratchVault vault;
  ASSERT_EQ(vault.result(), kVaultOk);
  VaultContext* context = vault.context();
  ASSERT_EQ(VaultApiCreateDirectory(context, u"/d", 0, 0755, 0, 0), kVaultOk);
  ASSERT_EQ(NewFile(context, u"/f", "x"), kVaultOk);
  ASSERT_EQ(VaultApiCreateLink(context, u"/d/l", u"../f", 0777, 0, 0), kVaultOk);
  // The target "../f" is 4 units, the resolved "/f" 2.
  struct Case {
    bool resolve;
    uint32_t bytes;
    int result;
    std::u16string text;  // the buffer afterwards, '#' where nothing was written
  };
  // Expected texts with a zero inside are built with a length, because a string made from the bare
  // literal would end at that zero. Reading succeeds with the text alone, while resolving needs
  // the terminator too: 4 bytes take "/f" and still fail.
  const Case cases[] = {
      {false, 0, kVaultBufferTooSmall, u"#"},
      {false, 6, kVaultBufferTooSmall, u"../#"},  // what fits is copied
      {false, 8, kVaultOk, u"../f#"},             // exactly the target: no terminator
      {false, 10, kVaultOk, std::u16string(u"../f\0#", 6)},
      {true, 4, kVaultBufferTooSmall, u"/f#"},  // no room for the terminator
      {true, 6, kVaultOk, std::u16string(u"/f\0#", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.resolve ? "resolve " : "read ") << c.bytes);
    LinkText got =
        ReadThrough(c.resolve ? VaultApiResolveLink : VaultApiReadLink, context, u"/d/l", c.bytes);
    EXPECT_EQ(got.result, c.result);
    // The size covers text and terminator whatever was offered: 3 units for "/f" and 5 for "../f".
    EXPECT_EQ(got.bytes, c.resolve ? 6u : 10u);
    EXPECT_EQ(got.text, c.text);
  }
  // The target becomes the link's; other objects resolve to themselves.
  ASSERT_EQ(VaultApiCreateLink(context, u"/d/l", u"/d", 0777, 0, 0), kVaultOk);
  // The third unit is the terminator, so the comparison also proves that nothing of the longer old
  // target follows.
  EXPECT_EQ(ReadThrough(VaultApiReadLink, context, u"/d/l", 64).text.substr(0, 3),
            std::u16string(u"/d\0", 3));
  EXPECT_EQ(ReadThrough(VaultApiResolveLink, context, u"/f", 64).text.substr(0, 3),
            std::u16string(u"/f\0", 3));
  uint32_t bytes = 64;
  char16_t buffer[32];
  EXPECT_EQ(VaultApiReadLink(context, u"/f", buffer, &bytes), kVaultNotASymbolicLink);
  EXPECT_EQ(VaultApiReadLink(context, u"/d/l", buffer, nullptr), kVaultInvalidParameter);
  // An existing link may be given a new target, as above, but a file is not turned into a link.
  EXPECT_EQ(VaultApiCreateLink(context, u"/f", u"d", 0777, 0, 0), kVaultNameExists);
  EXPECT_EQ(VaultApiCreateLink(context, u"/s", u"f:stream", 0777, 0, 0), kVaultInvalidParameter);
  EXPECT_EQ(VaultApiCreateLink(context, u"/s", nullptr, 0777, 0, 0), kVaultInvalidParameter);
}

TEST(CLinks, ALoopEndsEveryCallThatFollowsIt) {
  ScratchVault vault;
  ASSERT_EQ(vault.result(), kVaultOk);
  VaultContext* context = vault.context();
  // One target is relative and the other absolute, and together they form a loop of two.
  ASSERT_EQ(VaultApiCreateLink(context, u"/a", u"b", 0777, 0, 0), kVaultOk);
  ASSERT_EQ(VaultApiCreateLink(context, u"/b", u"/a", 0777, 0, 0), kVaultOk);
  // The last link is read, not followed.
  EXPECT_EQ(ReadThrough(VaultApiResolveLink, context, u"/a", 64).text.substr(0, 3),
            std::u16string(u"/b\0", 3));
  char16_t buffer[32];
  uint32_t bytes = sizeof buffer;
  // Here /a is no longer the last name of the path, so it must be followed and the loop is met.
  EXPECT_EQ(VaultApiResolveLink(context, u"/a/x", buffer, &bytes), kVaultLinkTargetNotFound);
  FileHandle* handle = nullptr;
  EXPECT_EQ(VaultApiOpenFile(context, u"/a", 1, 0, 0, 0, nullptr, 0, 0, &handle),
            kVaultLinkTargetNotFound);
  EXPECT_EQ(handle, nullptr);
  uint8_t match = 0x55;
  EXPECT_EQ(VaultApiCheckFilePassword(context, u"/b", nullptr, 0, &match),
            kVaultLinkTargetNotFound);
  EXPECT_EQ(match, 0x55);
  EXPECT_EQ(VaultApiSetFileSize(context, u"/a", 1, nullptr, 0), kVaultLinkTargetNotFound);
  Fields given;
  // The same change with and without following: followed it runs into the loop, otherwise it
  // reaches the link itself and succeeds.
  EXPECT_EQ(SetByPath(context, u"/a", 1, 4, given), kVaultLinkTargetNotFound);
  EXPECT_EQ(SetByPath(context, u"/a", 0, 4, given), kVaultOk);
}

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  // Steps through the alphabet by 7 and shifts by one letter after every 251 bytes: byte 251 is
  // 'q' where the plain cycle would give 'p'. Misplaced data therefore shows, and the text still
  // compresses well.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

TEST(CFileSettings, SizeAndCompressionKeepTheData) {
  ScratchVault vault;
  ASSERT_EQ(vault.result(), kVaultOk);
  VaultContext* context = vault.context();
  const std::string data = Pattern(20000);
  ASSERT_EQ(NewFile(context, u"/f", data), kVaultOk);
  ASSERT_EQ(VaultApiSetFileCompression(context, u"/f", 3, 9, 4, nullptr, 0), kVaultOk);
  FindData info = InfoOf(context, u"/f", 4 | 8);
  EXPECT_EQ(info.compression_method, 3);
  EXPECT_EQ(info.compression_level, 9);
  EXPECT_EQ(info.blocks_per_cluster, 4);
  // Fewer bytes stored than written shows that the existing data was really compressed and not
  // just the setting noted.
  EXPECT_LT(info.stored_size, data.size());
  ASSERT_EQ(VaultApiSetFileSize(context, u"/f", 7000, nullptr, 0), kVaultOk);
  // Growing again must not bring back old data: bytes 7000 to 8999 read as zeros, although the
  // file once held letters there.
  ASSERT_EQ(VaultApiSetFileSize(context, u"/f", 9000, nullptr, 0), kVaultOk);
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  std::string read;
  ASSERT_EQ(ReadWhole(vault.context(), u"/f", &read), kVaultOk);
  EXPECT_EQ(read, data.substr(0, 7000) + std::string(2000, '\0'));
  EXPECT_EQ(VaultApiSetFileSize(vault.context(), u"/missing", 1, nullptr, 0), kVaultFileNotFound);
  EXPECT_EQ(VaultApiSetFileCompression(vault.context(), nullptr, 3, 9, 4, nullptr, 0),
            kVaultInvalidParameter);
}

// Passwords travel with their lengths: only the first length bytes count.
TEST(CFileSettings, EncryptionPasswordsAndRememberedKeys) {
  ScratchVault vault;
  ASSERT_EQ(vault.result(), kVaultOk);
  VaultContext* context = vault.context();
  const std::string data = Pattern(5000);
  const std::string password = "secret and more";
  // The calls below get a pointer to all 15 bytes but the length 6. A function that ignored the
  // length would use another password and fail at the reads.
  const uint32_t length = 6;  // "secret"
  ASSERT_EQ(NewFile(context, u"/f", data), kVaultOk);
  // Encryption without a new password is refused. The arguments are the current password, the mode
  // and then the new password.
  EXPECT_EQ(VaultApiSetFileEncryption(context, u"/f", nullptr, 0, 2, nullptr, 0),
            kVaultInvalidParameter);
  ASSERT_EQ(VaultApiSetFileEncryption(context, u"/f", nullptr, 0, 2, password.data(), length),
            kVaultOk);
  EXPECT_EQ(InfoOf(context, u"/f", 4 | 8).encryption_mode, 2);
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  // Fetched again, since the pointer from before belongs to the closed vault.
  context = vault.context();

  std::string read;
  EXPECT_EQ(ReadWhole(context, u"/f", &read), kVaultInvalidPassword);
  // The whole 15 bytes are a different password from their first 6, so this read must fail.
  EXPECT_EQ(ReadWhole(context, u"/f", &read, password), kVaultInvalidPassword);
  ASSERT_EQ(ReadWhole(context, u"/f", &read, "secret"), kVaultOk);
  EXPECT_EQ(read, data);
  uint8_t match = 0x55;
  ASSERT_EQ(VaultApiCheckFilePassword(context, u"/f", password.data(), length, &match), kVaultOk);
  EXPECT_EQ(match, 0xFF);
  // A wrong password is not an error of the check: the code is kVaultOk and the flag says 0. One
  // byte more, "secret ", is enough for that.
  ASSERT_EQ(VaultApiCheckFilePassword(context, u"/f", password.data(), length + 1, &match),
            kVaultOk);
  EXPECT_EQ(match, 0);
  // Changing the size needs the password as well, and the refused call must leave the data as it
  // was for the next one.
  EXPECT_EQ(VaultApiSetFileSize(context, u"/f", 100, nullptr, 0), kVaultInvalidPassword);
  ASSERT_EQ(VaultApiSetFileSize(context, u"/f", 100, password.data(), length), kVaultOk);

  // The password is checked before the key is remembered, so a wrong one is reported here and not
  // at a later read.
  EXPECT_EQ(VaultApiRememberFileKey(context, u"/f", "wrong", 5, 600), kVaultInvalidPassword);
  ASSERT_EQ(VaultApiRememberFileKey(context, u"/f", password.data(), length, 600), kVaultOk);
  // Reads without a password, because the key is remembered. 100 bytes are left from the change of
  // size above.
  ASSERT_EQ(ReadWhole(context, u"/f", &read), kVaultOk);
  EXPECT_EQ(read, data.substr(0, 100));
  ASSERT_EQ(VaultApiForgetFileKey(context, u"/f"), kVaultOk);
  // The same read fails again, which shows that the success before came from the remembered key.
  EXPECT_EQ(ReadWhole(context, u"/f", &read), kVaultInvalidPassword);

  // Back to clear: no password needed any more.
  EXPECT_EQ(VaultApiSetFileEncryption(context, u"/f", "wrong", 5, 0, nullptr, 0),
            kVaultInvalidPassword);
  // Mode 0 takes the current password and no new one, and the data must survive the way back.
  ASSERT_EQ(VaultApiSetFileEncryption(context, u"/f", password.data(), length, 0, nullptr, 0),
            kVaultOk);
  ASSERT_EQ(ReadWhole(context, u"/f", &read), kVaultOk);
  EXPECT_EQ(read, data.substr(0, 100));
  // On a file without encryption an empty password counts as a match.
  ASSERT_EQ(VaultApiCheckFilePassword(context, u"/f", nullptr, 0, &match), kVaultOk);
  EXPECT_EQ(match, 0xFF);
  EXPECT_EQ(VaultApiForgetFileKey(context, u"/missing"), kVaultFileNotFound);
}

}  // namespace
}  // namespace c_interface_test
}  // namespace corvenna
