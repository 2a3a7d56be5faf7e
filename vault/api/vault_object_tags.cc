// VaultObject's tag methods: numbered tags, typed named tags and their
// values. Buffers handed out go to the object's buffer queue.
#include <cstring>

#include "vault/api/vault_object.h"
#include "vault/api/vault_object_call.h"
#include "vault/api/vault_wide_text.h"

namespace corvenna {

namespace {

uint16_t TagNumber(int tagId) {
  return static_cast<uint16_t>(tagId);
}

bool HasName(const char* name) {
  return name != nullptr && *name != 0;
}

char kEmptyText[] = "";

}  // namespace

int VaultObject::SetFileTag(const char* path, int tagId, const void* data, int size) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide;
    if (int result = wide.Convert(path)) return result;
    return VaultApiSetTag(context, wide.get(), TagNumber(tagId), data, static_cast<uint32_t>(size));
  });
}

int VaultObject::GetFileTag(const char* path, int tagId, char*& data, int& size) {
  data = nullptr;
  size = 0;
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide;
    if (int result = wide.Convert(path)) return result;
    std::unique_ptr<void, FreeDeleter> value;
    uint32_t bytes = 0;
    int result = FillGrowing(
        [&](void* buffer, uint32_t* capacity) -> int {
          return VaultApiGetTag(context, wide.get(), TagNumber(tagId), buffer, capacity);
        },
        &value, &bytes);
    if (result != 0) return result;
    if (bytes == 0) return 0;  // an empty tag: no buffer
    if (int queued = HandOut(std::move(value), data)) return queued;
    size = static_cast<int>(bytes);
    return 0;
  });
}

int VaultObject::GetFileTagSize(const char* path, int tagId, int& size) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide;
    if (int result = wide.Convert(path)) return result;
    uint8_t exists = 0;
    uint32_t bytes = 0;
    int result = VaultApiGetTagInfo(context, wide.get(), TagNumber(tagId), &exists, &bytes);
    if (result != 0) return result;
    if (exists == 0) return kVaultTagNotFound;
    size = static_cast<int>(bytes);
    return 0;
  });
}

int VaultObject::FileTagExists(const char* path, int tagId, const char* tagName, int& exists) {
  return OnOpenVault([&](VaultContext* context) -> int {
    if (tagId != 0 && HasName(tagName)) return EINVAL;
    WideText wide;
    if (int result = wide.Convert(path)) return result;
    uint8_t flag = 0;
    int result = 0;
    if (tagId != 0) {
      result = VaultApiGetTagInfo(context, wide.get(), TagNumber(tagId), &flag, nullptr);
    } else {
      WideText name;
      if ((result = name.Convert(tagName)) == 0)
        result = VaultApiGetTypedTagInfo(context, wide.get(), name.get(), &flag, nullptr);
    }
    if (result == 0) exists = flag != 0 ? 1 : 0;
    return result;
  });
}

int VaultObject::DeleteFileTag(const char* path, int tagId, const char* tagName) {
  return OnOpenVault([&](VaultContext* context) -> int {
    if (tagId != 0 && HasName(tagName)) return EINVAL;
    WideText wide;
    if (int result = wide.Convert(path)) return result;
    if (tagId != 0) return VaultApiDeleteTag(context, wide.get(), TagNumber(tagId));
    WideText name;
    if (int result = name.Convert(tagName)) return result;
    return VaultApiDeleteTypedTag(context, wide.get(), name.get());
  });
}

template <typename Call>
int VaultObject::OnTypedTag(const char* path, const char* name, Call&& call) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide_path;
    WideText wide_name;
    if (int result = wide_path.Convert(path)) return result;
    if (int result = wide_name.Convert(name)) return result;
    return call(context, wide_path.get(), wide_name.get());
  });
}

int VaultObject::GetTypedTagType(const char* path, const char* name, int& type) {
  return OnTypedTag(
      path, name,
      [&](VaultContext* context, const char16_t* wide_path, const char16_t* wide_name) -> int {
        uint8_t data_type = 0;
        int result = VaultApiGetTypedTagInfo(context, wide_path, wide_name, nullptr, &data_type);
        if (result == 0) type = data_type;
        return result;
      });
}

int VaultObject::SetBooleanTag(const char* path, const char* name, int value) {
  return OnTypedTag(
      path, name,
      [&](VaultContext* context, const char16_t* wide_path, const char16_t* wide_name) -> int {
        return VaultApiSetBooleanTag(context, wide_path, wide_name, value != 0 ? 0xFF : 0);
      });
}

int VaultObject::GetBooleanTag(const char* path, const char* name, int& value) {
  return OnTypedTag(
      path, name,
      [&](VaultContext* context, const char16_t* wide_path, const char16_t* wide_name) -> int {
        uint8_t flag = 0;
        int result = VaultApiGetBooleanTag(context, wide_path, wide_name, &flag);
        if (result == 0) value = flag != 0 ? 1 : 0;
        return result;
      });
}

int VaultObject::SetIntegerTag(const char* path, const char* name, int64_t value) {
  return OnTypedTag(
      path, name,
      [&](VaultContext* context, const char16_t* wide_path, const char16_t* wide_name) -> int {
        return VaultApiSetIntegerTag(context, wide_path, wide_name, value);
      });
}

int VaultObject::GetIntegerTag(const char* path, const char* name, int64_t& value) {
  return OnTypedTag(
      path, name,
      [&](VaultContext* context, const char16_t* wide_path, const char16_t* wide_name) -> int {
        int64_t stored = 0;
        int result = VaultApiGetIntegerTag(context, wide_path, wide_name, &stored);
        if (result == 0) value = stored;
        return result;
      });
}

int VaultObject::SetDateTag(const char* path, const char* name, int64_t ticks) {
  return OnTypedTag(
      path, name,
      [&](VaultContext* context, const char16_t* wide_path, const char16_t* wide_name) -> int {
        return VaultApiSetDateTag(context, wide_path, wide_name, static_cast<uint64_t>(ticks));
      });
}

int VaultObject::GetDateTag(const char* path, const char* name, int64_t& ticks) {
  return OnTypedTag(
      path, name,
      [&](VaultContext* context, const char16_t* wide_path, const char16_t* wide_name) -> int {
        uint64_t stored = 0;
        int result = VaultApiGetDateTag(context, wide_path, wide_name, &stored);
        if (result == 0) ticks = static_cast<int64_t>(stored);
        return result;
      });
}

int VaultObject::SetStringTag(const char* path, const char* name, const char* value) {
  return OnTypedTag(
      path, name,
      [&](VaultContext* context, const char16_t* wide_path, const char16_t* wide_name) -> int {
        WideText wide_value;
        if (int result = wide_value.Convert(value)) return result;
        return VaultApiSetStringTag(context, wide_path, wide_name, wide_value.get());
      });
}

int VaultObject::GetStringTag(const char* path, const char* name, char*& value) {
  return OnTypedTag(
      path, name,
      [&](VaultContext* context, const char16_t* wide_path, const char16_t* wide_name) -> int {
        std::unique_ptr<void, FreeDeleter> wide_value;
        uint32_t bytes = 0;
        int result = FillGrowing(
            [&](void* buffer, uint32_t* capacity) -> int {
              return VaultApiGetStringTag(context, wide_path, wide_name,
                                          static_cast<char16_t*>(buffer), capacity);
            },
            &wide_value, &bytes);
        if (result != 0) return result;
        if (wide_value == nullptr) {
          value = kEmptyText;
          return 0;
        }
        std::unique_ptr<void, FreeDeleter> text;
        result = TextToLocaleBuffer(static_cast<char16_t*>(wide_value.get()), &text);
        if (result != 0) return result;
        return HandOut(std::move(text), value);
      });
}

int VaultObject::SetAnsiStringTag(const char* path, const char* name, const char* value) {
  return OnTypedTag(
      path, name,
      [&](VaultContext* context, const char16_t* wide_path, const char16_t* wide_name) -> int {
        return VaultApiSetAnsiStringTag(context, wide_path, wide_name, value);
      });
}

int VaultObject::GetAnsiStringTag(const char* path, const char* name, char*& value) {
  value = kEmptyText;
  return OnTypedTag(
      path, name,
      [&](VaultContext* context, const char16_t* wide_path, const char16_t* wide_name) -> int {
        std::unique_ptr<void, FreeDeleter> text;
        uint32_t bytes = 0;
        int result = FillGrowing(
            [&](void* buffer, uint32_t* capacity) -> int {
              return VaultApiGetAnsiStringTag(context, wide_path, wide_name,
                                              static_cast<char*>(buffer), capacity);
            },
            &text, &bytes);
        if (result != 0 || text == nullptr) return result;
        return HandOut(std::move(text), value);
      });
}

}  // namespace corvenna
