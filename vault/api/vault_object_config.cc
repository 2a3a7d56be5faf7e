// VaultObject's configuration keys; every other key goes to ComponentCore.
#include "foundation/component/config_statement.h"
#include "vault/api/vault_object.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

enum class ConfigKey {
  kAutoCompactDelay,
  kDefaultFileCompressionLevel,
  kMaxNonPagedNameLength,
  kPartSize,
  kPageCacheSize,
  kAllowMoveStreamsBetweenFiles,
  kOther,
};

struct KeyName {
  ConfigKey key;
  const char* name;
};

constexpr KeyName kKeys[] = {
    {ConfigKey::kAutoCompactDelay, "AutoCompactDelay"},
    {ConfigKey::kDefaultFileCompressionLevel, "DefaultFileCompressionLevel"},
    {ConfigKey::kMaxNonPagedNameLength, "MaxNonPagedNameLength"},
    {ConfigKey::kPartSize, "PartSize"},
    {ConfigKey::kPageCacheSize, "PageCacheSize"},
    {ConfigKey::kAllowMoveStreamsBetweenFiles, "AllowMoveStreamsBetweenFiles"},
};

ConfigKey FindKey(const ConfigStatement& statement) {
  for (const KeyName& key : kKeys)
    if (statement.NameIs(key.name)) return key.key;
  return ConfigKey::kOther;
}

}  // namespace

int VaultObject::ApplyConfig(ConfigStatement* statement, const char*& result) {
  ConfigKey key = FindKey(*statement);
  if (key == ConfigKey::kOther) return ComponentCore::ApplyConfig(statement, result);
  bool query = statement->IsQuery() != 0;
  int value = query ? 0 : statement->ValueAsInt();
  switch (key) {
    case ConfigKey::kAutoCompactDelay:
      return query ? SetConfigResult(result, auto_compact_delay_) : SetAutoCompactDelay(value);
    case ConfigKey::kDefaultFileCompressionLevel:
      return query ? SetConfigResult(result, default_file_compression_level_)
                   : SetDefaultFileCompressionLevel(value);
    case ConfigKey::kMaxNonPagedNameLength:
      return query ? SetConfigResult(result, max_non_paged_name_length_)
                   : SetMaxNonPagedNameLength(value);
    case ConfigKey::kPartSize:
      return query ? SetConfigResult(result, part_size_) : SetPartSize(value);
    case ConfigKey::kPageCacheSize:
      return query ? SetConfigResult(result, page_cache_size_)
                   : SetPageCacheSize(static_cast<uint32_t>(value));
    case ConfigKey::kAllowMoveStreamsBetweenFiles:
      return query ? SetConfigResult(result, allow_move_streams_ ? "True" : "False")
                   : SetAllowMoveStreamsBetweenFiles(statement->ValueAsBool());
    case ConfigKey::kOther:
      break;
  }
  return ComponentCore::ApplyConfig(statement, result);
}

}  // namespace corvenna
