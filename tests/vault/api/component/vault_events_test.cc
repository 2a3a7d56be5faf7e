// The engine hooks VaultObject installs and the events they raise: what a
// hook answers without user data or without a sink, how a handler's event
// error reaches the engine, the file-password request, progress, and the
// application cipher and codec run through the sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/vault/api/component/support/test_vault_sink.h"
#include "vault/api/vault_hooks.h"
#include "vault/api/vault_object.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// The result of a hook called with null user data. An event error of -1 is turned into the same
// value, so the engine sees one code for both.
constexpr int kNoUserData = 14;
constexpr uint8_t kAes = 2;
constexpr uint8_t kApplicationCipher = 3;
constexpr uint8_t kApplicationCodec = 2;

// Converts char by char, which is right for the ASCII texts used here.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// Every hook called once on `user` with harmless arguments; the results in
// a fixed order.
struct HookResults {
  int create, open, close, flush, get_size, set_size, read, write, remove, free_space;
  int hash, derive, encrypt, decrypt, file_password, compress, decompress;
  int64_t created_handle = 0, opened_handle = 0;
  // Start at 7, a value no test expects back, so that a hook which resets them to 0 can be told
  // from one that leaves them alone.
  uint64_t size = 7, room = 7;
};

// Gathers the results without checking them, so the same calls serve both the case without user
// data and the case without a sink. It suits just those two, because handle 5 names no open
// stream. The first eight hooks are reached through the storage table, the rest as free functions.
HookResults CallEveryHook(void* user) {
  HookResults r{};
  uint8_t buffer[64] = {};
  uint8_t out[64] = {};
  uint8_t readOnly = 0;
  int64_t handle = 5;
  char16_t password[16] = {};
  // A size in bytes, not characters: 16 char16_t units make 32.
  uint32_t passwordBytes = sizeof password;
  uint32_t seconds = 0;
  uint32_t length = sizeof out;
  const VaultApiStorageHooks& h = kVaultStorageHooks;
  r.create = h.create(user, u"s", &r.created_handle, 0);
  r.open = h.open(user, u"s", &r.opened_handle, &readOnly);
  r.close = h.close(user, &handle);
  r.flush = h.flush(user, 5);
  r.get_size = h.get_size(user, 5, &r.size);
  r.set_size = h.set_size(user, 5, 10);
  r.read = h.read(user, 5, 0, buffer, 16);
  r.write = h.write(user, 5, 0, buffer, 16);
  r.remove = VaultStorageDeleteHook(user, u"s");
  r.free_space = VaultFreeSpaceHook(user, u"s", 5, &r.room);
  r.hash = VaultPasswordHashHook(user, buffer, 4, buffer, 32, out, 32);
  r.derive = VaultKeyDerivationHook(user, buffer, 4, buffer, 32, out, 64);
  r.encrypt = VaultEncryptHook(user, buffer, 64, buffer, 8, buffer, 16, out, 32);
  r.decrypt = VaultDecryptHook(user, buffer, 64, buffer, 8, buffer, 16, out, 32);
  r.file_password = VaultFilePasswordHook(user, u"/f", password, &passwordBytes, &seconds);
  r.compress = VaultCompressHook(user, buffer, 16, out, &length, 6);
  r.decompress = VaultDecompressHook(user, buffer, 16, out, &length);
  return r;
}

TEST(VaultHooks, WithoutUserDataEveryHookGives14) {
  HookResults r = CallEveryHook(nullptr);
  for (int result : {r.create, r.open, r.close, r.flush, r.get_size, r.set_size, r.read, r.write,
                     r.remove, r.free_space, r.hash, r.derive, r.encrypt, r.decrypt,
                     r.file_password, r.compress, r.decompress})
    EXPECT_EQ(result, kNoUserData);
  // Progress and thread start are the exceptions: they have nothing to refuse, so they answer 0.
  // The stop flag starts at 1 to show that the hook clears it, as a stale 1 would read as a
  // request to stop.
  uint8_t stop = 1;
  EXPECT_EQ(VaultProgressHook(nullptr, 1, 0, 1, 2, 0, &stop), 0);
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(VaultThreadStartHook(nullptr), 0);
}

// Without a sink, storage and free-space requests answer with their
// outputs as they started; the cipher, codec and password requests refuse,
// so nothing is written unencrypted, unchecked or uncompressed.
TEST(VaultHooks, WithoutSinkCryptoAndCodecRefuseAndStorageGivesNothing) {
  VaultObject vault;
  HookResults r = CallEveryHook(&vault);
  for (int result : {r.create, r.open, r.close, r.flush, r.get_size, r.set_size, r.read, r.write,
                     r.remove, r.free_space})
    EXPECT_EQ(result, 0);
  // The handles started at 0, so the hooks wrote the -1 themselves. It marks a success that
  // brought no handle, which the next test follows through to a failed Open.
  EXPECT_EQ(r.created_handle, -1);
  EXPECT_EQ(r.opened_handle, -1);
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(r.room, 0u);
  for (int result : {r.hash, r.derive, r.encrypt, r.decrypt})
    EXPECT_EQ(result, kVaultNoCustomEncryption);
  EXPECT_EQ(r.compress, kVaultNoCustomCompression);
  EXPECT_EQ(r.decompress, kVaultNoCustomCompression);
  EXPECT_EQ(r.file_password, kVaultInvalidPassword);
}

TEST(VaultHooks, StorageOpenWithoutHandleFailsTheOpen) {
  VaultObject vault;
  TestVaultSink sink(vault);
  ASSERT_EQ(vault.SetFileName("store"), 0);
  ASSERT_EQ(vault.SetUseStorageHooks(1), 0);
  // The event itself succeeds; what is missing is the handle. Open has to notice this itself and
  // report kVaultHooksMissing rather than work on with an unusable stream.
  sink.open_gives_no_handle = true;
  EXPECT_EQ(vault.Open(0, 1), kVaultHooksMissing);
  EXPECT_FALSE(vault.IsOpen());

  VaultObject bare;  // no sink at all
  ASSERT_EQ(bare.SetFileName("store"), 0);
  ASSERT_EQ(bare.SetUseStorageHooks(1), 0);
  EXPECT_EQ(bare.Open(0, 1), kVaultHooksMissing);
}

TEST(VaultHooks, HandlerEventErrorBecomesTheResult) {
  struct Case {
    int code;
    int expected;
  };
  // The three cases cover the mapping: -1 means a failure without a code of its own and becomes
  // 14, while 5 and -25, positive or negative, pass through unchanged.
  for (Case c : {Case{-1, kNoUserData}, Case{5, 5}, Case{-25, -25}}) {
    VaultObject vault;
    TestVaultSink sink(vault);
    // Gives the stream 64 bytes of 1, so the read that succeeds after the failure can be
    // recognised by its content.
    sink.files["s"] = std::vector<uint8_t>(64, 1);
    int64_t handle = -1;
    uint8_t readOnly = 0;
    ASSERT_EQ(kVaultStorageHooks.open(&vault, u"s", &handle, &readOnly), 0);
    // The plan is used up by the next matching event, because fail_event_always is off. That is
    // why the second read below gets through.
    sink.fail_event_id = kVaultEventStorageRead;
    sink.fail_event_code = c.code;
    uint8_t buffer[16];
    EXPECT_EQ(kVaultStorageHooks.read(&vault, handle, 0, buffer, 16), c.expected) << c.code;
    // Each hook clears the thread's event error first: the next read works.
    EXPECT_EQ(kVaultStorageHooks.read(&vault, handle, 0, buffer, 16), 0) << c.code;
    EXPECT_EQ(buffer[0], 1);
    // A failed close leaves the engine's handle alone.
    sink.fail_event_id = kVaultEventStorageClose;
    // fail_event_code still holds this case's code, so naming the event again is enough. The
    // handle must survive the failed close, since the retry needs it; the close that succeeds then
    // sets it to 0.
    EXPECT_EQ(kVaultStorageHooks.close(&vault, &handle), c.expected);
    EXPECT_NE(handle, 0);
    EXPECT_EQ(kVaultStorageHooks.close(&vault, &handle), 0);
    EXPECT_EQ(handle, 0);
  }
}

TEST(VaultHooks, StorageEventsCarryTheirParameters) {
  VaultObject vault;
  TestVaultSink sink(vault);
  int64_t handle = -1;
  ASSERT_EQ(kVaultStorageHooks.create(&vault, u"name", &handle, 1), 0);
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(kVaultStorageHooks.write(&vault, handle, 100, data, 8), 0);
  uint64_t size = 0;
  ASSERT_EQ(kVaultStorageHooks.get_size(&vault, handle, &size), 0);
  // Writing 8 bytes at offset 100 into an empty stream makes it 100 + 8 = 108 bytes long.
  EXPECT_EQ(size, 108u);
  uint64_t room = 0;
  sink.free_space = 12345;
  ASSERT_EQ(VaultFreeSpaceHook(&vault, u"name", 9, &room), 0);
  EXPECT_EQ(room, 12345u);

  // at(0) throws when the event never came, which fails the test where operator[] would read
  // outside the vector.
  RecordedVaultEvent open = sink.EventsOf(kVaultEventStorageOpen).at(0);
  EXPECT_EQ(open.texts[0], "name");
  EXPECT_EQ(open.values[2], 1);  // a create with replace and no open mode in effect
  EXPECT_EQ(open.values[3], 0);
  RecordedVaultEvent write = sink.EventsOf(kVaultEventStorageWrite).at(0);
  EXPECT_EQ(write.values[0], handle);
  EXPECT_EQ(write.values[1], 100);
  // A pointer slot records its address, so this shows that the handler is given the caller's own
  // buffer and not a copy.
  EXPECT_EQ(write.values[2], reinterpret_cast<intptr_t>(data));
  EXPECT_EQ(write.values[3], 8);
  RecordedVaultEvent space = sink.EventsOf(kVaultEventStorageGetFreeSpace).at(0);
  EXPECT_EQ(space.texts[0], "name");
  EXPECT_EQ(space.values[1], 9);
}

TEST(VaultHooks, ProgressHandsBackTheStopAnswer) {
  VaultObject vault;
  TestVaultSink sink(vault);
  uint8_t stop = 1;
  EXPECT_EQ(VaultProgressHook(&vault, 17, 0, 5, 10, 0, &stop), 0);
  EXPECT_EQ(stop, 0);
  // The sink counts from its first progress event. The call above was number one, so the next one
  // reaches 2 and is answered with a stop.
  sink.stop_after_progress = 2;
  EXPECT_EQ(VaultProgressHook(&vault, 17, 0, 6, 10, 0, &stop), 0);
  EXPECT_EQ(stop, 1);
  RecordedVaultEvent progress = sink.EventsOf(kVaultEventProgress).at(0);
  // Slot 1 is a text slot and therefore reads 0 among the values; its text is checked separately.
  EXPECT_EQ(progress.values, (std::vector<int64_t>{17, 0, 5, 10, 1, 0}));
  EXPECT_EQ(progress.texts[1], "");
  // A failing handler's stop answer is not taken; its error is.
  sink.fail_event_id = kVaultEventProgress;
  sink.fail_event_code = 33;
  stop = 0;
  EXPECT_EQ(VaultProgressHook(&vault, 17, 0, 7, 10, 0, &stop), 33);
  EXPECT_EQ(stop, 0);
  // Counts beyond an int are reported as the largest int.
  EXPECT_EQ(VaultProgressHook(&vault, 17, 0, 1ull << 40, 1ull << 41, 0, &stop), 0);
  EXPECT_EQ(sink.EventsOf(kVaultEventProgress).back().values[3], INT32_MAX);
}

// A vault on the sink's storage with file encryption, for the password
// requests.
class FilePasswordTest : public ::testing::Test {
 protected:
  // The file name and the storage hooks are set before Open, which already needs both: the vault
  // lives in the sink's memory and no file on disk is involved.
  void SetUp() override {
    ASSERT_EQ(vault_.SetFileName("store"), 0);
    ASSERT_EQ(vault_.SetUseStorageHooks(1), 0);
    ASSERT_EQ(vault_.SetPathSeparator('/'), 0);
    ASSERT_EQ(vault_.Open(0, 1), 0);
  }

  void CreateEncrypted(const std::string& password) {
    std::u16string wide = Wide(password);
    FileHandle* handle = nullptr;
    // The password goes in as UTF-16 with its length in bytes and without the terminator: "filepw"
    // is 6 units, so 12.
    ASSERT_EQ(
        VaultApiCreateFile(vault_.GetContext(), u"/secret", 1, 1, 0, 0, 1, 0, 0, 0, 0, kAes,
                           wide.data(), static_cast<uint32_t>(wide.size() * 2), 0, 0, 0, &handle),
        0);
    uint32_t done = 0;
    ASSERT_EQ(VaultApiWrite(handle, "data", 4, &done), 0);
    // Closing the file matters, because OpenWithoutPassword has to open it afresh for the engine
    // to need the password again.
    ASSERT_EQ(VaultApiCloseFile(handle), 0);
  }

  // Opens the file with a null password, which makes the engine raise FilePasswordNeeded unless it
  // still remembers the key. The content is read as well, so a result of 0 means that the file was
  // opened and decrypted correctly.
  int OpenWithoutPassword() {
    FileHandle* handle = nullptr;
    int result =
        VaultApiOpenFile(vault_.GetContext(), u"/secret", 1, 0, 0, 0, nullptr, 0, 1, &handle);
    if (result != 0) return result;
    char data[4] = {};
    uint32_t done = 0;
    result = VaultApiRead(handle, data, 4, &done);
    VaultApiCloseFile(handle);
    // The buffer has no terminator, hence the explicit length. -1000 is a marker of this helper
    // for a read that succeeded with the wrong bytes, kept apart from the results the tests
    // expect.
    if (result == 0 && std::string(data, 4) != "data") result = -1000;
    return result;
  }

  VaultObject vault_;
  // Must stay below vault_: members are built in order of declaration, and the sink installs
  // itself on the vault in its constructor.
  TestVaultSink sink_{vault_};
};

TEST_F(FilePasswordTest, AnsweredPasswordOpensTheFileAndIsRemembered) {
  CreateEncrypted("filepw");
  sink_.file_password = "filepw";
  // Without this answer the key might not be kept, and the second open below would depend on the
  // sink again.
  sink_.remember_seconds = 600;
  EXPECT_EQ(OpenWithoutPassword(), 0);
  RecordedVaultEvent asked = sink_.EventsOf(kVaultEventFilePasswordNeeded).at(0);
  EXPECT_EQ(asked.texts[0], "/secret");
  // Half the engine's buffer, for an 8-bit text.
  EXPECT_GT(asked.values[2], 0);
  // The remembered key opens it again without an answer.
  sink_.file_password_result = kVaultInvalidPassword;
  EXPECT_EQ(OpenWithoutPassword(), 0);
}

TEST_F(FilePasswordTest, GivingUpOrAWrongAnswerRefusesTheFile) {
  // No seconds to remember are answered in this test, and the two refusals look alike to the
  // caller: first the handler gives up, then it answers with a password that does not fit.
  CreateEncrypted("filepw");
  sink_.file_password_result = kVaultInvalidPassword;
  EXPECT_EQ(OpenWithoutPassword(), kVaultInvalidPassword);
  sink_.file_password_result = 0;
  sink_.file_password = "other";
  EXPECT_EQ(OpenWithoutPassword(), kVaultInvalidPassword);
}

// A handler that fills the whole buffer leaves no terminator of its own:
// the request's spare zero byte ends the text (the address sanitizer sees
// a read past it).
TEST_F(FilePasswordTest, PasswordFillingTheWholeBufferIsTakenWhole) {
  // The first request tells the buffer's size.
  CreateEncrypted("x");
  // Gives up on purpose: this open serves just to record the event, whose slot 2 holds the buffer
  // size in bytes.
  sink_.file_password_result = kVaultInvalidPassword;
  OpenWithoutPassword();
  int capacity = static_cast<int>(sink_.EventsOf(kVaultEventFilePasswordNeeded).at(0).values[2]);
  ASSERT_GT(capacity, 0);
  sink_.file_password_result = 0;

  std::string full(static_cast<size_t>(capacity), 'p');
  // The file is made anew because its password has to be exactly as long as the buffer, a length
  // known only after the first request.
  ASSERT_EQ(VaultApiDeleteFile(vault_.GetContext(), u"/secret"), 0);
  CreateEncrypted(full);
  sink_.file_password = full;
  // An explicit count makes the sink write the characters alone; the default of -1 would add a
  // terminator, and the case would not arise.
  sink_.file_password_bytes = capacity;
  EXPECT_EQ(OpenWithoutPassword(), 0);
}

TEST(VaultHooks, FilePasswordWithoutSinkMeansTheUserGaveUp) {
  ScratchDir dir;
  VaultObject vault;
  ASSERT_EQ(vault.SetFileName(dir.File("v").c_str()), 0);
  ASSERT_EQ(vault.SetPathSeparator('/'), 0);
  ASSERT_EQ(vault.Open(0, 1), 0);
  FileHandle* handle = nullptr;
  // The 4 is the length of u"pw" in bytes, two units of two bytes.
  ASSERT_EQ(VaultApiCreateFile(vault.GetContext(), u"/f", 1, 1, 0, 0, 1, 0, 0, 0, 0, kAes, u"pw", 4,
                               0, 0, 0, &handle),
            0);
  ASSERT_EQ(VaultApiCloseFile(handle), 0);
  // Without a sink nobody can be asked, so the hook answers as if the user had given up and the
  // open ends with a refusal.
  EXPECT_EQ(VaultApiOpenFile(vault.GetContext(), u"/f", 1, 0, 0, 0, nullptr, 0, 1, &handle),
            kVaultInvalidPassword);
}

// Compressible bytes that are not all alike.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // Gives runs of seven equal letters from 'a' to 'm', repeating after 7 * 13 = 91 bytes: byte 90
  // is 'm', byte 91 is 'a' again.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i / 7) % 13 + 'a');
  return bytes;
}

// Returns the first error met. The flush and the result of the close both count, so a codec
// failure that the write did not report still reaches the caller. The file is closed even after a
// failed write, so no handle is left open in the vault.
int WriteCodecFile(VaultObject& vault, const std::vector<uint8_t>& bytes) {
  FileHandle* handle = nullptr;
  int result = VaultApiCreateFile(vault.GetContext(), u"/packed", 1, 1, 0, 0, 1, 0, 0, 0, 0, 0,
                                  nullptr, 0, kApplicationCodec, 6, 0, &handle);
  if (result != 0) return result;
  uint32_t done = 0;
  result = VaultApiWrite(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
  if (result == 0) result = VaultApiFlushFile(handle);
  int closed = VaultApiCloseFile(handle);
  return result != 0 ? result : closed;
}

TEST(VaultCodec, ApplicationCodecRunsThroughTheSink) {
  VaultObject vault;
  TestVaultSink sink(vault);
  ASSERT_EQ(vault.SetFileName("store"), 0);
  ASSERT_EQ(vault.SetUseStorageHooks(1), 0);
  ASSERT_EQ(vault.Open(0, 1), 0);
  std::vector<uint8_t> bytes = Pattern(300000);
  ASSERT_EQ(WriteCodecFile(vault, bytes), 0);
  EXPECT_FALSE(sink.EventsOf(kVaultEventCompressData).empty());
  // The vault is closed before the storage is measured, so that the size includes what was still
  // held back, and so that the read below starts from the stored bytes.
  ASSERT_EQ(vault.Close(0), 0);
  // Compressed: the storage is smaller than the data.
  EXPECT_LT(sink.files["store"].size(), bytes.size());

  ASSERT_EQ(vault.Open(2, 1), 0);
  FileHandle* handle = nullptr;
  ASSERT_EQ(VaultApiOpenFile(vault.GetContext(), u"/packed", 1, 0, 0, 0, nullptr, 0, 0, &handle),
            0);
  // Sized to the original, so a short read shows in done and a wrong one in the comparison.
  std::vector<uint8_t> back(bytes.size());
  uint32_t done = 0;
  ASSERT_EQ(VaultApiRead(handle, back.data(), static_cast<uint32_t>(back.size()), &done), 0);
  ASSERT_EQ(VaultApiCloseFile(handle), 0);
  EXPECT_EQ(done, bytes.size());
  EXPECT_EQ(back, bytes);
  EXPECT_FALSE(sink.EventsOf(kVaultEventDecompressData).empty());
}

TEST(VaultCodec, ApplicationCodecWithoutSinkFailsTheWrite) {
  ScratchDir dir;
  VaultObject vault;
  ASSERT_EQ(vault.SetFileName(dir.File("v").c_str()), 0);
  // The vault itself opens without a sink, as it lies in a plain file and its own pages do not use
  // the application codec. It is the write to the packed file that gets the compress hook's
  // refusal, and no uncompressed copy is stored in its place.
  ASSERT_EQ(vault.Open(0, 1), 0);
  EXPECT_EQ(WriteCodecFile(vault, Pattern(300000)), kVaultNoCustomCompression);
}

// The application cipher: pages go through the sink's transform, so the
// storage never holds a file name in the clear; the password is checked.
TEST(VaultCipher, ApplicationCipherEncryptsThroughTheSink) {
  // int{} gives both list elements one type; a uint8_t beside an int would not let the loop deduce
  // its list.
  for (int mode : {int{kApplicationCipher}, 0x43}) {
    VaultObject vault;
    TestVaultSink sink(vault);
    ASSERT_EQ(vault.SetFileName("store"), 0);
    ASSERT_EQ(vault.SetUseStorageHooks(1), 0);
    // Mode and password are set before Open creates the vault, since they decide how it is written
    // from the start.
    ASSERT_EQ(vault.SetEncryptionMode(mode), 0);
    ASSERT_EQ(vault.SetPassword("cipher password"), 0);
    ASSERT_EQ(vault.Open(0, 1), 0) << mode;
    EXPECT_EQ(vault.GetEncryptionMode(), mode);
    ASSERT_EQ(VaultApiCreateDirectory(vault.GetContext(), u"/visible_marker", 0, 0, 0, 0), 0);
    ASSERT_EQ(vault.Close(0), 0);
    EXPECT_FALSE(sink.EventsOf(kVaultEventEncryptData).empty());
    const std::vector<uint8_t>& raw = sink.files["store"];
    std::u16string marker = u"visible_marker";
    // Looks for the name as UTF-16 in memory order, 14 units and so 28 bytes. An end() result
    // means that the run occurs nowhere in the storage.
    auto* first = reinterpret_cast<const uint8_t*>(marker.data());
    EXPECT_EQ(std::search(raw.begin(), raw.end(), first, first + marker.size() * 2), raw.end())
        << mode;

    // The vault is closed at this point, so the new password takes effect at the next Open. The
    // right one is tried after the wrong one to show that the refused open harmed neither the
    // object nor the stored data.
    ASSERT_EQ(vault.SetPassword("not it"), 0);
    EXPECT_EQ(vault.Open(2, 1), kVaultInvalidPassword) << mode;
    ASSERT_EQ(vault.SetPassword("cipher password"), 0);
    ASSERT_EQ(vault.Open(2, 1), 0) << mode;
    uint8_t exists = 0;
    // Finding the directory again proves that the pages decrypt to what was written, which the
    // search above could not tell.
    ASSERT_EQ(VaultApiFileExists(vault.GetContext(), u"/visible_marker", 0, &exists), 0);
    EXPECT_NE(exists, 0) << mode;
  }
}

}  // namespace
}  // namespace corvenna
