// Encrypted files for the file-encryption tests: files in the root of an
// ObjectVault, written and read whole through an attached stream, a
// scripted file-password hook that records what it was asked, and the
// wall clock the key cache reads, moved by the test (fake_clock.cc wraps
// the engine's clock at link time).
#ifndef CORVENNA_TESTS_VAULT_OBJECTS_ENCRYPTION_ENCRYPTED_FILES_H_
#define CORVENNA_TESTS_VAULT_OBJECTS_ENCRYPTION_ENCRYPTED_FILES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/vault/support/object_vault.h"
#include "tests/vault/support/tree_helpers.h"
#include "vault/objects/data_stream.h"
#include "vault/objects/stream_keys.h"

namespace corvenna {
namespace objects_test {

// Seconds the engine's clock is moved ahead of the real one.
void SetClockAhead(int64_t seconds);

using Password = std::string;

constexpr EncryptionMode kXtsAes = 2;
constexpr EncryptionMode kXtsCamellia = 6;

// How one attach may get the file's key.
struct KeySource {
  Password password;
  Password second;
  bool use_cache = true;
  bool ask = false;
  std::u16string name = u"file";

  StreamPasswords Get() const {
    StreamPasswords out;
    out.password = Bytes(password);
    out.length = uint32_t(password.size());
    out.second = Bytes(second);
    out.second_length = uint32_t(second.size());
    out.use_key_cache = use_cache ? 1 : 0;
    out.ask = ask ? 1 : 0;
    out.file_name = name.c_str();
    return out;
  }
  static const uint8_t* Bytes(const Password& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
  }
};

inline KeySource Given(Password password) {
  KeySource source;
  source.password = std::move(password);
  return source;
}
inline KeySource NoKey() {
  KeySource source;
  source.use_cache = false;
  return source;
}
inline KeySource CacheOnly() {
  return KeySource{};
}
// Neither password nor cache: the hook is asked at once.
inline KeySource Asking() {
  KeySource source = NoKey();
  source.ask = true;
  return source;
}

// One answer of the scripted hook; the last one repeats.
struct HookAnswer {
  HookAnswer(int code, Password text = "", uint32_t size = 0, uint32_t remember = 0)
      : result(code), password(std::move(text)), reported(size), seconds(remember) {}
  int result;
  Password password;
  uint32_t reported;  // size it reports; 0: the password's length
  uint32_t seconds;
};

class EncryptedFiles : public ::testing::Test {
 protected:
  explicit EncryptedFiles(uint32_t page_size = 4096) : vault_(page_size, 0) {}

  void SetUp() override {
    SetClockAhead(0);
    ASSERT_EQ(vault_.Format(), kVaultOk);
    InstallHook(&vault_);
  }
  void TearDown() override { SetClockAhead(0); }

  // Closes and mounts the durable image again; files are found by name.
  int Reopen() {
    int result = vault_.Reopen();
    InstallHook(&vault_);
    return result;
  }

  // Mounts an image (a crash image, say) of vault_ in probe, and points
  // every helper at it until Unprobe.
  int Probe(ObjectVault* probe, std::vector<uint8_t> image) {
    int result = probe->Mount(std::move(image), vault_.root_page());
    InstallHook(probe);
    on_ = probe;
    return result;
  }
  void Unprobe() { on_ = &vault_; }

  // A new empty file in the root, encrypted with mode and password.
  int Create(const std::u16string& name, EncryptionMode mode, const Password& password) {
    return on_->Run([&](Transaction* transaction) {
      ObjectNode* file = nullptr;
      bool created = false;
      int result = DirCreateEntry(on_->root(), transaction, name.data(), uint32_t(name.size()),
                                  kAttrFile, 0644, 0, 0, 0, &file, &created);
      if (result == kVaultOk && mode != 0)
        result = ObjectSetFileEncryption(file, transaction, mode, KeySource::Bytes(password),
                                         uint32_t(password.size()), NoKey().Get());
      if (file != nullptr) ObjectRelease(file, 0, nullptr);
      return result;
    });
  }

  // fn on the named file's node, held for the call; looked up in
  // transaction, or in one of its own.
  int OnFile(const std::u16string& name, const std::function<int(ObjectNode*)>& fn,
             Transaction* transaction = nullptr) {
    ObjectNode* file = nullptr;
    auto find = [&](Transaction* in) -> int {
      file = OpenPath(*on_, in, U8(name));
      return file != nullptr ? kVaultOk : kVaultFileNotFound;
    };
    int result = transaction != nullptr ? find(transaction) : on_->Run(find, false);
    if (result != kVaultOk) return result;
    result = fn(file);
    ObjectRelease(file, 0, nullptr);
    return result;
  }

  // fn on the file's attached stream, under the object lock; the stream
  // runs its own transaction, committed at the detach.
  int WithStream(const std::u16string& name, const KeySource& key,
                 const std::function<int(DataStream*)>& fn) {
    return OnFile(name, [&](ObjectNode* file) {
      StreamPasswords passwords = key.Get();
      DataStream* stream = nullptr;
      int result = ObjectAttachStream(file, passwords, nullptr, &stream);
      if (result != kVaultOk) return result;
      {
        ObjectLockGuard guard(file);
        result = fn(stream);
      }
      ObjectNode* attached = file;
      return ObjectDetachStream(&attached, 0, 0, result);
    });
  }

  int Write(const std::u16string& name, const KeySource& key, const std::vector<uint8_t>& data) {
    return WithStream(name, key, [&](DataStream* stream) -> int {
      uint32_t written = 0;
      int result = DataStreamWrite(stream, 0, data.data(), uint32_t(data.size()), &written);
      return result == kVaultOk && written != data.size() ? kVaultInternal : result;
    });
  }

  // The whole file, or the first error.
  int Read(const std::u16string& name, const KeySource& key, std::vector<uint8_t>* data) {
    data->clear();
    return WithStream(name, key, [&](DataStream* stream) -> int {
      data->resize(DataStreamLogicalSize(stream));
      uint32_t done = 0;
      while (done < data->size()) {
        uint32_t got = 0;
        int result =
            DataStreamRead(stream, done, data->data() + done, uint32_t(data->size() - done), &got);
        if (result != kVaultOk) return result;
        if (got == 0) return kVaultInternal;
        done += got;
      }
      return kVaultOk;
    });
  }

  int ChangeEncryption(const std::u16string& name, EncryptionMode mode, const Password& password,
                       const KeySource& current) {
    return on_->Run([&](Transaction* transaction) {
      return OnFile(
          name,
          [&](ObjectNode* file) {
            return ObjectSetFileEncryption(file, transaction, mode, KeySource::Bytes(password),
                                           uint32_t(password.size()), current.Get());
          },
          transaction);
    });
  }

  // The hook answers from the script; each call's buffer size is kept.
  void Script(std::vector<HookAnswer> answers) {
    answers_ = std::move(answers);
    asked_sizes_.clear();
  }
  const std::vector<uint32_t>& AskedSizes() const { return asked_sizes_; }
  // Runs inside the hook, before it answers.
  std::function<void()> during_hook_;

  ObjectVault vault_;

 private:
  void InstallHook(ObjectVault* vault) {
    if (vault->context() == nullptr) return;
    vault->context()->crypto.user_data = this;
    vault->context()->crypto.file_password = Hook;
  }

  static int Hook(void* user, const char16_t*, char16_t* buffer, uint32_t* bytes,
                  uint32_t* seconds) {
    auto* self = static_cast<EncryptedFiles*>(user);
    self->asked_sizes_.push_back(*bytes);
    if (self->during_hook_) self->during_hook_();
    if (self->answers_.empty()) return kVaultInvalidPassword;
    size_t call = self->asked_sizes_.size() - 1;
    const HookAnswer& answer = self->answers_[std::min(call, self->answers_.size() - 1)];
    if (answer.result != kVaultOk) {
      *bytes = answer.reported != 0 ? answer.reported : *bytes;
      return answer.result;
    }
    // Writes no more than the buffer holds, whatever size it reports.
    uint32_t length = std::min<uint32_t>(uint32_t(answer.password.size()), *bytes);
    std::memcpy(buffer, answer.password.data(), length);
    *bytes = answer.reported != 0 ? answer.reported : uint32_t(answer.password.size());
    *seconds = answer.seconds;
    return kVaultOk;
  }

  ObjectVault* on_ = &vault_;
  std::vector<HookAnswer> answers_;
  std::vector<uint32_t> asked_sizes_;
};

}  // namespace objects_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_OBJECTS_ENCRYPTION_ENCRYPTED_FILES_H_
