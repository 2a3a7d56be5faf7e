// Files for data-stream tests on the object-test vault: creating, opening,
// reading back the stored data records (not through the stream under
// test) and deleting files of the root directory.
#ifndef CORVENNA_TESTS_VAULT_OBJECTS_STREAMS_STREAM_FILES_H_
#define CORVENNA_TESTS_VAULT_OBJECTS_STREAMS_STREAM_FILES_H_

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/vault/support/object_vault.h"
#include "vault/objects/cluster_buffer.h"
#include "vault/objects/data_stream.h"
#include "vault/objects/stream_keys.h"
#include "vault/storage/byte_order.h"

namespace corvenna {
namespace streams_test {

using objects_test::ObjectVault;

// Widens char by char without decoding, so it is meant for ASCII names.
inline std::u16string Name(const std::string& text) {
  return {text.begin(), text.end()};
}

// A new entry of the root with the given attributes and mode.
inline int CreateEntry(ObjectVault& vault, const std::string& name, uint32_t attributes,
                       uint32_t mode) {
  std::u16string wide = Name(name);
  return vault.Run([&](Transaction* transaction) {
    ObjectNode* child = nullptr;
    bool created = false;
    int result =
        DirCreateEntry(vault.root(), transaction, wide.data(), static_cast<uint32_t>(wide.size()),
                       attributes, mode, 0, 0, 0, &child, &created);
    // The entry is not kept open. The reference is given back whenever there is one, whatever the
    // result.
    if (child != nullptr) ObjectRelease(child, 0, nullptr);
    return result;
  });
}

inline int CreateFile(ObjectVault& vault, const std::string& name) {
  return CreateEntry(vault, name, kAttrFile, 0644);
}

// On success the caller owns a reference to the node and has to give it back with ObjectRelease;
// OpenFile keeps it until Close.
inline int LookUp(ObjectVault& vault, Transaction* transaction, const std::string& name,
                  ObjectNode** node) {
  std::u16string wide = Name(name);
  return DirLookupObject(vault.root(), transaction, wide.data(), static_cast<uint32_t>(wide.size()),
                         kDirLookupExactFirst, kVaultFileNotFound, node, nullptr);
}

// Removes the entry and frees everything the file owns.
inline int DeleteFile(ObjectVault& vault, const std::string& name) {
  std::u16string wide = Name(name);
  return vault.Run([&](Transaction* transaction) {
    ObjectNode* node = nullptr;
    int result =
        DirRemoveEntry(vault.root(), transaction, wide.data(), static_cast<uint32_t>(wide.size()),
                       kDirLookupExactFirst, &node, nullptr, nullptr, 0);
    // The storage is freed in the transaction that removes the entry, through the node handed back
    // by the removal, as the name no longer leads to it.
    if (result == kVaultOk) result = ObjectFreeStorage(node, transaction);
    if (node != nullptr) ObjectRelease(node, 0, nullptr);
    return result;
  });
}

// The stored data records of a file, read in a transaction of their own.
struct StoredRecords {
  bool has_stream_record = false;
  DataStreamRecord stream{};
  bool has_inline = false;
  std::vector<uint8_t> inline_data;
  // The page number held in the block map record, or 0 when there is no such record.
  uint32_t root = 0;

  // Derived from which records exist, not from a stored mode. Inline data wins if both are
  // present, and a file that has just a stream record counts as empty.
  uint32_t Mode() const {
    return has_inline ? kStreamInline : root != 0 ? kStreamPaged : kStreamEmpty;
  }
};

inline int ReadStoredRecords(ObjectVault& vault, const std::string& name, StoredRecords* out) {
  *out = {};
  return vault.Run(
      [&](Transaction* transaction) {
        ObjectNode* node = nullptr;
        int result = LookUp(vault, transaction, name, &node);
        // No node to release here. The output was reset above, so a failed lookup leaves no values
        // from an earlier call.
        if (result != kVaultOk) return result;
        std::array<uint8_t, kStreamRecordSize - 4> data{};
        uint32_t page = 0;
        result = RecordReadUntouched(node, transaction, kRecordDataStream, &out->has_stream_record,
                                     data, &page);
        const uint8_t* b = data.data();
        // Decoded by hand, independently of the stream code: 64 bits at 0, 32 bits at 8 and 12, 16
        // bits at 16, single bytes at 18 and 19, 32 bits at 20. A change to the record layout has
        // to be repeated here.
        out->stream = {LoadLe64(b), LoadLe32(b + 8), LoadLe32(b + 12), LoadLe16(b + 16),
                       b[18],       b[19],           LoadLe32(b + 20)};
        if (result == kVaultOk)
          result = ObjectReadRecordAlloc(node, transaction, kRecordInlineData, &out->has_inline,
                                         &out->inline_data);
        std::array<uint8_t, 4> reference{};
        bool found = false;
        if (result == kVaultOk)
          result =
              RecordReadUntouched(node, transaction, kRecordBlockMap, &found, reference, &page);
        // The record is a page number of four bytes in little-endian order, and it is used only
        // when the record was found.
        out->root = found ? LoadLe32(reference.data()) : 0;
        ObjectRelease(node, 0, nullptr);
        return result;
      },
      false);
}

// Each block's data page as cached (empty for a hole or an unwritten
// block), found through the file's stored block map.
inline int ReadBlockPages(ObjectVault& vault, const std::string& name,
                          std::vector<std::vector<uint8_t>>* pages) {
  pages->clear();
  StoredRecords stored;
  int result = ReadStoredRecords(vault, name, &stored);
  // An inline or empty file has no block map, so the call succeeds with an empty list.
  if (result != kVaultOk || stored.root == 0) return result;
  return vault.Run(
      [&](Transaction* transaction) -> int {
        // The map is rebuilt from the stored root and counts. Its owner is filled in below, once
        // the lookup has given the node and with it the key.
        BlockMap map{stored.root, 0, stored.stream.allocated_blocks, stored.stream.stored_blocks, 0,
                     0,           0};
        ObjectNode* node = nullptr;
        int found = LookUp(vault, transaction, name, &node);
        if (found != kVaultOk) return found;
        map.owner = node->Key();
        ObjectRelease(node, 0, nullptr);
        for (uint32_t block = 0; block < map.block_count; ++block) {
          PageDescriptor* page = nullptr;
          int got = BlockmapGetBlockPage(transaction, &map, block, 0, &page);
          if (got != kVaultOk) return got;
          // Added before the test for a missing page, so that an index in the list is the block
          // number: with a hole at block 1, entry 1 is empty and entry 2 is still block 2.
          pages->emplace_back();
          if (page == nullptr) continue;
          // Copies the whole page, including the bytes that are not payload, before the release
          // below gives the page back.
          pages->back().assign(page->buffer, page->buffer + vault.page_size());
          BlockmapReleaseBlockPage(transaction, page, kVaultOk);
        }
        return kVaultOk;
      },
      false);
}

// An open file: its node held and its stream attached, running in the
// stream's own transaction. Every call takes the object lock.
class OpenFile {
 public:
  OpenFile() = default;
  // A copy would hold the same node and stream, and both destructors would give them back.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  // Drops the result of Close, so a test that cares whether the last flush worked has to call
  // Close itself. After that this does nothing.
  ~OpenFile() { Close(); }

  // Expects a closed object, as node_ is overwritten without a release. The node reference
  // outlives the lookup's transaction and is held until Close. An empty password is passed on with
  // length 0.
  int Open(ObjectVault& vault, const std::string& name, const std::string& password = "") {
    int result = vault.Run(
        [&](Transaction* transaction) { return LookUp(vault, transaction, name, &node_); }, false);
    if (result != kVaultOk) return result;
    StreamPasswords passwords;
    passwords.password = reinterpret_cast<const uint8_t*>(password.data());
    passwords.length = static_cast<uint32_t>(password.size());
    result = ObjectAttachStream(node_, passwords, nullptr, &stream_);
    if (result != kVaultOk) {
      // Without a stream the node is let go and cleared, so that a later Close does not try to
      // detach.
      ObjectRelease(node_, 0, nullptr);
      node_ = nullptr;
    }
    return result;
  }

  // Detaches (flushing the stream when this was its last user) and lets
  // the node go; the detach's result.
  int Close() {
    if (node_ == nullptr) return kVaultOk;
    ObjectNode* held = node_;  // the detach gives back the attach's reference
    int result = ObjectDetachStream(&held, 1, 0, kVaultOk);
    // The lookup's own reference goes after the detach, so the node is still held while the stream
    // is being detached.
    ObjectRelease(node_, 0, &result);
    node_ = nullptr;
    stream_ = nullptr;
    return result;
  }

  int Read(uint64_t offset, uint32_t length, std::vector<uint8_t>* out) {
    ObjectLockGuard guard(node_);
    // The fill shows up if a read reports more bytes than it stored, where zeros could pass for
    // file data. The resize below then cuts the buffer to the reported length.
    out->assign(length, 0xEE);
    uint32_t done = 0;
    int result = DataStreamRead(stream_, offset, out->data(), length, &done);
    out->resize(done);
    return result;
  }
  int Write(uint64_t offset, const std::vector<uint8_t>& data) {
    ObjectLockGuard guard(node_);
    uint32_t done = 0;
    int result =
        DataStreamWrite(stream_, offset, data.data(), static_cast<uint32_t>(data.size()), &done);
    // A write that reports success but is short becomes an error, so callers need to check just
    // the result.
    if (result == kVaultOk && done != data.size()) result = kVaultInternal;
    return result;
  }
  int SetSize(uint64_t size, bool allocation_only = false) {
    ObjectLockGuard guard(node_);
    // With the flag at 1 the size argument is an allocation in bytes; the logical size moves only
    // if it lies above that.
    return DataStreamSetSize(stream_, size, allocation_only ? 1 : 0);
  }
  int Zero(uint64_t from, uint64_t to) {
    ObjectLockGuard guard(node_);
    return DataStreamZeroRange(stream_, from, to);
  }
  int SetCompression(uint8_t method, uint8_t level, uint8_t blocks) {
    ObjectLockGuard guard(node_);
    return DataStreamSetCompression(stream_, method, level, blocks);
  }
  int Flush() {
    ObjectLockGuard guard(node_);
    return DataStreamFlush(stream_, 1);
  }

  ObjectNode* node() { return node_; }
  // The stream attached by Open. It stays the same pointer when the stream is bound to another
  // node, so it can then differ from the stream of node(). No lock is taken here.
  DataStream* stream() { return stream_; }

 private:
  ObjectNode* node_ = nullptr;
  DataStream* stream_ = nullptr;
};

// Sets the file's encryption record while it holds no data.
inline int EncryptFile(ObjectVault& vault, const std::string& name, EncryptionMode mode,
                       const std::string& password) {
  return vault.Run([&](Transaction* transaction) {
    ObjectNode* node = nullptr;
    int result = LookUp(vault, transaction, name, &node);
    if (result != kVaultOk) return result;
    result = ObjectSetEncryption(node, transaction, &vault.context()->crypto, mode,
                                 reinterpret_cast<const uint8_t*>(password.data()),
                                 static_cast<uint32_t>(password.size()));
    ObjectRelease(node, 0, nullptr);
    return result;
  });
}

inline int CompressFile(ObjectVault& vault, const std::string& name, uint8_t method, uint8_t level,
                        uint8_t blocks, const std::string& password = "") {
  // Works on the file by name in one transaction of the vault, whereas OpenFile::SetCompression
  // goes through an attached stream.
  return vault.Run([&](Transaction* transaction) {
    ObjectNode* node = nullptr;
    int result = LookUp(vault, transaction, name, &node);
    if (result != kVaultOk) return result;
    StreamPasswords passwords;
    passwords.password = reinterpret_cast<const uint8_t*>(password.data());
    passwords.length = static_cast<uint32_t>(password.size());
    result = ObjectSetFileCompression(node, transaction, method, level, blocks, passwords);
    ObjectRelease(node, 0, nullptr);
    return result;
  });
}

// A codec the application might hook in: runs of one byte as (count, byte)
// pairs. Refuses with -22 when its result would not fit.
inline int PairCompress(void*, const void* source, uint32_t length, void* destination,
                        uint32_t* destination_length, int) {
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(destination);
  uint32_t written = 0;
  // 300 equal bytes become (255, b) and (45, b), four bytes in all, because a count has to fit in
  // one byte. Data without repeats doubles in size.
  for (uint32_t at = 0; at < length;) {
    uint32_t run = 1;
    while (at + run < length && run < 255 && in[at + run] == in[at]) ++run;
    // On entry the length is the room in the destination, and it is replaced by the bytes written
    // only on success. The check comes before both bytes of a pair, so half a pair is never
    // stored.
    if (written + 2 > *destination_length) return kVaultBufferTooSmall;
    out[written++] = static_cast<uint8_t>(run);
    out[written++] = in[at];
    at += run;
  }
  *destination_length = written;
  return kVaultOk;
}

inline int PairDecompress(void*, const void* source, uint32_t length, void* destination,
                          uint32_t* destination_length) {
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(destination);
  // The data consists of pairs, so an odd length cannot come from PairCompress.
  if (length % 2 != 0) return kVaultDecompressionFailed;
  uint32_t written = 0;
  for (uint32_t at = 0; at < length; at += 2) {
    // PairCompress never writes a count of 0, so one means damaged data. The room is checked
    // before memset, which would otherwise write past the destination.
    if (in[at] == 0 || written + in[at] > *destination_length) return kVaultDecompressionFailed;
    std::memset(out + written, in[at + 1], in[at]);
    written += in[at];
  }
  *destination_length = written;
  return kVaultOk;
}

// The codec keeps no state: both functions ignore their first parameter.
inline void InstallPairCodec(VaultContext* context) {
  CompressionHooksSet(&context->compression_hooks, nullptr, PairCompress, PairDecompress);
}

}  // namespace streams_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_OBJECTS_STREAMS_STREAM_FILES_H_
