// The file-password hook runs with the object lock released: another
// thread opens, reads and closes the file meanwhile, or attaches and stays,
// and a nested request on the same stream is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tests/vault/objects/encryption/encrypted_files.h"

namespace corvenna {
namespace objects_test {
namespace {

using FileEncryptionThreads = EncryptedFiles;

const Password kOld = "old password";

std::vector<uint8_t> Sample() {
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  return data;
}

TEST_F(FileEncryptionThreads, TheHookRunsWithoutTheObjectLockAndRefusesANestedRequest) {
  ASSERT_EQ(Create(u"file", kXtsAes, kOld), kVaultOk);
  ASSERT_EQ(Write(u"file", Given(kOld), Sample()), kVaultOk);
  ASSERT_EQ(OnFile(u"file",
                   [&](ObjectNode* file) {
                     std::future_status other_thread = std::future_status::timeout;
                     int nested = kVaultOk;
                     int other_read = kVaultInternal;
                     during_hook_ = [&] {
                       // Another thread opens, reads and closes the file meanwhile: it
                       // gets the lock, and its close must not free the stream asked for.
                       auto other = std::async(std::launch::async, [&] {
                         std::vector<uint8_t> read;
                         other_read = Read(u"file", Given(kOld), &read);
                       });
                       other_thread = other.wait_for(std::chrono::seconds(20));
                       ObjectLockGuard guard(file);
                       bool asked = false;
                       nested = AcquirePassword(file->stream, u"file", &asked);
                     };
                     Script({{kVaultOk, kOld}});
                     DataStream* stream = nullptr;
                     int result = ObjectAttachStream(file, Asking().Get(), nullptr, &stream);
                     during_hook_ = nullptr;
                     EXPECT_EQ(other_thread, std::future_status::ready);
                     EXPECT_EQ(other_read, kVaultOk);
                     EXPECT_EQ(nested, kVaultSharingViolation);
                     if (result != kVaultOk) return result;
                     ObjectNode* attached = file;
                     return ObjectDetachStream(&attached, 1, 0, kVaultOk);
                   }),
            kVaultOk);
  EXPECT_EQ(AskedSizes().size(), 1u);
}

// The attach that made the stream gives up (the hook answers -16) after
// another thread attached meanwhile: the stream stays, the other's.
TEST_F(FileEncryptionThreads, AGivenUpAskLeavesTheStreamToAnotherThreadsAttach) {
  ASSERT_EQ(Create(u"file", kXtsAes, kOld), kVaultOk);
  ASSERT_EQ(Write(u"file", Given(kOld), Sample()), kVaultOk);
  ASSERT_EQ(OnFile(u"file",
                   [&](ObjectNode* file) {
                     DataStream* kept = nullptr;
                     int other_attach = kVaultInternal;
                     during_hook_ = [&] {
                       // Without a password: attached, keys still to come.
                       auto other = std::async(std::launch::async, [&] {
                         other_attach = ObjectAttachStream(file, NoKey().Get(), nullptr, &kept);
                       });
                       EXPECT_EQ(other.wait_for(std::chrono::seconds(20)),
                                 std::future_status::ready);
                     };
                     Script({{kVaultInvalidPassword}});
                     DataStream* stream = nullptr;
                     EXPECT_EQ(ObjectAttachStream(file, Asking().Get(), nullptr, &stream),
                               kVaultInvalidPassword);
                     during_hook_ = nullptr;
                     EXPECT_EQ(other_attach, kVaultOk);
                     if (other_attach != kVaultOk) return other_attach;
                     EXPECT_EQ(file->stream, kept);
                     int opened = kVaultInternal;
                     {
                       ObjectLockGuard guard(file);
                       if (file->stream == kept) {
                         const KeySource key = Given(kOld);
                         opened = DataStreamOpenWithPasswords(kept, key.Get());
                       }
                     }
                     EXPECT_EQ(opened, kVaultOk);
                     ObjectNode* attached = file;
                     return ObjectDetachStream(&attached, 1, 0, kVaultOk);
                   }),
            kVaultOk);
  std::vector<uint8_t> read;
  ASSERT_EQ(Read(u"file", Given(kOld), &read), kVaultOk);
  EXPECT_EQ(read, Sample());
}

}  // namespace
}  // namespace objects_test
}  // namespace corvenna
