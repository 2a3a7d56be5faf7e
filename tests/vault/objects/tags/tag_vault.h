// A file object on the object-layer vault for tag tests: each call runs in
// a transaction of its own under the object lock, and the tag records can
// be read back raw, decoded here from their bytes rather than through the
// calls under test.
#ifndef CORVENNA_TESTS_VAULT_OBJECTS_TAGS_TAG_VAULT_H_
#define CORVENNA_TESTS_VAULT_OBJECTS_TAGS_TAG_VAULT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/vault/support/tree_helpers.h"
#include "vault/objects/tags.h"

namespace corvenna {
namespace tags_test {

using objects_test::ObjectVault;

constexpr uint16_t kTypedFirst = 0xD000;
constexpr uint16_t kTypedLast = 0xD3FF;
constexpr uint16_t kUntypedFirst = 0xD400;
constexpr uint16_t kUntypedLast = 0xD7FF;

struct Range {
  uint16_t first;
  uint16_t last;
};
constexpr Range kTyped{kTypedFirst, kTypedLast};
constexpr Range kUntyped{kUntypedFirst, kUntypedLast};

struct StoredTag {
  std::u16string name;
  uint8_t data_type = 0;
  std::vector<uint8_t> value;
  bool operator==(const StoredTag&) const = default;
};

inline void PrintTo(const StoredTag& tag, std::ostream* out) {
  *out << '"' << objects_test::U8(tag.name) << "\" type " << int{tag.data_type} << ", "
       << tag.value.size() << " bytes";
}

// What ObjectGetTag handed back.
struct GetResult {
  int code = 0;
  bool found = false;
  uint8_t data_type = 0;
  uint32_t value_size = 0;
  uint32_t buffer_size = 0;
  std::vector<uint8_t> buffer;  // the whole buffer afterwards
};

inline std::u16string U16(const std::string& text) {
  return objects_test::U16(text);
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

class TagVault {
 public:
  explicit TagVault(uint32_t page_size, uint8_t case_mode = 0) : vault_(page_size, case_mode) {}
  ~TagVault() { ReleaseFile(); }

  // Formats the vault and creates the file "f" that carries the tags.
  void Create() {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(objects_test::BuildTree(vault_, {"f"}), kVaultOk);
    OpenFile();
  }

  // Closes and opens the durable image, then the file again.
  int Reopen() {
    ReleaseFile();
    int result = vault_.Reopen();
    if (result == kVaultOk) OpenFile();
    return result;
  }

  int Set(const std::u16string& name, uint8_t case_mode, Range range, uint8_t data_type,
          const std::vector<uint8_t>& value) {
    return Locked([&](Transaction* transaction) {
      return ObjectSetTag(file_, transaction, name.data(), static_cast<uint32_t>(name.size()),
                          case_mode, range.first, range.last, data_type, value.data(),
                          static_cast<uint32_t>(value.size()));
    });
  }

  int Delete(const std::u16string& name, uint8_t case_mode, Range range) {
    return Locked([&](Transaction* transaction) {
      return ObjectDeleteTag(file_, transaction, name.data(), static_cast<uint32_t>(name.size()),
                             case_mode, range.first, range.last);
    });
  }

  // A get into a malloc'd buffer of buffer_size bytes (none for 0), filled
  // with 0xEE so that the copied part shows.
  GetResult Get(const std::u16string& name, uint8_t case_mode, Range range, uint8_t data_type,
                uint32_t buffer_size, uint8_t grow, bool with_found) {
    GetResult out;
    out.data_type = data_type;
    out.buffer_size = buffer_size;
    uint8_t* buffer = nullptr;
    if (buffer_size != 0) {
      buffer = static_cast<uint8_t*>(std::malloc(buffer_size));
      std::memset(buffer, 0xEE, buffer_size);
    }
    out.code = Locked(
        [&](Transaction* transaction) {
          return ObjectGetTag(file_, transaction, name.data(), static_cast<uint32_t>(name.size()),
                              case_mode, range.first, range.last, with_found ? &out.found : nullptr,
                              &out.data_type, &out.value_size, &buffer, &out.buffer_size, grow);
        },
        false);
    if (buffer != nullptr) out.buffer.assign(buffer, buffer + out.buffer_size);
    std::free(buffer);
    return out;
  }

  // The tag records of the range by record type, decoded from their bytes.
  std::map<uint16_t, StoredTag> Stored(Range range) {
    std::map<uint16_t, StoredTag> tags;
    EXPECT_EQ(Locked(
                  [&](Transaction* transaction) {
                    return RecordIterate(file_, transaction, 1, range.first, range.last, &tags,
                                         CollectTag);
                  },
                  false),
              kVaultOk);
    return tags;
  }

  // step under the object lock in a transaction of its own.
  int Locked(const std::function<int(Transaction*)>& step, bool commit = true) {
    return vault_.Run(
        [&](Transaction* transaction) {
          ObjectLockGuard guard(file_);
          return step(transaction);
        },
        commit);
  }

  void ReleaseFile() {
    if (file_ != nullptr) ObjectRelease(file_, 0, nullptr);
    file_ = nullptr;
  }

  ObjectVault& vault() { return vault_; }
  ObjectNode* file() { return file_; }

 private:
  void OpenFile() {
    ASSERT_EQ(vault_.Run([&](Transaction* transaction) {
      file_ = objects_test::OpenPath(vault_, transaction, "f");
      return file_ != nullptr ? kVaultOk : kVaultFileNotFound;
    }),
              kVaultOk);
  }

  static int CollectTag(Transaction*, void* context, uint32_t, uint16_t type, uint32_t size,
                        const uint8_t* data, bool*) {
    if (size < 2) return kVaultCorrupted;
    uint32_t length = LoadLe16(data) & 0x0FFF;
    if (size < 2 + 2 * length) return kVaultCorrupted;
    StoredTag tag;
    tag.data_type = static_cast<uint8_t>(LoadLe16(data) >> 12);
    for (uint32_t i = 0; i < length; ++i)
      tag.name += static_cast<char16_t>(LoadLe16(data + 2 + 2 * i));
    tag.value.assign(data + 2 + 2 * length, data + size);
    (*static_cast<std::map<uint16_t, StoredTag>*>(context))[type] = tag;
    return kVaultOk;
  }

  ObjectVault vault_;
  ObjectNode* file_ = nullptr;
};

}  // namespace tags_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_OBJECTS_TAGS_TAG_VAULT_H_
