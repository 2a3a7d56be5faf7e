#include "vault/objects/dir_find.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "vault/objects/block_map.h"
#include "vault/objects/btree.h"
#include "vault/objects/data_stream.h"
#include "vault/objects/directory_index.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/no_throw.h"
#include "vault/objects/object_records.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/charset.h"
#include "vault/storage/page_cache.h"
#include "vault/storage/vault_path.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kFillableBits = 0x1FF;
// Counts down: 3 gives ".", 2 gives "..", 1 leaves them behind.
constexpr uint8_t kDotEntriesToReport = 3;

int CopyText(const std::u16string& text, char16_t** out, uint32_t* length) {
  auto* copy = static_cast<char16_t*>(std::malloc(2 * (text.size() + 1)));
  if (copy == nullptr) return kVaultOutOfMemory;
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = u'\0';
  *out = copy;
  *length = static_cast<uint32_t>(text.size());
  return kVaultOk;
}

template <class Unit>
void FreeText(Unit** text) {
  std::free(*text);
  *text = nullptr;
}

// An attached data stream's pending modification time wins over the
// stored one: its writes are not flushed yet.
FileTicks AttachedStreamModificationTime(const ObjectNode* node, FileTicks stored) {
  const DataStream* stream = node->stream;
  if (stream == nullptr || stream->pending_modification == 0) return stored;
  return stream->pending_modification;
}

// --- Link targets -----------------------------------------------------------

// Units up to the first terminator; an odd trailing byte is dropped.
std::u16string UnitsOf(const std::vector<uint8_t>& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  std::memcpy(units.data(), bytes.data(), 2 * units.size());
  units.resize(std::find(units.begin(), units.end(), u'\0') - units.begin());
  return units;
}

// The target is the inline record or the chain its reference names.
int ReadLinkTarget(ObjectNode* node, Transaction* transaction, std::u16string* target) {
  std::vector<uint8_t> bytes;
  bool found = false;
  int result = ObjectReadRecordAlloc(node, transaction, kRecordInlineLink, &found, &bytes);
  if (result != kVaultOk || found) {
    *target = UnitsOf(bytes);
    return result;
  }
  uint8_t first[4] = {};
  uint32_t record_page = 0;
  result = RecordRead(node, transaction, kRecordLinkChain, &found, first, &record_page);
  if (result != kVaultOk || !found) return result;
  result = ChainRead(transaction, kPageTypeLinkChain, record_page, LoadLe32(first), &bytes, 0);
  if (result == kVaultOk) *target = UnitsOf(bytes);
  return result;
}

// --- Storage used -----------------------------------------------------------

struct Reference {
  uint16_t type;
  uint32_t first_page;
  uint32_t record_page;
};

int CollectReference(Transaction*, void* context, uint32_t page_number, uint16_t type,
                     uint32_t data_size, const uint8_t* data, bool*) {
  if (data_size < 4) return kVaultCorrupted;
  return NoThrow([&]() -> int {
    static_cast<std::vector<Reference>*>(context)->push_back({type, LoadLe32(data), page_number});
    return kVaultOk;
  });
}

int CountRecordPages(ObjectNode* node, Transaction* transaction, uint64_t* pages) {
  PageDescriptor* header = nullptr;
  int result = TxnGetPage(transaction, node->Key(), &header, 1);
  if (result != kVaultOk) return result;
  uint32_t owner = LoadLe32(header->buffer + kChainPreviousOffset);
  uint8_t type = header->PageType();
  TxnReleasePage(transaction, header, kVaultOk);
  uint32_t count = 0;
  result = ChainCountPages(transaction, type, owner, node->Key(), &count);
  *pages += count;
  return result;
}

struct IndexPages {
  Transaction* transaction;
  std::set<uint32_t> nodes;
  uint64_t name_chain_pages;
};

int CountIndexEntry(void* context, uint32_t node_page, const uint8_t* entry, uint32_t, uint8_t*) {
  auto* count = static_cast<IndexPages*>(context);
  int result = NoThrow([&]() -> int {
    count->nodes.insert(node_page);
    return kVaultOk;
  });
  uint32_t chain = LoadLe32(entry + kDirEntryChainOffset);
  if (result != kVaultOk || chain == 0) return result;
  uint32_t pages = 0;
  result = ChainCountPages(count->transaction, kPageTypeNameChain, node_page, chain, &pages);
  count->name_chain_pages += pages;
  return result;
}

int CountIndexPages(ObjectNode* node, Transaction* transaction, const Reference& reference,
                    uint64_t* pages) {
  IndexPages count{transaction, {}, 0};
  int result = NoThrow([&]() -> int {
    count.nodes.insert(reference.first_page);  // an emptied root kept in place
    return kVaultOk;
  });
  if (result == kVaultOk)
    result = BtreeEnumerate(&node->registry->index->tree, transaction, reference.first_page,
                            reference.record_page, CountIndexEntry, &count);
  *pages += count.nodes.size() + count.name_chain_pages;
  return result;
}

int CountBlockMapPages(ObjectNode* node, Transaction* transaction, uint64_t* pages) {
  DataStreamRecord stream{};
  int result = ObjectReadStreamRecord(node, transaction, &stream);
  uint32_t entries = BlockmapEntriesPerPage(transaction->manager->cache->page_size);
  *pages += uint64_t{stream.stored_blocks} +
            BlockmapIndexPages(entries, stream.allocated_blocks, nullptr);
  return result;
}

int CountReferencedPages(ObjectNode* node, Transaction* transaction, const Reference& reference,
                         uint64_t* pages) {
  uint32_t count = 0;
  int result = kVaultOk;
  switch (reference.type) {
    case kRecordDirectoryIndex:
      return CountIndexPages(node, transaction, reference, pages);
    case kRecordBlockMap:
      return CountBlockMapPages(node, transaction, pages);
    case kRecordLinkChain:
      result = ChainCountPages(transaction, kPageTypeLinkChain, reference.record_page,
                               reference.first_page, &count);
      *pages += count;
      return result;
    default:
      return kVaultOk;
  }
}

// --- Filling ----------------------------------------------------------------

// A caller without a path or name passes null with length 0.
std::u16string Units(const char16_t* text, uint32_t length) {
  return length == 0 ? std::u16string() : std::u16string(text, length);
}

// The directory path and the name joined; a lone separator for the root.
// A stream's name follows its file after ':'.
std::u16string JoinPath(char16_t separator, bool stream, const char16_t* directory,
                        uint32_t directory_length, const char16_t* name, uint32_t name_length) {
  std::u16string path = Units(directory, directory_length);
  if (name_length != 0) {
    path += stream ? u':' : separator;
    path.append(name, name_length);
  }
  if (path.empty()) path += separator;
  return path;
}

int FillNames(FindData* data, uint32_t request, char16_t separator, bool stream,
              const char16_t* directory, uint32_t directory_length, const char16_t* name,
              uint32_t name_length) {
  return NoThrow([&]() -> int {
    int result = kVaultOk;
    if ((request & kFindName) != 0)
      result = CopyText(Units(name, name_length), &data->name, &data->name_length);
    if (result == kVaultOk && (request & kFindFullPath) != 0)
      result = CopyText(JoinPath(separator, stream, directory, directory_length, name, name_length),
                        &data->full_path, &data->full_path_length);
    return result;
  });
}

int FillAttributes(FindData* data, Transaction* transaction, ObjectNode* node,
                   const ObjectInfoRecord& info) {
  data->attributes = info.attributes;
  data->permissions = info.permissions;
  data->uid = info.uid;
  data->gid = info.gid;
  data->creation = info.creation;
  EncryptionRecord encryption{};
  int result = ObjectReadEncryptionRecord(node, transaction, &encryption);
  data->encryption_mode = encryption.mode;
  CompressionRecord compression{};
  if (result == kVaultOk) result = ObjectReadCompressionRecord(node, transaction, &compression);
  data->compression_method = compression.method;
  data->compression_level = compression.level;
  data->blocks_per_cluster = compression.blocks_per_cluster;
  return result;
}

void FillTimes(FindData* data, const ObjectNode* node, const ObjectInfoRecord& info) {
  data->creation = info.creation;
  data->modification = AttachedStreamModificationTime(node, info.modification);
  data->last_access = info.last_access;
  data->change = info.change;
  data->fifth = info.fifth;
}

int FillLinkTarget(FindData* data, Transaction* transaction, ObjectNode* node) {
  return NoThrow([&]() -> int {
    std::u16string target;
    int result = ReadLinkTarget(node, transaction, &target);
    if (result == kVaultOk)
      result = CopyText(target, &data->link_target, &data->link_target_length);
    return result;
  });
}

int FillFromInfo(FindData* data, Transaction* transaction, ObjectNode* node, uint32_t request) {
  if ((request & (kFindAttributes | kFindTimes | kFindLinkTarget)) == 0) return kVaultOk;
  ObjectInfoRecord info{};
  int result = ObjectReadInfo(node, transaction, &info);
  if (result != kVaultOk) return result;
  data->object_id = info.object_id;
  if ((request & kFindAttributes) != 0) result = FillAttributes(data, transaction, node, info);
  if ((request & kFindTimes) != 0) FillTimes(data, node, info);
  if (result == kVaultOk && (request & kFindLinkTarget) != 0 && (info.attributes & kAttrLink) != 0)
    result = FillLinkTarget(data, transaction, node);
  return result;
}

int FillRecordFields(FindData* data, Transaction* transaction, ObjectNode* node, uint32_t request) {
  int result = FillFromInfo(data, transaction, node, request);
  if (result == kVaultOk && (request & kFindSizes) != 0)
    result = ObjectGetSizes(node, transaction, &data->logical_size, &data->allocated_size,
                            &data->stored_size);
  if (result == kVaultOk && (request & kFindStorageUsed) != 0)
    result = ObjectGetStorageUsed(node, transaction, &data->storage_used);
  return result;
}

int ToLocale(const char16_t* text, char** out) {
  if (text == nullptr) return kVaultOk;
  return CharsetUStrToLocale(text, out, nullptr, true);
}

int FillLocaleTexts(FindData* data) {
  int result = ToLocale(data->name, &data->name_locale);
  if (result == kVaultOk) result = ToLocale(data->full_path, &data->full_path_locale);
  if (result == kVaultOk) result = ToLocale(data->link_target, &data->link_target_locale);
  return result;
}

// --- Cursors ----------------------------------------------------------------

void Register(DirCursor* cursor) {
  ObjectLockGuard guard(cursor->directory);
  cursor->next_on_node = cursor->directory->directory_cursors;
  cursor->directory->directory_cursors = cursor;
}

void Unregister(DirCursor* cursor) {
  ObjectLockGuard guard(cursor->directory);
  for (DirCursor** at = &cursor->directory->directory_cursors; *at != nullptr;
       at = &(*at)->next_on_node) {
    if (*at == cursor) {
      *at = cursor->next_on_node;
      return;
    }
  }
}

// The vault root is the one directory reached through no parent.
bool HasParent(ObjectNode* directory) {
  PlatMutexGuard guard(&directory->registry->mutex);
  return directory->parent != nullptr;
}

// A cursor holding its own reference on directory (given by the caller).
int NewCursor(DirSearch* search, DirCursor* parent, ObjectNode* directory, std::u16string path,
              DirCursor** made) {
  auto* cursor = new (std::nothrow) DirCursor{};
  if (cursor == nullptr) return kVaultOutOfMemory;
  cursor->search = search;
  cursor->parent = parent;
  cursor->directory = directory;
  cursor->path = std::move(path);
  cursor->first_call = 1;
  bool dots = (search->flags & kFindDotEntries) != 0 && (parent != nullptr || HasParent(directory));
  cursor->dot_entries = dots ? kDotEntriesToReport : 0;
  ++search->live_cursors;
  Register(cursor);
  *made = cursor;
  return kVaultOk;
}

void FreeSearchMemory(DirSearch* search) {
  if (search->free_hook != nullptr) search->free_hook(search->filter);
  delete search;
}

// Unregisters, releases the cursor's nodes and frees it; the search goes
// with its last cursor.
void FreeCursor(DirCursor* cursor, int* pending) {
  Unregister(cursor);
  if (cursor->child != nullptr) ObjectRelease(cursor->child, 0, pending);
  ObjectRelease(cursor->directory, 0, pending);
  DirSearch* search = cursor->search;
  delete cursor;
  if (--search->live_cursors != 0) return;
  ObjectRelease(search->root, 0, pending);
  FreeSearchMemory(search);
}

// One candidate entry of a directory.
struct Candidate {
  std::u16string name;
  bool dot = false;
};

// "." is the directory itself, ".." the enclosing one (the parent cursor's,
// or for the search root its parent node).
ObjectNode* DotEntryNode(DirCursor* cursor) {
  if (cursor->dot_entries == kDotEntriesToReport) {
    ObjectAddRef(cursor->directory);
    return cursor->directory;
  }
  if (cursor->parent != nullptr) {
    ObjectAddRef(cursor->parent->directory);
    return cursor->parent->directory;
  }
  PlatMutexGuard guard(&cursor->directory->registry->mutex);
  ObjectNode* parent = cursor->directory->parent;
  if (parent != nullptr) ObjectAddRef(parent);
  return parent;
}

int NextDotEntry(DirCursor* cursor, Candidate* candidate) {
  bool self = cursor->dot_entries == kDotEntriesToReport;
  cursor->child = DotEntryNode(cursor);
  --cursor->dot_entries;
  candidate->dot = true;
  candidate->name = self ? u"." : u"..";
  return kVaultOk;
}

int NextIndexEntry(DirCursor* cursor, Transaction* transaction, Candidate* candidate) {
  const DirSearch* search = cursor->search;
  bool from_start = cursor->first_call != 0 && cursor->parent == nullptr && !search->start.empty();
  const std::u16string* after =
      cursor->first_call != 0 ? (from_start ? &search->start : nullptr) : &cursor->name;
  uint32_t header_page = 0;
  int result = kVaultOk;
  {
    ObjectLockGuard guard(cursor->directory);
    result =
        DirIndexStep(cursor->directory, transaction, after == nullptr ? nullptr : after->data(),
                     after == nullptr ? 0 : static_cast<uint32_t>(after->size()), from_start,
                     &header_page, &candidate->name);
  }
  if (result == kVaultNoMoreFiles) cursor->ended = 1;
  if (result != kVaultOk) return result;
  cursor->first_call = 0;
  cursor->name = candidate->name;
  return ObjectRegistryGetObject(cursor->directory->registry, cursor->directory, header_page,
                                 &cursor->child);
}

int NextCandidate(DirCursor* cursor, Transaction* transaction, Candidate* candidate) {
  return NoThrow([&]() -> int {
    if (cursor->dot_entries > 1) return NextDotEntry(cursor, candidate);
    return NextIndexEntry(cursor, transaction, candidate);
  });
}

int ShouldDescend(DirCursor* cursor, Transaction* transaction, const Candidate& candidate,
                  bool* descend) {
  *descend = false;
  if ((cursor->search->flags & kFindRecursive) == 0 || candidate.dot) return kVaultOk;
  ObjectLockGuard guard(cursor->child);
  uint32_t attributes = 0;
  int result = ObjectGetAttributes(cursor->child, transaction, &attributes);
  *descend = (attributes & kAttrDirectory) != 0;
  return result;
}

bool IsOnChain(const DirCursor* cursor, const ObjectNode* directory) {
  for (; cursor != nullptr; cursor = cursor->parent)
    if (cursor->directory == directory) return true;
  return false;
}

// The child's reference moves to a new innermost cursor. An entry naming a
// directory the walk is already inside can only come from a damaged index:
// following it would never end.
int PushCursor(DirCursor** chain, DirCursor* cursor, const Candidate& candidate) {
  if (IsOnChain(cursor, cursor->child)) return kVaultCorrupted;
  return NoThrow([&]() -> int {
    std::u16string path = cursor->path + cursor->search->separator + candidate.name;
    DirCursor* inner = nullptr;
    int result = NewCursor(cursor->search, cursor, cursor->child, std::move(path), &inner);
    if (result != kVaultOk) return result;
    cursor->child = nullptr;
    *chain = inner;
    return kVaultOk;
  });
}

int Offer(FindData* data, DirCursor* cursor, Transaction* transaction, ObjectNode* child,
          const Candidate& candidate, bool* accepted) {
  const DirSearch* search = cursor->search;
  const uint32_t path_length = static_cast<uint32_t>(cursor->path.size());
  const uint32_t name_length = static_cast<uint32_t>(candidate.name.size());
  ObjectLockGuard guard(child);
  *accepted = true;
  int result = kVaultOk;
  if (search->match != nullptr)
    result = search->match(search->filter, transaction, candidate.dot, child, cursor->path.data(),
                           path_length, candidate.name.data(), name_length, accepted);
  if (result != kVaultOk || !*accepted) return result;
  return FindDataFill(data, transaction, child, search->flags & kFillableBits, search->separator,
                      cursor->path.data(), path_length, candidate.name.data(), name_length);
}

// Looks at one entry of the innermost directory: offers it unless hidden,
// and descends into it when the search is recursive.
int Visit(FindData* data, DirCursor** chain, Transaction* transaction, const Candidate& candidate,
          bool* accepted) {
  DirCursor* cursor = *chain;
  *accepted = false;
  int result = kVaultOk;
  if (!candidate.name.empty() && candidate.name[0] == u':') return kVaultOk;
  bool descend = false;
  result = ShouldDescend(cursor, transaction, candidate, &descend);
  ObjectNode* child = cursor->child;
  ObjectAddRef(child);  // held across the move to a new cursor
  if (result == kVaultOk && descend) result = PushCursor(chain, cursor, candidate);
  if (result == kVaultOk) result = Offer(data, cursor, transaction, child, candidate, accepted);
  ObjectRelease(child, 0, nullptr);
  return result;
}

void ReleaseChild(DirCursor* cursor) {
  if (cursor->child == nullptr) return;
  ObjectRelease(cursor->child, 0, nullptr);
  cursor->child = nullptr;
}

// Leaves an ended directory for the one around it.
void PopCursor(DirCursor** chain) {
  DirCursor* ended = *chain;
  *chain = ended->parent;
  FreeCursor(ended, nullptr);
}

}  // namespace

void FindDataFreeTexts(FindData* data) {
  FreeText(&data->full_path);
  FreeText(&data->full_path_locale);
  FreeText(&data->name);
  FreeText(&data->name_locale);
  FreeText(&data->link_target);
  FreeText(&data->link_target_locale);
}

void FindDataClear(FindData* data) {
  FindDataFreeTexts(data);
  uint64_t kept = data->kept;
  *data = FindData{};
  data->kept = kept;
}

int FindDataFill(FindData* data, Transaction* transaction, ObjectNode* node, uint32_t request,
                 char16_t separator, const char16_t* directory_path, uint32_t path_length,
                 const char16_t* name, uint32_t name_length) {
  FindDataFreeTexts(data);
  uint32_t attributes = 0;
  int result = kVaultOk;
  if ((request & kFindFullPath) != 0) result = ObjectGetAttributes(node, transaction, &attributes);
  if (result == kVaultOk)
    result = FillNames(data, request, separator, (attributes & kAttrStream) != 0, directory_path,
                       path_length, name, name_length);
  if (result == kVaultOk) result = FillRecordFields(data, transaction, node, request);
  if (result == kVaultOk && (request & kFindLocaleTexts) != 0) result = FillLocaleTexts(data);
  return result;
}

int ObjectGetStorageUsed(ObjectNode* node, Transaction* transaction, uint64_t* bytes) {
  *bytes = 0;
  return NoThrow([&]() -> int {
    std::vector<Reference> references;
    int result = RecordIterate(node, transaction, 0, kRecordFirstReference, kRecordLastReference,
                               &references, CollectReference);
    uint64_t pages = 0;
    if (result == kVaultOk) result = CountRecordPages(node, transaction, &pages);
    for (size_t i = 0; i < references.size() && result == kVaultOk; ++i)
      result = CountReferencedPages(node, transaction, references[i], &pages);
    if (result == kVaultOk) *bytes = pages * transaction->manager->cache->page_size;
    return result;
  });
}

int DirFindFirst(FindData* data, DirCursor** chain, ObjectNode* root, uint32_t flags,
                 char16_t separator, const char16_t* root_path, uint32_t root_path_length,
                 const char16_t* start_name, uint32_t start_length, void* filter,
                 DirMatchHook match, DirFreeHook free_hook) {
  FindDataClear(data);
  *chain = nullptr;
  auto* search = new (std::nothrow) DirSearch{};
  if (search == nullptr) {
    if (free_hook != nullptr) free_hook(filter);
    return kVaultOutOfMemory;
  }
  *search = DirSearch{separator, root, flags, filter, match, free_hook, {}, 0};
  char16_t* path = nullptr;
  size_t path_bytes = 0;
  size_t path_length = 0;
  int result =
      PathAppend(separator, &path, &path_bytes, &path_length, root_path, root_path_length, true);
  if (result == kVaultOk)
    result = NoThrow([&]() -> int {
      search->start.assign(start_name, start_name == nullptr ? 0 : start_length);
      ObjectAddRef(root);
      ObjectAddRef(root);  // the search's and the root cursor's
      std::u16string root_text(path == nullptr ? u"" : path, path_length);
      int made = NewCursor(search, nullptr, root, std::move(root_text), chain);
      if (made != kVaultOk) {
        ObjectRelease(root, 0, nullptr);
        ObjectRelease(root, 0, nullptr);
      }
      return made;
    });
  std::free(path);
  if (result != kVaultOk) FreeSearchMemory(search);
  return result;
}

int DirFindNext(FindData* data, DirCursor** chain, Transaction* transaction) {
  FindDataFreeTexts(data);
  while (*chain != nullptr) {
    DirCursor* cursor = *chain;
    if (cursor->ended != 0) {
      if (cursor->parent == nullptr) return kVaultNoMoreFiles;
      PopCursor(chain);
      continue;
    }
    Candidate candidate;
    int result = NextCandidate(cursor, transaction, &candidate);
    if (result == kVaultNoMoreFiles) continue;
    bool accepted = false;
    if (result == kVaultOk && cursor->child != nullptr)
      result = Visit(data, chain, transaction, candidate, &accepted);
    ReleaseChild(cursor);
    if (result != kVaultOk || accepted) return result;
  }
  return kVaultNoMoreFiles;
}

int DirFindClose(FindData* data, DirCursor** chain, int pending) {
  while (*chain != nullptr) {
    DirCursor* cursor = *chain;
    *chain = cursor->parent;
    FreeCursor(cursor, &pending);
  }
  FindDataClear(data);
  return pending;
}

void DirCursorsCloseOnNode(ObjectNode* node) {
  while (node->directory_cursors != nullptr) {
    DirCursor* cursor = node->directory_cursors;
    node->directory_cursors = cursor->next_on_node;
    DirSearch* search = cursor->search;
    delete cursor;
    if (--search->live_cursors == 0) FreeSearchMemory(search);
  }
}

}  // namespace corvenna
