// Helpers of the C interface tests: vaults created and opened through the
// C functions with the arguments a test varies, contexts that close
// themselves, storage hooks over byte vectors, and host-side looks at the
// files a vault leaves.
#ifndef CORVENNA_TESTS_VAULT_API_C_INTERFACE_C_INTERFACE_FIXTURE_H_
#define CORVENNA_TESTS_VAULT_API_C_INTERFACE_C_INTERFACE_FIXTURE_H_

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/vault/storage/test_hook_store.h"
#include "vault/api/vault_c_api.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace c_interface_test {

struct Closer {
  void operator()(VaultContext* context) const { VaultApiClose(context); }
};
using Vault = std::unique_ptr<VaultContext, Closer>;

// Every argument of a create or an open, defaulted to a plain journaled
// vault on one host file.
struct VaultOptions {
  uint32_t page_size = 4096;
  uint32_t part_size = 0;
  uint32_t inline_name_length = 32;
  std::u16string creator = u"c interface test";
  char16_t separator = u'/';
  uint8_t name_case_mode = 0;
  uint8_t full_journaling = 0;
  uint8_t journaling = 1;
  uint8_t registry_option = 0;
  uint8_t buffered = 1;
  uint8_t allow_moving_streams = 0;
  uint8_t boot_record = 1;
  uint8_t read_only = 0;
};

inline int Create(const std::string& path, const VaultOptions& options, VaultContext** context) {
  std::u16string wide = Utf16(path);
  return VaultApiCreate(context, wide.c_str(), 1, options.page_size, options.part_size,
                        options.inline_name_length, options.creator.c_str(), options.separator,
                        options.name_case_mode, options.full_journaling, options.journaling,
                        options.registry_option, options.buffered, options.allow_moving_streams,
                        options.boot_record);
}

inline int Open(const std::string& path, const VaultOptions& options, VaultContext** context) {
  std::u16string wide = Utf16(path);
  return VaultApiOpen(context, wide.c_str(), options.read_only, options.separator,
                      options.name_case_mode, options.full_journaling, options.journaling,
                      options.registry_option, options.buffered, options.allow_moving_streams);
}

// The C form of TestHookStore's hooks.
inline VaultApiStorageHooks CHooks(const TestHookStore& store) {
  AppStreamHooks hooks = store.Hooks();
  return VaultApiStorageHooks{hooks.create,   hooks.open,     hooks.close, hooks.flush,
                              hooks.get_size, hooks.set_size, hooks.read,  hooks.write};
}

inline int CreateHooks(TestHookStore* store, const std::u16string& path,
                       const VaultOptions& options, VaultContext** context) {
  VaultApiStorageHooks hooks = CHooks(*store);
  return VaultApiCreateHooks(context, path.c_str(), 1, options.page_size, options.part_size,
                             options.inline_name_length, options.creator.c_str(), options.separator,
                             options.name_case_mode, options.full_journaling, options.journaling,
                             options.registry_option, options.buffered,
                             options.allow_moving_streams, options.boot_record, store, &hooks);
}

inline int OpenHooks(TestHookStore* store, const std::u16string& path, const VaultOptions& options,
                     VaultContext** context) {
  VaultApiStorageHooks hooks = CHooks(*store);
  return VaultApiOpenHooks(context, path.c_str(), options.read_only, options.separator,
                           options.name_case_mode, options.full_journaling, options.journaling,
                           options.registry_option, options.buffered, options.allow_moving_streams,
                           store, &hooks);
}

inline bool Exists(VaultContext* context, const std::u16string& path) {
  uint8_t exists = 0;
  EXPECT_EQ(VaultApiFileExists(context, path.c_str(), 0, &exists), kVaultOk);
  return exists == 0xFF;
}

// A new file holding text, closed again.
inline int NewFile(VaultContext* context, const char16_t* path, const std::string& text) {
  FileHandle* handle = nullptr;
  int result = VaultApiCreateFile(context, path, 1, 1, 0, 0, 1, 0, 0644, 0, 0, 0, nullptr, 0, 0, 0,
                                  0, &handle);
  if (result != kVaultOk) return result;
  uint32_t done = 0;
  result = VaultApiWrite(handle, text.data(), static_cast<uint32_t>(text.size()), &done);
  int closed = VaultApiCloseFile(handle);
  return result != kVaultOk ? result : closed;
}

// The whole file opened with the password, or the first error.
inline int ReadWhole(VaultContext* context, const char16_t* path, std::string* text,
                     const std::string& password = "") {
  text->clear();
  FileHandle* handle = nullptr;
  int result = VaultApiOpenFile(context, path, 1, 0, 0, 0, password.data(),
                                static_cast<uint32_t>(password.size()), 0, &handle);
  if (result != kVaultOk) return result;
  uint64_t size = 0;
  result = VaultApiGetSize(handle, &size);
  text->resize(size);
  uint32_t done = 0;
  if (result == kVaultOk && size != 0)
    result = VaultApiReadAt(handle, 0, text->data(), static_cast<uint32_t>(size), &done);
  if (result == kVaultOk && done != size) result = kVaultInternal;
  int closed = VaultApiCloseFile(handle);
  return result != kVaultOk ? result : closed;
}

// The numbers VaultApiGetFileInfo reports for the request bits; the texts
// are left out.
inline FindData InfoOf(VaultContext* context, const char16_t* path, uint32_t request,
                       uint8_t follow_links = 0) {
  FindData data{};
  EXPECT_EQ(VaultApiGetFileInfo(context, path, follow_links, request, &data), kVaultOk);
  FindData numbers = data;
  numbers.cursor = nullptr;
  numbers.full_path = numbers.name = numbers.link_target = nullptr;
  numbers.full_path_locale = numbers.name_locale = numbers.link_target_locale = nullptr;
  VaultApiFindClose(context, &data);
  return numbers;
}

// A vault created with the default options in a scratch directory, open
// for the test's life.
class ScratchVault {
 public:
  explicit ScratchVault(const std::string& name = "v") : path_(scratch_.File(name)) {
    VaultContext* context = nullptr;
    result_ = Create(path_, VaultOptions{}, &context);
    vault_.reset(context);
  }
  int result() const { return result_; }
  VaultContext* context() const { return vault_.get(); }
  const std::string& path() const { return path_; }
  // Closes the vault; it opens again unless asked not to.
  int Reopen(bool open_again = true) {
    int result = VaultApiClose(vault_.release());
    if (result != kVaultOk || !open_again) return result;
    VaultContext* context = nullptr;
    result = Open(path_, VaultOptions{}, &context);
    vault_.reset(context);
    return result;
  }

 private:
  ScratchDir scratch_;
  std::string path_;
  Vault vault_;
  int result_ = kVaultOk;
};

// The names VaultApiFindFirstInDirectory lists, in listing order.
inline std::vector<std::u16string> List(VaultContext* context, const std::u16string& directory,
                                        uint32_t flags = 0) {
  std::vector<std::u16string> names;
  FindData data{};
  int result = VaultApiFindFirstInDirectory(context, directory.c_str(), flags, &data);
  while (result == kVaultOk) {
    names.emplace_back(data.name, data.name_length);
    result = VaultApiFindNext(context, &data);
  }
  EXPECT_EQ(result, kVaultNoMoreFiles);
  EXPECT_EQ(VaultApiFindClose(context, &data), kVaultOk);
  return names;
}

inline std::vector<uint8_t> ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Descriptors this process holds open.
inline size_t OpenDescriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// The files of a directory, by name.
inline std::vector<std::string> HostNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace c_interface_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_API_C_INTERFACE_C_INTERFACE_FIXTURE_H_
