// Vault paths come from applications and from vault records: any text must
// normalise, combine, append and match without touching memory outside the
// buffers the documented sizes give. Normal form is a fixed point, and a name
// without wildcards matches itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vault/storage/ustring.h"
#include "vault/storage/vault_path.h"
#include "vault/storage/vault_result.h"

namespace {

using corvenna::kVaultInvalidFileName;
using corvenna::kVaultOutOfMemory;
using corvenna::kVaultPathNotFound;

constexpr int kNameError = -8;
constexpr char16_t kSeparators[] = {u'/', u'\\', u'|', u'#'};

// Bytes below 16 stand for the units paths and patterns are made of; the
// rest are ASCII, and from 0x80 fullwidth forms, which fold.
char16_t UnitOf(uint8_t byte) {
  constexpr char16_t kSpecial[16] = {u'/', u'\\', u':', u'.', u'.', u'*', u'?', u'a',
                                     u'A', u'|',  u'#', 0,    u'.', u'b', u':', 0x0130};
  if (byte < 16) return kSpecial[byte];
  return byte < 0x80 ? byte : static_cast<char16_t>(0xFF00 + (byte & 0x7F));
}

void Check(bool condition) {
  if (!condition) abort();
}

// Normalises into a buffer of exactly PathNormalizedUnits units.
int Normalise(char16_t separator, const std::u16string& prefix, const std::u16string& path,
              std::u16string* out) {
  const size_t units = corvenna::PathNormalizedUnits(prefix.size(), path.size());
  auto* buffer = static_cast<char16_t*>(malloc(units * sizeof(char16_t)));
  prefix.copy(buffer, prefix.size());
  size_t length = prefix.size();
  int result =
      corvenna::PathNormalize(separator, buffer, &length, path.data(), path.size(), kNameError);
  Check(length < units && buffer[length] == 0);
  out->assign(buffer, length);
  free(buffer);
  return result;
}

void CheckNormalise(char16_t separator, const std::u16string& path) {
  std::u16string normal;
  int result = Normalise(separator, u"", path, &normal);
  Check(result == 0 || result == kVaultInvalidFileName || result == kNameError);
  if (result != 0) return;
  Check(normal.size() <= path.size() + 1);
  std::u16string again;
  Check(Normalise(separator, u"", normal, &again) == 0 && again == normal);
  std::u16string appended;  // a normal path appended to one stays as it is
  Check(Normalise(separator, normal, normal, &appended) == 0 && appended == normal + normal);
}

void CheckCombine(char16_t separator, const std::u16string& directory, const std::u16string& name,
                  const std::u16string& stream, bool colon) {
  char16_t* out = nullptr;
  size_t length = 0;
  int result = corvenna::PathCombine(separator, &out, &length, directory.data(), directory.size(),
                                     name.data(), name.size(), stream.data(), stream.size(), colon,
                                     kNameError);
  Check(result == 0 || result == kVaultInvalidFileName || result == kVaultPathNotFound ||
        result == kNameError || result == kVaultOutOfMemory);
  if (result != 0) return Check(out == nullptr);
  Check(length <= directory.size() + name.size() + stream.size() + 3 && out[length] == 0);
  free(out);
}

void CheckAppend(char16_t separator, const std::vector<std::u16string>& texts, bool normalise) {
  char16_t* buffer = nullptr;
  size_t bytes = 0, length = 0;
  for (const std::u16string& text : texts) {
    int result = corvenna::PathAppend(separator, &buffer, &bytes, &length, text.data(), text.size(),
                                      normalise);
    Check(result == 0 || result == kVaultInvalidFileName);
    Check((length + 1) * sizeof(char16_t) <= bytes && buffer[length] == 0);
  }
  free(buffer);
}

void CheckMatch(const std::u16string& name, const std::u16string& pattern, bool case_sensitive) {
  corvenna::PathMatchWildcard(name.c_str(), pattern.c_str(), case_sensitive);
  size_t index = 0;
  const std::u16string plain = name.c_str();
  if (!corvenna::PathHasWildcards(plain.c_str(), &index)) {
    Check(index == plain.size());
    Check(corvenna::PathMatchWildcard(plain.c_str(), plain.c_str(), case_sensitive));
  }
  Check(corvenna::PathMatchWildcard(plain.c_str(), u"*", case_sensitive));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const char16_t separator = kSeparators[flags & 3];
  const bool colon = (flags & 4) != 0, case_sensitive = (flags & 8) != 0;
  // The rest is up to three parts, split at the bytes 0xFF.
  std::vector<std::u16string> parts(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFF && parts.size() < 3) {
      parts.emplace_back();
    } else {
      parts.back() += UnitOf(data[i]);
    }
  }
  parts.resize(3);
  for (const std::u16string& part : parts) CheckNormalise(separator, part);
  CheckCombine(separator, parts[0], parts[1], parts[2], colon);
  CheckAppend(separator, parts, (flags & 16) == 0);
  CheckMatch(parts[0], parts[1], case_sensitive);
  return 0;
}
