/*
 * Searches directories by name mask or by query and fills a FindData with one entry at a time. A
 * search lives in a SearchHandle kept in data->cursor, whose chain holds the cursors of the walk.
 * The walk calls a filter for its entries, and the filter points back to the handle: when it is
 * freed it nulls the chain, which is how a handle learns that its cursors are gone. The find-first
 * calls make the handle and take the first step, VaultFindNext goes on from there, and the handle
 * is freed at the end of the entries or by VaultFindClose. A name without wildcards is looked up
 * directly and needs no handle.
 */
#include "vault/api/vault_find.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vault/api/namespace_frame.h"
#include "vault/api/query_eval.h"
#include "vault/api/vault_namespace.h"
#include "vault/objects/directory_index.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/tags.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/charset.h"
#include "vault/storage/vault_mount.h"
#include "vault/storage/vault_path.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kFilesAndStreams = kAttrFile | kAttrStream;
constexpr uint16_t kTypedTagFirst = 0xD000;
constexpr uint16_t kTypedTagLast = 0xD3FF;

bool SearchCaseSensitive(const VaultContext* context, uint32_t flags) {
  // Name mode 1 alone compares with case, and the caller's flag can still turn that off. Mode 2
  // matches masks without case; it matters in FindOne, which then looks for the exact name first.
  return context->name_case_mode == 1 && (flags & kFindIgnoreCase) == 0;
}

// A directory path as the search walk joins it: without the separator or
// the ':' of a stream that ends it.
uint32_t WithoutTrailingSeparator(const VaultContext* context, const char16_t* path,
                                  uint32_t length) {
  // One unit is removed at most: with '/' as separator "a/b/" and "a/b:" both become "a/b", while
  // "a//" keeps one separator. An empty path stays empty.
  if (length > 0 &&
      (PathIsSeparator(context->separator, path[length - 1]) || path[length - 1] == u':'))
    --length;
  return length;
}

SearchHandle* NewHandle(VaultContext* context) {
  auto* handle = new (std::nothrow) SearchHandle{};
  // The context's creation time is kept as a stamp beside its address, for HandleValid to compare.
  // The chain stays null until DirFindFirst sets it.
  if (handle != nullptr) *handle = SearchHandle{context, context->creation_time, nullptr};
  return handle;
}

// Closes what is left of the search and frees the handle. A chain still
// set is alive, whichever context the caller named: the vault's close
// would have cleared it, freeing the cursors.
int EndSearch(FindData* data, SearchHandle* handle) {
  int result = kVaultOk;
  if (handle != nullptr && handle->chain != nullptr) {
    result = DirFindClose(data, &handle->chain, kVaultOk);
  } else {
    FindDataClear(data);
  }
  // Deleted last, because closing the chain can free the filter, and the filter's free function
  // writes to handle->chain.
  delete handle;
  return result;
}

bool HandleValid(const VaultContext* context, const SearchHandle* handle) {
  // The address alone would not do: a later context may be placed where an earlier one was, and
  // then the stamp differs. A null chain means that the cursors have already been freed.
  return handle != nullptr && handle->context == context &&
         handle->stamp == context->creation_time && handle->chain != nullptr;
}

// The first step of every search: the handle is kept only while the chain
// still has entries to give.
int FirstStep(FindData* data, SearchHandle* handle, Transaction* transaction) {
  int result = DirFindNext(data, &handle->chain, transaction);
  if (result == kVaultOk && handle->chain != nullptr) {
    // Up to here the handle belongs to this function; from now on it is reached through
    // data->cursor and freed by VaultFindNext or VaultFindClose.
    data->cursor = handle;
    return kVaultOk;
  }
  // The close's own result is dropped, so the caller sees how the step itself ended.
  EndSearch(data, handle);
  return result;
}

// --- Name-mask filter -------------------------------------------------------

struct MaskFilter {
  std::u16string mask;  // empty: every entry
  // The literal start of the mask, before its first wildcard. Empty means that the walk is not cut
  // short.
  std::u16string prefix;
  // An entry passes with one bit in common; kFindAnyObject turns the test off.
  uint32_t attributes;
  bool case_sensitive;
  SearchHandle* handle;  // told when the search goes
};

void FreeMaskFilter(void* filter) {
  auto* mask = static_cast<MaskFilter*>(filter);
  // The handle may outlive its cursors. With the chain nulled HandleValid refuses it, where it
  // would otherwise lead to freed memory.
  if (mask->handle != nullptr) mask->handle->chain = nullptr;
  delete mask;
}

// Names come in index order, which compares without case first: the walk
// from the prefix has passed every candidate once the name's first units
// differ from it ignoring case. A name differing only in case is skipped.
int MatchMask(void* filter, Transaction* transaction, bool dot_entry, ObjectNode* child,
              const char16_t*, uint32_t, const char16_t* name, uint32_t name_length,
              bool* matched) {
  const auto* mask = static_cast<const MaskFilter*>(filter);
  *matched = false;
  size_t prefix_length = mask->prefix.size();
  // Dot entries are exempt: ending the walk at one of them would hide the names that follow.
  if (prefix_length != 0 && !dot_entry) {
    // For the case-sensitive mask "Re*" the prefix is "Re". The name "readme" passes this test and
    // is rejected by the wildcard match below, so the walk goes on; "rf" differs even without case
    // and ends it.
    if (name_length < prefix_length ||
        PathCompareNames(name, mask->prefix.data(), prefix_length, false) != 0)
      return kVaultNoMoreFiles;
  }
  // An empty mask accepts the entry before the attribute test, so the attribute mask has no effect
  // without a name mask.
  if (mask->mask.empty()) {
    *matched = true;
    return kVaultOk;
  }
  if (mask->attributes != kFindAnyObject) {
    uint32_t attributes = 0;
    int result = ObjectGetAttributes(child, transaction, &attributes);
    if (result != kVaultOk) return result;
    // Returning kVaultOk with matched still false skips this entry alone; another code would be
    // taken for the result of the search.
    if ((attributes & mask->attributes) == 0) return kVaultOk;
  }
  // The name comes with a length, while the matcher is given text that ends in a zero unit.
  std::u16string text(name, name_length);
  *matched = PathMatchWildcard(text.c_str(), mask->mask.c_str(), mask->case_sensitive);
  return kVaultOk;
}

// --- Query filter -----------------------------------------------------------

struct QueryFilter {
  // The parser is given this filter's address when it is set up and hands it to the getters, so
  // the filter must stay where it was allocated.
  QueryParser parser;
  char16_t separator;
  SearchHandle* handle;
  // The entry being evaluated.
  Transaction* transaction;
  // This and the fields below are borrowed from the walk and hold good only during one MatchQuery
  // call.
  ObjectNode* node;
  const char16_t* directory_path;
  uint32_t path_length;
  const char16_t* name;
  uint32_t name_length;
};

void FreeQueryFilter(void* filter) {
  auto* query = static_cast<QueryFilter*>(filter);
  if (query->handle != nullptr) query->handle->chain = nullptr;
  QueryParserFree(&query->parser);
  delete query;
}

int MatchQuery(void* filter, Transaction* transaction, bool, ObjectNode* child,
               const char16_t* directory_path, uint32_t path_length, const char16_t* name,
               uint32_t name_length, bool* matched) {
  auto* query = static_cast<QueryFilter*>(filter);
  // The getters find the current entry through these fields, so they are set before the query is
  // evaluated.
  query->transaction = transaction;
  query->node = child;
  query->directory_path = directory_path;
  query->path_length = path_length;
  query->name = name;
  query->name_length = name_length;
  QueryValue value{};
  // An evaluation that fails counts as no match, and the function still returns kVaultOk, so one
  // unreadable entry does not end the search. A result that is not a boolean does not match
  // either: the query "Size" alone gives an integer and finds nothing.
  int result = QueryEvaluate(&query->parser, &value);
  *matched = result == kVaultOk && value.kind == kQueryBoolean && QueryValueIsTrue(value);
  QueryValueClear(&value);
  query->node = nullptr;
  return kVaultOk;
}

QueryFilter* FilterOf(void* data) {
  return static_cast<QueryFilter*>(data);
}

int Info(QueryFilter* filter, ObjectInfoRecord* info) {
  return ObjectReadInfo(filter->node, filter->transaction, info);
}

int Attributes(QueryFilter* filter, uint32_t* attributes) {
  return ObjectGetAttributes(filter->node, filter->transaction, attributes);
}

int GetFileName(void* data, const char16_t*, uint32_t, const QueryValue* const*, QueryValue* out) {
  return QueryValueSetString(out, FilterOf(data)->name, FilterOf(data)->name_length);
}

int GetPath(void* data, const char16_t*, uint32_t, const QueryValue* const*, QueryValue* out) {
  return QueryValueSetString(out, FilterOf(data)->directory_path, FilterOf(data)->path_length);
}

int GetFullName(void* data, const char16_t*, uint32_t, const QueryValue* const*, QueryValue* out) {
  QueryFilter* filter = FilterOf(data);
  uint32_t attributes = 0;
  int result = Attributes(filter, &attributes);
  if (result != kVaultOk) return result;
  // A stream's name goes into the stream part of the combined path and the file-name part stays
  // empty; for other entries it is the reverse.
  bool stream = (attributes & kAttrStream) != 0;
  char16_t* joined = nullptr;
  size_t length = 0;
  result = PathCombine(filter->separator, &joined, &length, filter->directory_path,
                       filter->path_length, stream ? nullptr : filter->name,
                       stream ? 0 : filter->name_length, stream ? filter->name : nullptr,
                       stream ? filter->name_length : 0, stream, kVaultInvalidFileName);
  if (result != kVaultOk) return result;
  // The joined text is handed over to the value, so it is not freed here.
  return QueryValueTakeString(out, joined);
}

int GetAttributes(void* data, const char16_t*, uint32_t, const QueryValue* const*,
                  QueryValue* out) {
  uint32_t attributes = 0;
  int result = Attributes(FilterOf(data), &attributes);
  if (result == kVaultOk) QueryValueSetInteger(out, attributes);
  return result;
}

// The bit is a template argument so that each use is a plain function that fits the callback type
// in kGetters. GetTime does the same with a member pointer.
template <uint32_t kBit>
int GetAttributeBit(void* data, const char16_t*, uint32_t, const QueryValue* const*,
                    QueryValue* out) {
  uint32_t attributes = 0;
  int result = Attributes(FilterOf(data), &attributes);
  if (result == kVaultOk) QueryValueSetBoolean(out, (attributes & kBit) != 0);
  return result;
}

template <FileTicks ObjectInfoRecord::*kTime>
int GetTime(void* data, const char16_t*, uint32_t, const QueryValue* const*, QueryValue* out) {
  ObjectInfoRecord info{};
  int result = Info(FilterOf(data), &info);
  if (result == kVaultOk) QueryValueSetDateTime(out, info.*kTime);
  return result;
}

int GetSize(void* data, const char16_t*, uint32_t, const QueryValue* const*, QueryValue* out) {
  DataStreamRecord stream{};
  int result = ObjectReadStreamRecord(FilterOf(data)->node, FilterOf(data)->transaction, &stream);
  // This is the logical size from the data stream's record, not a field of the info record that
  // GetTime reads.
  if (result == kVaultOk) QueryValueSetInteger(out, static_cast<int64_t>(stream.logical_size));
  return result;
}

int GetLinkDestination(void* data, const char16_t*, uint32_t, const QueryValue* const*,
                       QueryValue* out) {
  QueryFilter* filter = FilterOf(data);
  uint32_t attributes = 0;
  int result = Attributes(filter, &attributes);
  // For an entry that is not a link this returns kVaultOk and leaves the value unset, so the
  // attribute reads as null.
  if (result != kVaultOk || (attributes & kAttrLink) == 0) return result;
  std::u16string target;
  result = VaultReadLinkTarget(filter->node, filter->transaction, &target);
  if (result == kVaultOk) result = QueryValueSetString(out, target.data(), target.size());
  return result;
}

// A typed value as its tag stores it.
int TagValue(uint8_t type, const uint8_t* bytes, uint32_t size, QueryValue* out) {
  switch (type) {
    case 1:
      // An empty value counts as false.
      QueryValueSetBoolean(out, size > 0 && bytes[0] != 0);
      return kVaultOk;
    case 2:
      // The size is in bytes and the string in two-byte units: 10 bytes give 5 units, and an odd
      // last byte is dropped, so 7 bytes give 3.
      return QueryValueSetString(out, reinterpret_cast<const char16_t*>(bytes), size / 2);
    case 3:
      // The eight-byte load below would read past a shorter value. Longer values are accepted and
      // their first eight bytes used.
      if (size < 8) return kVaultCorrupted;
      QueryValueSetDateTime(out, LoadLe64(bytes));
      return kVaultOk;
    case 4:
      if (size < 8) return kVaultCorrupted;
      QueryValueSetInteger(out, static_cast<int64_t>(LoadLe64(bytes)));
      return kVaultOk;
    case 5: {
      // Each byte becomes one unit of the same number, with no character set applied: byte 0xE9
      // becomes 0x00E9.
      std::u16string text(bytes, bytes + size);
      return QueryValueSetString(out, text.data(), text.size());
    }
    default:
      return kVaultOk;  // another type reads as null
  }
}

int GetTag(void* data, const char16_t* name, uint32_t, const QueryValue* const*, QueryValue* out) {
  QueryFilter* filter = FilterOf(data);
  size_t length = 0;
  while (name[length] != 0) ++length;
  bool found = false;
  uint8_t type = 0;
  uint32_t value_size = 0;
  uint8_t* buffer = nullptr;
  uint32_t buffer_size = 0;
  // The call starts with no buffer and size 0 and allocates what it needs; the result is freed
  // below on every path.
  int result = ObjectGetTag(filter->node, filter->transaction, name, static_cast<uint32_t>(length),
                            0, kTypedTagFirst, kTypedTagLast, &found, &type, &value_size, &buffer,
                            &buffer_size, 1);
  // The grown buffer holds the whole value, but the call still tells that
  // it outgrew the size passed in.
  if (result == kVaultBufferTooSmall && buffer_size >= value_size) result = kVaultOk;
  // A tag the entry does not have leaves the value unset and is no error, so a query can name tags
  // that only some entries carry.
  if (result == kVaultOk && found) result = TagValue(type, buffer, value_size, out);
  // This has to follow TagValue, which reads from the buffer.
  std::free(buffer);
  return result;
}

struct AttributeGetter {
  const char16_t* name;
  QueryCallback getter;
};

// Names with a built-in meaning. BindQueryAttribute looks here by name without case, so a tag that
// shares one of these names cannot be reached from a query.
const AttributeGetter kGetters[] = {
    {u"FileName", GetFileName},
    {u"Path", GetPath},
    {u"FullName", GetFullName},
    {u"Attributes", GetAttributes},
    {u"IsFile", GetAttributeBit<kAttrFile>},
    {u"IsDirectory", GetAttributeBit<kAttrDirectory>},
    {u"IsLink", GetAttributeBit<kAttrLink>},
    {u"IsEncrypted", GetAttributeBit<kAttrEncrypted>},
    {u"IsCompressed", GetAttributeBit<kAttrCompressed>},
    {u"CreationTime", GetTime<&ObjectInfoRecord::creation>},
    {u"LastAccessTime", GetTime<&ObjectInfoRecord::last_access>},
    {u"ModificationTime", GetTime<&ObjectInfoRecord::modification>},
    {u"Size", GetSize},
    {u"LinkDestination", GetLinkDestination},
};

bool SameWithoutCase(const char16_t* a, const char16_t* b) {
  size_t length = 0;
  while (a[length] != 0 && b[length] != 0) ++length;
  // Both names must end where the loop stopped. "Size" and "SizeOf" stop at 4, where just the
  // first has ended, so they differ; names of equal length are then compared unit by unit.
  return a[length] == 0 && b[length] == 0 && PathCompareNames(a, b, length, false) == 0;
}

char16_t* CopyName(const char16_t* name) {
  size_t length = 0;
  while (name[length] != 0) ++length;
  // The extra unit is for the closing zero: "Size" takes 5 units, 10 bytes.
  auto* copy = static_cast<char16_t*>(std::malloc((length + 1) * sizeof(char16_t)));
  if (copy != nullptr) std::memcpy(copy, name, (length + 1) * sizeof(char16_t));
  return copy;
}

// --- Search set-up ----------------------------------------------------------

// The directory of a search with its path as the walk names it.
struct SearchRoot {
  ResolvedPath resolved;
  std::u16string path;
};

int ResolveDirectory(VaultContext* context, Transaction* transaction, const char16_t* path,
                     SearchRoot* root) {
  ResolveRequest request{.flags = kResolveFollowLink, .want_directory = true, .want_name = true};
  int result = VaultResolvePath(context, transaction, path, request, &root->resolved);
  if (result != kVaultOk) return result;
  // The directory part and the name are joined into a string of the root's own: "/a/" and "b" give
  // "/a/b". The walk is then given this one path for the entries it finds.
  root->path.assign(root->resolved.directory_path, root->resolved.directory_path_length);
  root->path.append(root->resolved.name, root->resolved.name_length);
  return kVaultOk;
}

// A search of the resolved directory, made by make with the handle.
template <typename Make>
int StartSearch(VaultContext* context, FindData* data, ObjectNode* dir, Transaction* transaction,
                Make make) {
  SearchHandle* handle = NewHandle(context);
  // The caller has passed on its reference to dir. Here make has not run, so the reference is
  // dropped here; in the other cases make releases it, as both Create functions do on each of
  // their exits.
  if (handle == nullptr) {
    ObjectRelease(dir, 0, nullptr);
    return kVaultOutOfMemory;
  }
  int result = make(handle);
  if (result != kVaultOk) {
    delete handle;
    return result;
  }
  return FirstStep(data, handle, transaction);
}

// Without wildcards the name is looked up and reported alone.
int FindOne(VaultContext* context, Transaction* transaction, const ResolvedPath& parent,
            uint32_t attribute_mask, uint32_t flags, FindData* data) {
  ObjectNode* node = nullptr;
  int result = kVaultOk;
  {
    ObjectLockGuard guard(parent.node);
    // A missing name gives kVaultNoMoreFiles, the code of a search that has run out, so callers
    // see the same answer with and without wildcards.
    result = DirLookupObject(parent.node, transaction, parent.name, parent.name_length,
                             context->name_case_mode == 2 ? kDirLookupExactFirst : 0,
                             kVaultNoMoreFiles, &node, nullptr);
  }
  if (result != kVaultOk) return result;
  {
    ObjectLockGuard guard(node);
    uint32_t attributes = 0;
    result = ObjectGetAttributes(node, transaction, &attributes);
    // An entry of the wrong kind is treated like a missing one.
    if (result == kVaultOk && attribute_mask != kFindAnyObject &&
        (attributes & attribute_mask) == 0)
      result = kVaultNoMoreFiles;
    uint32_t path_length =
        WithoutTrailingSeparator(context, parent.directory_path, parent.directory_path_length);
    if (result == kVaultOk)
      result = FindDataFill(data, transaction, node, flags, context->separator,
                            parent.directory_path, path_length, parent.name, parent.name_length);
  }
  // The lookup returned the node with a reference. It is given back after the lock's block has
  // ended, as the node may not outlast it.
  ObjectRelease(node, 0, nullptr);
  return result;
}

}  // namespace

int CreateMaskSearch(ObjectNode* dir, SearchHandle* handle, FindData* data, uint32_t flags,
                     uint32_t attribute_mask, const char16_t* mask, uint32_t prefix_length,
                     const char16_t* directory_path, uint32_t path_length, char16_t separator,
                     bool case_sensitive) {
  // A prefix lets the walk start late and stop early. That is wrong for a recursive search, where
  // a directory outside the prefix may hold matches further down, and it is not used for a search
  // without case.
  if (!case_sensitive || (flags & kFindRecursive) != 0) prefix_length = 0;
  // A mask's final ".*" also matches the end of a name without it
  // ("readme.*" takes "readme"): a dot ending the prefix is no prefix.
  if (prefix_length != 0 && mask[prefix_length - 1] == u'.') --prefix_length;
  auto* filter = new (std::nothrow) MaskFilter{};
  int result = filter == nullptr ? kVaultOutOfMemory : kVaultOk;
  if (result == kVaultOk) {
    // Copying the strings can throw, and the exception is turned into a result code here so that
    // the filter and the directory reference are still released.
    try {
      if (mask != nullptr) filter->mask = mask;
      filter->prefix.assign(mask == nullptr ? u"" : mask, prefix_length);
    } catch (...) {
      result = kVaultOutOfMemory;
    }
  }
  if (result != kVaultOk) {
    delete filter;
    ObjectRelease(dir, 0, nullptr);
    return result;
  }
  filter->attributes = attribute_mask;
  filter->case_sensitive = case_sensitive;
  filter->handle = handle;
  // For "readme.*" the wildcard is at 7, the dot rule above cuts the prefix to 6, and the walk
  // starts at "readme". Without a prefix it starts at the first entry.
  const char16_t* start = prefix_length != 0 ? filter->prefix.c_str() : nullptr;
  // From this call on the filter is not freed here, whatever the result; FreeMaskFilter is passed
  // along for that.
  result = DirFindFirst(data, &handle->chain, dir, flags, separator, directory_path, path_length,
                        start, prefix_length, filter, MatchMask, FreeMaskFilter);
  ObjectRelease(dir, 0, nullptr);
  return result;
}

int CreateQuerySearch(ObjectNode* dir, SearchHandle* handle, FindData* data, uint32_t flags,
                      const char16_t* query, const char16_t* directory_path, uint32_t path_length,
                      char16_t separator) {
  auto* filter = new (std::nothrow) QueryFilter{};
  if (filter == nullptr) {
    ObjectRelease(dir, 0, nullptr);
    return kVaultOutOfMemory;
  }
  filter->separator = separator;
  filter->handle = handle;
  // Must come before QueryParse, which needs BindQueryAttribute and the filter to resolve the
  // names in the query.
  QueryParserInit(&filter->parser, filter, BindQueryAttribute);
  int result = QueryParse(&filter->parser, query);
  if (result != kVaultOk) {
    // The search never started, so the handle is left alone here; StartSearch deletes it when it
    // sees the error.
    filter->handle = nullptr;
    FreeQueryFilter(filter);
    ObjectRelease(dir, 0, nullptr);
    return result;
  }
  // No start name is given: a query says nothing about name order, so the walk covers all entries.
  // The filter now goes with the chain, as in CreateMaskSearch.
  result = DirFindFirst(data, &handle->chain, dir, flags, separator, directory_path, path_length,
                        nullptr, 0, filter, MatchQuery, FreeQueryFilter);
  ObjectRelease(dir, 0, nullptr);
  return result;
}

int BindQueryAttribute(void* filter, const char16_t* name, QueryBinding* binding) {
  binding->kind = kQueryBindAttribute;
  binding->data = filter;
  // A tag lookup is the default, replaced when the name is in the table: "size" binds GetSize,
  // while a name that is not listed is looked up as a tag on each entry. An unknown name is
  // therefore no parse error.
  binding->callback = GetTag;
  for (const AttributeGetter& getter : kGetters) {
    if (SameWithoutCase(name, getter.name)) {
      binding->callback = getter.getter;
      break;
    }
  }
  // The binding gets a copy of its own and does not depend on how long the parser's text lives.
  binding->name = CopyName(name);
  return binding->name == nullptr ? kVaultOutOfMemory : kVaultOk;
}

int VaultGetFileInfo(VaultContext* context, const char16_t* path, uint32_t request,
                     uint8_t follow_links, FindData* data) {
  // Both flags make sense for a walk only, and this reads a single entry. The refusal comes before
  // the clear, so data is left as it was.
  if ((request & (kFindDotEntries | kFindRecursive)) != 0) return kVaultInvalidParameter;
  FindDataClear(data);
  return NamespaceRead(context, [&](Transaction* transaction) -> int {
    // Without follow_links a link at the end of the path is described itself, not its target.
    ResolveRequest resolve{.flags = follow_links != 0 ? kResolveFollowLink : 0u,
                           .want_directory = true,
                           .want_name = true,
                           .allow_stream = true};
    ResolvedPath resolved;
    int result = VaultResolvePath(context, transaction, path, resolve, &resolved);
    if (result != kVaultOk) return result;
    {
      // The lock's block ends before ResolvedPathRelease, which gives up the reference that keeps
      // the node alive.
      ObjectLockGuard guard(resolved.node);
      uint32_t path_length = WithoutTrailingSeparator(context, resolved.directory_path,
                                                      resolved.directory_path_length);
      result =
          FindDataFill(data, transaction, resolved.node, request, context->separator,
                       resolved.directory_path, path_length, resolved.name, resolved.name_length);
    }
    ResolvedPathRelease(&resolved);
    return result;
  });
}

int VaultFindFirst(VaultContext* context, const char16_t* path, uint32_t attribute_mask,
                   uint32_t flags, FindData* data) {
  FindDataClear(data);
  // A mask of 0 stands for files and streams, so directories and links are found only when the
  // caller asks for them.
  if (attribute_mask == 0) attribute_mask = kFilesAndStreams;
  flags |= kFindName;
  return NamespaceRead(context, [&](Transaction* transaction) -> int {
    ResolveRequest request{.parent = true, .want_directory = true, .allow_stream = true};
    ResolvedPath parent;
    int result = VaultResolvePath(context, transaction, path, request, &parent);
    if (result != kVaultOk) return result;
    size_t wildcard = 0;
    // The position of the first wildcard is also the length of the literal prefix: "doc*.txt"
    // gives 3, and the prefix is "doc".
    if (!PathHasWildcards(parent.name, &wildcard)) {
      result = FindOne(context, transaction, parent, attribute_mask, flags, data);
      ResolvedPathRelease(&parent);
      return result;
    }
    ObjectNode* dir = parent.node;
    // The search takes over this reference, and nulling the field keeps ResolvedPathRelease from
    // dropping it a second time. The parent itself must last until StartSearch returns, because
    // the mask and the directory path are read from it.
    parent.node = nullptr;
    uint32_t path_length =
        WithoutTrailingSeparator(context, parent.directory_path, parent.directory_path_length);
    result = StartSearch(context, data, dir, transaction, [&](SearchHandle* handle) {
      return CreateMaskSearch(dir, handle, data, flags, attribute_mask, parent.name,
                              static_cast<uint32_t>(wildcard), parent.directory_path, path_length,
                              context->separator, SearchCaseSensitive(context, flags));
    });
    ResolvedPathRelease(&parent);
    return result;
  });
}

int VaultFindFirstInDirectory(VaultContext* context, const char16_t* path, uint32_t flags,
                              FindData* data) {
  FindDataClear(data);
  flags |= kFindName;
  return NamespaceRead(context, [&](Transaction* transaction) -> int {
    SearchRoot root;
    int result = ResolveDirectory(context, transaction, path, &root);
    if (result != kVaultOk) return result;
    ObjectNode* dir = root.resolved.node;
    root.resolved.node = nullptr;
    result = StartSearch(context, data, dir, transaction, [&](SearchHandle* handle) {
      // No mask and kFindAnyObject: directories and links are reported too, unlike in
      // VaultFindFirst with its default mask.
      return CreateMaskSearch(dir, handle, data, flags, kFindAnyObject, nullptr, 0,
                              root.path.c_str(), static_cast<uint32_t>(root.path.size()),
                              context->separator, SearchCaseSensitive(context, flags));
    });
    ResolvedPathRelease(&root.resolved);
    return result;
  });
}

int VaultFindFirstWithQuery(VaultContext* context, const char16_t* path, const char16_t* query,
                            uint32_t flags, FindData* data) {
  FindDataClear(data);
  // Data has already been cleared at this point, so a refused call leaves no entry of an earlier
  // search in it.
  if (query == nullptr) return kVaultInvalidParameter;
  flags |= kFindName;
  return NamespaceRead(context, [&](Transaction* transaction) -> int {
    SearchRoot root;
    int result = ResolveDirectory(context, transaction, path, &root);
    if (result != kVaultOk) return result;
    ObjectNode* dir = root.resolved.node;
    root.resolved.node = nullptr;
    result = StartSearch(context, data, dir, transaction, [&](SearchHandle* handle) {
      // There is no attribute mask here; a query selects by kind itself, with names such as IsFile
      // or IsLink.
      return CreateQuerySearch(dir, handle, data, flags, query, root.path.c_str(),
                               static_cast<uint32_t>(root.path.size()), context->separator);
    });
    ResolvedPathRelease(&root.resolved);
    return result;
  });
}

int VaultFindNext(VaultContext* context, FindData* data) {
  auto* handle = static_cast<SearchHandle*>(data->cursor);
  if (!HandleValid(context, handle)) {
    // The handle is freed even though the search cannot go on. EndSearch closes a chain that is
    // still set, as happens when the caller names the wrong context.
    EndSearch(data, handle);
    return kVaultFileClosedUnexpectedly;
  }
  int result = NamespaceRead(context, [&](Transaction* transaction) {
    return DirFindNext(data, &handle->chain, transaction);
  });
  // Only the regular end frees the search. After another error the handle stays, and the caller
  // still has to close it with VaultFindClose.
  if (result == kVaultNoMoreFiles) EndSearch(data, handle);
  return result;
}

int VaultFindClose(VaultContext*, FindData* data) {
  // The context is not needed: the handle's chain alone tells EndSearch whether there are cursors
  // to close. A null cursor just clears the data.
  return EndSearch(data, static_cast<SearchHandle*>(data->cursor));
}

}  // namespace corvenna
