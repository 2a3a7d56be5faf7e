// Check and repair of closed vaults on CrashStorage: a page leaked by a
// crashed session, pages that do not belong where they are referenced,
// damaged pages of every structure kind, encrypted vaults and crash images
// with a torn allocation bitmap page. After a repair the vault opens, the
// structure walker finds every reachable page in use and nothing leaked,
// every object not below the damage reads as before, and a second repair
// changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/model_seed.h"
#include "tests/support/scratch_dir.h"
#include "tests/vault/support/crash_storage.h"
#include "tests/vault/support/object_vault.h"
#include "tests/vault/support/structure_walker.h"
#include "tests/vault/support/torn_pages.h"
#include "tests/vault/support/tree_helpers.h"
#include "vault/objects/block_map.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/object_node.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/key_record.h"
#include "vault/storage/password_hash.h"
#include "vault/storage/storage_host_file.h"
#include "vault/storage/storage_part_files.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_password.h"
#include "vault/storage/vault_repair.h"

namespace corvenna {
namespace {

using namespace objects_test;

// The image helpers below are written for this page size. Small pages also make the structures
// deep with little data: 150 blocks already need an index page above the block map leaves.
constexpr uint32_t kPage = 512;
constexpr uint16_t kNoteRecord = 0xD000;
constexpr uint32_t kNoteBytes = 1200;  // runs over three record pages
constexpr char kLongName[] =
    "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"
    "LLLLLLLLLLLLLLLLLLLLLLLLLLLLL";  // longer than a directory entry holds inline
// The array ends in a NUL, so the password is 13 bytes and sizeof gives 14. Callers pass sizeof -
// 1 as its length, while EncryptPages gets just the pointer and so needs the NUL.
constexpr uint8_t kPassword[] = "correct horse";
constexpr uint8_t kWrongPassword[] = "battery staple";
constexpr EncryptionMode kXtsAes256 = 2;

using Image = std::vector<uint8_t>;
using Snapshot = std::map<std::string, std::string>;  // path -> what it reads

// What a page says about itself: the low four bits of its type byte and the page number in its
// parent field.
struct PageFacts {
  uint8_t type;
  uint32_t parent;
};

// One call of the progress callback, kept in call order so that a test can tell the walk's reports
// from the rebuild's.
struct Report {
  int operation;
  uint64_t done;
  uint64_t total;
};

// data is the vector handed to RepairOn. The 0 returned each time lets the repair run to its end.
int RecordProgress(void* data, int operation, int, uint64_t done, uint64_t total, int, uint8_t*) {
  static_cast<std::vector<Report>*>(data)->push_back({operation, done, total});
  return 0;
}

// Repairs through a context of its own, so nothing the test's ObjectVault holds in memory takes
// part. The storage stays with the caller, who can look at its bytes and its operation records
// afterwards.
int RepairOn(CrashStorage& storage, const uint8_t* password = nullptr, uint32_t length = 0,
             std::vector<Report>* progress = nullptr) {
  VaultContext* context = nullptr;
  int result = VaultContextCreate(&context, 1, 0, 1, u'/');
  if (result != kVaultOk) return result;
  // The storage has to be in place before the repair opens the path; the name "vault" then refers
  // to this storage and not to a host file.
  storage.Install(context);
  result = VaultCheckAndRepair(context, u"vault", 0, 0, password, length, progress,
                               progress != nullptr ? RecordProgress : nullptr);
  VaultContextFree(context);
  return result;
}

// Repairs a copy held by a CrashStorage and copies the bytes back whatever the result, so a caller
// can also check that a refused repair left the image alone.
int Repair(Image* image, const uint8_t* password = nullptr, uint32_t length = 0) {
  CrashStorage storage(*image);
  int result = RepairOn(storage, password, length);
  *image = storage.DurableBytes();
  return result;
}

// Reads a header field straight from the image, without opening the vault. The header is page 1,
// so its bytes begin at page_size.
uint32_t HeaderField(const Image& image, uint32_t page_size, uint32_t offset) {
  return LoadLe32(image.data() + page_size + offset);  // the boot record comes first
}

// Allocation bits read from a 512-byte-page image of one group: boot record,
// header, then the bitmap page P0 with bitmap A (committed) at +32 and
// bitmap B (pending) after it, bit i for page P0 + 1 + i.
constexpr uint32_t kFirstBitmapPage = 2;
// With 512-byte pages this is (512 - 32) / 2 = 240 bytes, or 1920 bits. One bitmap page therefore
// covers pages 3 to 1922, and the helpers below hold for images within that range.
constexpr uint32_t kBitmapBytes = (kPage - 32) / 2;

// Bits count from the lowest of each byte: index 10 is bit 2 of byte 1. offset selects bitmap A or
// B within the bitmap page.
bool BitAt(const Image& image, uint32_t offset, uint32_t index) {
  return (image[size_t{kFirstBitmapPage} * kPage + offset + index / 8] >> (index % 8) & 1) != 0;
}

// A page is free only when its bit is clear in both bitmaps; one that is just committed or just
// pending still counts as used. Page 13 has index 13 - 2 - 1 = 10. The page must be 3 or higher,
// as a lower number would wrap the unsigned index.
bool FreeInImage(const Image& image, uint32_t page) {
  uint32_t index = page - kFirstBitmapPage - 1;
  return !BitAt(image, 32, index) && !BitAt(image, 32 + kBitmapBytes, index);
}

// Counts up to the end of the image and not of the bitmap, since the group can describe pages the
// vault does not have. The result is compared with the free count in the header.
uint32_t FreeInImage(const Image& image) {
  uint32_t free = 0;
  for (uint32_t page = kFirstBitmapPage + 1; page < image.size() / kPage; ++page)
    free += FreeInImage(image, page) ? 1 : 0;
  return free;
}

// The image with the header's time of its last write cleared.
Image WithoutWriteTime(Image image) {
  // A repair stamps the current time, so two otherwise equal results can differ in these 8 bytes.
  // The image is taken by value, which leaves the caller's copy as it was.
  std::fill_n(image.begin() + kPage + kHeaderWriteTime, 8, 0);
  return image;
}

// The data of a file: its note record, then its blocks.
struct FileData {
  uint32_t blocks = 0;
  bool note = false;
};

// Lets each block be told from its neighbours: for a path of 4 characters block 0 holds 4 * 31 + 1
// = 125 and block 1 holds 132. As 7 is odd, the values repeat only after 256 blocks, so the 150
// blocks of the largest file all differ.
uint8_t BlockByte(const std::string& path, uint32_t block) {
  return static_cast<uint8_t>(path.size() * 31 + block * 7 + 1);
}

// Builds the block map in memory, fills each block with its own byte, and then ties the map to the
// file with two records: the map's root and the stream's sizes. The first error ends the work and
// is returned.
int WriteBlocks(Transaction* transaction, ObjectNode* file, const std::string& path,
                uint32_t blocks, uint32_t page_size) {
  // Root 0 means that the map has no pages yet; ReadBlocks takes a stored 0 the same way.
  BlockMap map{0, file->Key(), 0, 0, 0, 0, 0};
  // Each data page begins with its own header, so a block holds less than a page. Sizes are
  // counted in payload bytes.
  uint32_t payload = page_size - kDataBlockPayloadOffset;
  int result = BlockmapResize(transaction, &map, uint64_t{blocks} * payload);
  for (uint32_t block = 0; block < blocks && result == kVaultOk; ++block) {
    PageDescriptor* page = nullptr;
    result = BlockmapGetBlockPage(transaction, &map, block, 1, &page);
    if (result != kVaultOk) break;
    std::fill_n(page->buffer + kDataBlockPayloadOffset, payload, BlockByte(path, block));
    result = BlockmapWriteBlockPage(transaction, page, 0);
  }
  // The root is stored last because the calls above take the map by pointer and set its root as it
  // grows; storing it earlier could record a root that is no longer current.
  if (result == kVaultOk)
    result = ObjectSetReferenceRecord(file, transaction, kRecordBlockMap, map.root);
  // The counts come from the map after the writes, so the stream record agrees with the blocks
  // really stored.
  DataStreamRecord stream{
      uint64_t{blocks} * payload, map.block_count, map.stored_blocks, 0, 0, 0, 0};
  if (result == kVaultOk)
    result = ObjectSetRecordImage(file, transaction, EncodeStreamRecord(stream), 0);
  return result;
}

// Appends the payload of each block to out. A file without a block map record, or with root 0,
// adds nothing and still returns kVaultOk: a repaired file that lost its map reads shorter instead
// of failing.
int ReadBlocks(Transaction* transaction, ObjectNode* file, uint32_t blocks, uint32_t page_size,
               std::string* out) {
  uint8_t root_bytes[4] = {};
  bool found = false;
  uint32_t record_page = 0;
  int result = RecordRead(file, transaction, kRecordBlockMap, &found, root_bytes, &record_page);
  if (result != kVaultOk || !found) return result;
  // The map is rebuilt from the stored root and the record page it was found on; both block counts
  // come from the caller and not from the stream record.
  BlockMap map{LoadLe32(root_bytes), record_page, blocks, blocks, 0, 0, 0};
  if (map.root == 0) return kVaultOk;
  for (uint32_t block = 0; block < blocks && result == kVaultOk; ++block) {
    PageDescriptor* page = nullptr;
    result = BlockmapGetBlockPage(transaction, &map, block, 0, &page);
    if (result != kVaultOk) break;
    // A block without a page reads as zeros. The blocks after it keep their place in the content,
    // so a dropped data page changes only its own stretch.
    if (page == nullptr) {
      out->append(page_size - kDataBlockPayloadOffset, '\0');
      continue;
    }
    out->append(reinterpret_cast<const char*>(page->buffer + kDataBlockPayloadOffset),
                page_size - kDataBlockPayloadOffset);
    // Each page obtained in this loop is given back before the next one is asked for.
    BlockmapReleaseBlockPage(transaction, page, 0);
  }
  return result;
}

// A vault with nested directories, a root index of several levels, a long
// name (a chain page), a record chain over several pages and files whose
// block maps have no, one and two index levels.
class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A trailing slash in a path makes a directory. The 40 files f100 to f139 give the root index
    // enough entries for several levels.
    ASSERT_EQ(vault_.Format(), kVaultOk);
    std::vector<std::string> paths = {"docs/", "docs/inner/", "docs/inner/deep", "docs/one",
                                      kLongName};
    for (int i = 0; i < 40; ++i) paths.push_back("f" + std::to_string(100 + i));
    ASSERT_EQ(BuildTree(vault_, paths), kVaultOk);
    // Only the files listed here get data. One block hangs directly from the record page, 5 blocks
    // fit one leaf, and 150 exceed the 106 entries of a leaf and so need an index above two
    // leaves.
    files_["docs/one"] = {1, false};
    files_["f101"] = {5, false};
    files_["f102"] = {150, false};  // two index levels at 106 entries a page
    files_["docs/inner/deep"] = {3, true};
    for (const auto& [path, data] : files_) ASSERT_NO_FATAL_FAILURE(Fill(path, data));
    before_ = Read();
    // The fixture itself must be without problems; otherwise a problem found after a repair could
    // not be laid to the repair.
    ASSERT_EQ(vault_.Walk(), walker::Problems{});
  }

  // Writes a file's note and blocks in one transaction, so the vault holds both or the call fails.
  void Fill(const std::string& path, const FileData& data) {
    ASSERT_EQ(vault_.Run([&](Transaction* transaction) -> int {
      ObjectNode* file = OpenPath(vault_, transaction, path);
      if (file == nullptr) return kVaultFileNotFound;
      int result = kVaultOk;
      {
        // The inner braces end the lock before ObjectRelease, so the guard never touches a node
        // that has already been given up.
        ObjectLockGuard guard(file);
        if (data.note) {
          // The note repeats the length of the path: 1200 bytes of value 15 for docs/inner/deep.
          std::vector<uint8_t> note(kNoteBytes, static_cast<uint8_t>(path.size()));
          result = ObjectSetRecord(file, transaction, kNoteRecord, note, 0);
        }
        if (result == kVaultOk) result = WriteBlocks(transaction, file, path, data.blocks, kPage);
      }
      ObjectRelease(file, 0, nullptr);
      return result;
    }),
              kVaultOk)
        << path;
  }

  // Every path with what it reads, and each one's header page.
  Snapshot Read(std::map<std::string, uint32_t>* header_pages = nullptr) {
    Snapshot snapshot;
    for (const auto& entry : ListTree(vault_)) {
      const std::string& path = entry.first;
      // ListTree marks directories with a trailing slash, but a path is opened without it. The
      // snapshot and the header map keep the slash in their keys.
      std::string bare = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
      // This creates the entry even when the path has no data, so a comparison of snapshots sees a
      // lost path as well as changed content.
      std::string& content = snapshot[path];
      EXPECT_EQ(vault_.Run(
                    [&](Transaction* transaction) -> int {
                      ObjectNode* node = OpenPath(vault_, transaction, bare);
                      if (node == nullptr) return kVaultFileNotFound;
                      if (header_pages != nullptr) (*header_pages)[path] = node->Key();
                      int result = ReadContent(transaction, node, path, &content);
                      ObjectRelease(node, 0, nullptr);
                      return result;
                    },
                    false),
                kVaultOk)
          << path;
    }
    return snapshot;
  }

  // Paths without an entry in files_ read as empty. For the others the note comes first and the
  // blocks are appended to it, so one string shows damage to either.
  int ReadContent(Transaction* transaction, ObjectNode* node, const std::string& path,
                  std::string* content) {
    auto file = files_.find(path);
    if (file == files_.end()) return kVaultOk;
    ObjectLockGuard guard(node);
    if (file->second.note) {
      std::vector<uint8_t> note(kNoteBytes);
      bool found = false;
      uint32_t record_page = 0;
      int result = RecordRead(node, transaction, kNoteRecord, &found, note, &record_page);
      if (result != kVaultOk) return result;
      // A note that is gone is left out rather than reported as an error, which makes the content
      // differ from the snapshot taken before the damage.
      if (found) content->assign(note.begin(), note.end());
    }
    return ReadBlocks(transaction, node, file->second.blocks, kPage, content);
  }

  // Pages reachable from page, as the walker (not the repair) finds them.
  std::set<uint32_t> Reach(uint32_t page) {
    // The vault must be open, as pages are read through its manager. The starting page is read
    // first because the walk needs a type and a parent to expect there, and both are taken from
    // the page itself.
    std::vector<uint8_t> bytes(kPage);
    EXPECT_TRUE(walker::ReaderOf(vault_.manager())(page, &bytes));
    walker::StructureWalker structure(kPage, walker::ReaderOf(vault_.manager()));
    walker::SetRecordDecoders(&structure);
    structure.SetDecoder(kBTreePageType, walker::DecodeBTreeNode);
    walker::SetBlockMapDecoders(&structure);
    structure.Walk({{page, static_cast<uint8_t>(bytes[kPageTypeOffset] & 15),
                     LoadLe32(bytes.data() + kPageParentOffset)}});
    std::set<uint32_t> reached;
    for (const auto& [number, type] : structure.reached()) reached.insert(number);
    return reached;
  }

  // Reads from the open vault, not from an image, so offsets have to be looked up before
  // DamageAndRepair closes it.
  uint32_t LoadLe32AtPage(uint32_t page, uint32_t offset) {
    std::vector<uint8_t> bytes(kPage);
    walker::ReaderOf(vault_.manager())(page, &bytes);
    return LoadLe32(bytes.data() + offset);
  }
  // In little-endian order the low half of a 32-bit load is the 16-bit value at the same offset.
  // Four bytes from the offset on must still lie in the page.
  uint16_t LoadLe16AtPage(uint32_t page, uint32_t offset) {
    return static_cast<uint16_t>(LoadLe32AtPage(page, offset) & 0xFFFF);
  }
  // Where a node's entries begin: after its n + 1 child slots.
  uint32_t EntriesOffset(uint32_t node) {
    // The capacity n follows from the entry size, since each entry shares the page with one child
    // slot of 4 bytes. For entries of 8 bytes n = 476 / 12 = 39, so the entries begin 40 * 4 = 160
    // bytes after the first child slot.
    uint16_t entry_size = LoadLe16AtPage(node, kBTreeNodeEntrySizeOffset);
    uint32_t n = (kPage - 36) / (entry_size + 4u);
    return kBTreeNodeChildrenOffset + (n + 1) * 4;
  }

  // Every reachable page with its type and parent field.
  std::map<uint32_t, PageFacts> Pages() {
    std::map<uint32_t, PageFacts> pages;
    std::vector<uint8_t> bytes(kPage);
    // The result is ordered by page number, so a search through it finds the same page each time
    // for the same vault.
    for (uint32_t page : Reach(vault_.root_page())) {
      walker::ReaderOf(vault_.manager())(page, &bytes);
      pages[page] = {static_cast<uint8_t>(bytes[kPageTypeOffset] & 15),
                     LoadLe32(bytes.data() + kPageParentOffset)};
    }
    return pages;
  }

  // The paths whose object reaches the page, or that the page reaches.
  std::set<std::string> Below(uint32_t page) {
    std::map<std::string, uint32_t> headers;
    Read(&headers);
    // Both directions matter. A page above an object, such as a directory's index node, reaches
    // the object's header; a page inside an object, such as a data page, is reached from it.
    std::set<uint32_t> from_page = Reach(page);
    std::set<std::string> below;
    for (const auto& [path, header] : headers) {
      // A directory that contains the page counts too: for docs/inner/ the set also holds docs/.
      // DamageAndRepair does not compare the paths in this set.
      if (from_page.count(header) != 0 || Reach(header).count(page) != 0) below.insert(path);
    }
    return below;
  }

  // Closes the vault, lets change alter its image, repairs it, and opens
  // the result; checks what every repair must keep.
  void DamageAndRepair(uint32_t victim, const std::function<void(uint8_t* page)>& change,
                       const std::set<std::string>& below, bool victim_freed = true) {
    // The vault is closed first, so that the image is complete and the only damage in it is what
    // change does.
    ASSERT_EQ(vault_.Close(), kVaultOk);
    Image image = vault_.storage().DurableBytes();
    // change receives the first byte of the victim's page and must stay within the kPage bytes of
    // that page.
    change(image.data() + size_t{victim} * kPage);
    ASSERT_EQ(Repair(&image), kVaultOk);
    // A marker of 0 is the state of a closed vault; a crashed session leaves another value, as the
    // leak test shows.
    ASSERT_EQ(HeaderField(image, kPage, kHeaderSessionMarker), 0u);
    // The second repair works on a copy, so the image checked and mounted below is the result of
    // the first one.
    Image again = image;
    ASSERT_EQ(Repair(&again), kVaultOk);
    EXPECT_TRUE(WithoutWriteTime(again) == WithoutWriteTime(image))
        << "a second repair changed the vault";
    // Read from the image: the open may compact the vault at once.
    EXPECT_EQ(FreeInImage(image), HeaderField(image, kPage, kHeaderFreePages))
        << "the header's free count is stale";
    if (victim_freed) {
      EXPECT_TRUE(FreeInImage(image, victim)) << "page " << victim;
    }
    // Kept as it was before the mount, so that tests can check single pages against the bitmap the
    // repair wrote.
    repaired_ = image;
    ASSERT_EQ(vault_.Mount(image, vault_.root_page()), kVaultOk);
    EXPECT_EQ(vault_.Walk(), walker::Problems{});
    Snapshot after = Read();
    for (const auto& [path, content] : before_) {
      // Objects touched by the damage may be gone or read otherwise. A test that expects something
      // definite of them checks it after this call.
      if (below.count(path) != 0) continue;
      ASSERT_EQ(after.count(path), 1u) << path << " lost";
      EXPECT_TRUE(after[path] == content) << path << " reads otherwise";
    }
  }

  ObjectVault vault_{kPage, 1};
  std::map<std::string, FileData> files_;
  Snapshot before_;
  Image repaired_;
};

// The pattern makes the type bits 0x5A & 15 = 10 and the parent 0x5A5A5A5A, so the page matches
// neither the type nor the owner that a reference to it expects.
void Garble(uint8_t* page) {
  std::fill_n(page, kPage, 0x5A);
}

TEST_F(RepairTest, UndamagedVaultKeepsEveryPageAndObject) {
  uint32_t used = vault_.UsedPages();
  // Nothing is changed here, so the victim is a mere placeholder. Page 0 has no bit in the bitmap,
  // which is why the check for a freed victim is turned off.
  ASSERT_NO_FATAL_FAILURE(DamageAndRepair(
      0, [](uint8_t*) {}, {}, false));
  EXPECT_EQ(vault_.UsedPages(), used);
  EXPECT_EQ(Read(), before_);
}

// The walk reports each page it enters, of the vault's length; then the
// rebuild reports its groups.
TEST_F(RepairTest, ProgressCountsEveryPageWalkedAndThenTheRebuild) {
  // Taken while the vault is open, as the number of walk reports is compared with it after the
  // repair.
  uint32_t used = vault_.UsedPages();
  ASSERT_EQ(vault_.Close(), kVaultOk);
  CrashStorage storage(vault_.storage().DurableBytes());
  std::vector<Report> progress;
  ASSERT_EQ(RepairOn(storage, nullptr, 0, &progress), kVaultOk);
  uint32_t pages = HeaderField(storage.Bytes(), kPage, kHeaderVaultPages);
  size_t walked = 0;
  // The walk's reports must form one unbroken run at the start. done counts from 1, so the first
  // report has done 1 at index 0.
  while (walked < progress.size() && progress[walked].operation == kRepairWalkProgress) {
    EXPECT_EQ(progress[walked].done, walked + 1);
    EXPECT_EQ(progress[walked].total, pages);
    ++walked;
  }
  EXPECT_EQ(walked, used) << "every page in use is walked once";
  // At least one report has to follow the walk; without it the loop below would check nothing.
  ASSERT_LT(walked, progress.size());
  for (size_t i = walked; i < progress.size(); ++i)
    EXPECT_EQ(progress[i].operation, kRepairRecountProgress) << "report " << i;
  EXPECT_EQ(progress.back().done, progress.back().total);
}

// A repair that cannot finish leaves the vault as it was: with its root
// directory's page damaged (-3), or with a read that fails anywhere.
TEST_F(RepairTest, RepairThatCannotFinishWritesNothing) {
  uint32_t used = vault_.UsedPages();
  ASSERT_EQ(vault_.Close(), kVaultOk);
  Image image = vault_.storage().DurableBytes();
  Image damaged = image;
  // The root directory's page is where the walk starts. Without it every object would look
  // unreachable, so the repair has to give up instead of freeing them all.
  Garble(damaged.data() + size_t{vault_.root_page()} * kPage);
  {
    CrashStorage storage(damaged);
    EXPECT_EQ(RepairOn(storage), kVaultCorrupted);
    EXPECT_TRUE(storage.Bytes() == damaged) << "a repair without a root wrote to the vault";
  }
  // A repair without failures first counts the reads. Each later run starts from the same image,
  // so failing reads 1 to this count covers every read once.
  size_t reads = 0;
  {
    CrashStorage storage(image);
    ASSERT_EQ(RepairOn(storage), kVaultOk);
    for (const CrashStorage::Record& record : storage.Records())
      reads += record.op == CrashStorage::Op::kRead ? 1 : 0;
  }
  // Guards against a count so low that the loop below would prove little.
  ASSERT_GT(reads, used / 2);
  for (size_t nth = 1; nth <= reads; ++nth) {
    CrashStorage storage(image);
    storage.FailOperation(CrashStorage::Op::kRead, static_cast<int>(nth), EIO, false);
    // Any error will do, as it depends on the read that failed. What has to hold each time is that
    // the image stays unchanged.
    EXPECT_NE(RepairOn(storage), kVaultOk) << "read " << nth << " failed";
    EXPECT_TRUE(storage.Bytes() == image) << "read " << nth << " failed, yet the vault changed";
  }
}

TEST_F(RepairTest, PageLeakedByCrashedSessionEndsFree) {
  ASSERT_EQ(vault_.Close(), kVaultOk);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  uint32_t used = vault_.UsedPages();
  uint32_t leaked = 0;
  // The page is taken and marked in the bitmap, but no structure refers to it. After the flush the
  // storage holds that mark, as if the session had crashed before using the page.
  ASSERT_EQ(PageAllocatorAllocOne(vault_.allocator(), 0, &leaked), kVaultOk);
  ASSERT_EQ(PageAllocatorSetBits(vault_.allocator(), leaked, 1, 0), kVaultOk);
  ASSERT_EQ(PageAllocatorFlush(vault_.allocator()), kVaultOk);
  Image image = vault_.storage().Bytes();  // the session never closes
  // Shows that the image really comes from an open session, so the marker checked after the repair
  // was cleared by the repair.
  ASSERT_NE(HeaderField(image, kPage, kHeaderSessionMarker), 0u);
  ASSERT_EQ(Repair(&image), kVaultOk);
  EXPECT_EQ(HeaderField(image, kPage, kHeaderSessionMarker), 0u);
  EXPECT_TRUE(FreeInImage(image, leaked));
  EXPECT_EQ(FreeInImage(image), HeaderField(image, kPage, kHeaderFreePages));
  ASSERT_EQ(vault_.Mount(image, vault_.root_page()), kVaultOk);
  // The count taken before the leak must come back: the leaked page is free again and no page in
  // use was lost with it.
  EXPECT_EQ(vault_.UsedPages(), used);
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
  EXPECT_EQ(Read(), before_);
}

TEST_F(RepairTest, ChildOwnedElsewhereIsDroppedWithEverythingBelow) {
  std::map<std::string, uint32_t> headers;
  Read(&headers);
  uint32_t inner = headers.at("docs/inner/");
  std::set<uint32_t> subtree = Reach(inner);
  // Makes sure the subtree has pages below the directory itself, so that the check at the end also
  // covers the file in it.
  ASSERT_GT(subtree.size(), 3u);
  std::set<std::string> below = Below(inner);
  ASSERT_EQ(below, (std::set<std::string>{"docs/inner/", "docs/inner/deep", "docs/"}));
  uint32_t stranger = headers.at("f100");
  // The entry in docs/ still names this page, but the page now names the header of f100 as its
  // parent. The repair believes neither side and drops the page with its subtree.
  ASSERT_NO_FATAL_FAILURE(DamageAndRepair(
      inner, [&](uint8_t* page) { StoreLe32(page + kPageParentOffset, stranger); }, below));
  Snapshot after = Read();
  EXPECT_EQ(after.count("docs/inner/"), 0u);
  EXPECT_EQ(after.count("docs/inner/deep"), 0u);
  // docs/ is left out of the general comparison because it reaches the damaged page, so its other
  // file is checked here.
  EXPECT_EQ(after.count("docs/one"), 1u);
  for (uint32_t page : subtree) EXPECT_TRUE(FreeInImage(repaired_, page)) << "page " << page;
}

// The bytes of a host file, empty when it cannot be read.
Image FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Image(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A repair of the vault whose (first) file is at path on the host.
int RepairPath(const std::string& path, const uint8_t* password = nullptr, uint32_t length = 0) {
  // Like RepairOn, but the context uses host files, so the path is a real one and the result is
  // left on disk.
  VaultContext* context = nullptr;
  int result = VaultContextCreate(&context, 1, 0, 1, u'/');
  if (result != kVaultOk) return result;
  StorageUseHostFile(context, 1);
  std::u16string wide = Utf16(path);
  result = VaultCheckAndRepair(context, wide.c_str(), 0, 0, password, length, nullptr, nullptr);
  VaultContextFree(context);
  return result;
}

// A repair of the image as a vault file on the host.
int RepairHostFile(const ScratchDir& dir, const Image& image, const uint8_t* password,
                   uint32_t length, Image* after) {
  std::string path = dir.File("vault");
  // The stream is a temporary that ends with this statement. The file is therefore written out and
  // closed before the repair opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  int result = RepairPath(path, password, length);
  *after = FileBytes(path);
  return result;
}

// The walk reads encrypted pages only with the keys: without the password,
// or with a wrong one, the vault file stays byte for byte as it was; with
// it the damage is repaired.
TEST_F(RepairTest, EncryptedVaultIsRepairedOnlyWithItsPassword) {
  // The page number is looked up while the vault is still unencrypted and is used for the same
  // page in the encrypted image.
  std::map<std::string, uint32_t> headers;
  Read(&headers);
  uint32_t victim = headers.at("docs/inner/deep");
  ASSERT_EQ(vault_.EncryptPages(kXtsAes256, reinterpret_cast<const char*>(kPassword)), kVaultOk);
  ASSERT_EQ(vault_.Close(), kVaultOk);
  Image encrypted = vault_.storage().DurableBytes();
  // The pattern goes over the encrypted bytes, so what the repair sees after decrypting the page
  // is not the pattern itself.
  Garble(encrypted.data() + size_t{victim} * kPage);
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct Refused {
    const char* name;
    const uint8_t* password;
    uint32_t length;
  };
  // The empty password is a valid pointer with length 0, unlike no password, which is a null
  // pointer. The prefix is 14 - 2 = 12 of the 13 characters, so it shows that the whole length
  // counts.
  for (Refused refused :
       {Refused{"no password", nullptr, 0}, Refused{"empty password", kPassword, 0},
        Refused{"wrong password", kWrongPassword, sizeof(kWrongPassword) - 1},
        Refused{"password prefix", kPassword, sizeof(kPassword) - 2}}) {
    Image image = encrypted;
    EXPECT_EQ(Repair(&image, refused.password, refused.length), kVaultInvalidPassword)
        << refused.name;
    EXPECT_TRUE(image == encrypted) << refused.name << ": a refused repair wrote to the vault";
    Image file;
    // The same refusal is checked on a host file, which is written anew from the encrypted image
    // for each case.
    EXPECT_EQ(RepairHostFile(dir, encrypted, refused.password, refused.length, &file),
              kVaultInvalidPassword)
        << refused.name;
    EXPECT_TRUE(file == encrypted) << refused.name << ": a refused repair changed the file";
  }
  Image file;
  ASSERT_EQ(RepairHostFile(dir, encrypted, kPassword, sizeof(kPassword) - 1, &file), kVaultOk);
  EXPECT_TRUE(FreeInImage(file, victim));
  Image image = encrypted;
  ASSERT_EQ(Repair(&image, kPassword, sizeof(kPassword) - 1), kVaultOk);
  // Both repairs began with the same bytes, so apart from the write time the storage beneath must
  // make no difference.
  EXPECT_TRUE(WithoutWriteTime(image) == WithoutWriteTime(file))
      << "the host file and the crash storage were repaired otherwise";
  ASSERT_EQ(vault_.Mount(image, vault_.root_page()), kVaultOk);
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
  Snapshot after = Read();
  Snapshot expected = before_;
  expected.erase("docs/inner/deep");
  // The whole maps are compared: exactly the damaged file is gone, its directory stays, and no new
  // path has appeared.
  EXPECT_EQ(after, expected);
}

// Part 0 of a set of part files, and the bytes of the whole set.
class PartFiles {
 public:
  // A part holds 24 * 512 = 12288 bytes, small enough for 60 files to reach a third part.
  static constexpr uint32_t kPartPages = 24;
  std::string First() const { return dir_.File("vault"); }
  // Part 0 has the bare name and later parts add their index: vault, vault1, vault2.
  std::string Part(int index) const {
    return index == 0 ? First() : First() + std::to_string(index);
  }
  Image Bytes() const {
    Image bytes;
    // Joins the parts in order until one is missing or empty. Page n of the vault then lies at n *
    // kPage in the result, as the image helpers expect.
    for (int part = 0;; ++part) {
      Image more = FileBytes(Part(part));
      if (more.empty()) return bytes;
      bytes.insert(bytes.end(), more.begin(), more.end());
    }
  }
  // Page 50 is in part 50 / 24 = 2, at page 50 % 24 = 2, which is byte 1024 of vault2. Opening for
  // both reading and writing keeps the rest of the part; opening for writing alone would empty it.
  void Garble(uint32_t page) const {
    std::fstream file(Part(static_cast<int>(page / kPartPages)),
                      std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(std::streamoff{page % kPartPages} * kPage);
    std::string pattern(kPage, '\x5A');
    file.write(pattern.data(), kPage);
  }
  void Install(VaultContext* context) const {
    ASSERT_EQ(StorageUsePartFiles(context, kPartPages * kPage, 1, nullptr, nullptr), kVaultOk);
    ASSERT_EQ(VaultSetPath(context, Utf16(First()).c_str(), 1), kVaultOk);
  }

 private:
  ScratchDir dir_;
};

// A vault over part files is repaired through the path of its first
// part, which the header turns into the set; on other storage such a
// header is refused with -1 before anything is written.
TEST(RepairPartFilesTest, SetIsRepairedThroughItsFirstPartAndRefusedElsewhere) {
  PartFiles parts;
  ObjectVault vault(kPage, 1);
  // Set before Format, so that the vault is created as part files from the start.
  vault.SetConfigure([&](VaultContext* context) { parts.Install(context); });
  ASSERT_EQ(vault.Format(), kVaultOk);
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) names.push_back("p" + std::to_string(i));
  ASSERT_EQ(BuildTree(vault, names), kVaultOk);
  uint32_t victim = 0;
  for (const std::string& name : names) {
    uint32_t header = 0;
    ASSERT_EQ(vault.Run(
                  [&](Transaction* transaction) {
                    ObjectNode* node = OpenPath(vault, transaction, name);
                    if (node == nullptr) return kVaultFileNotFound;
                    header = node->Key();
                    ObjectRelease(node, 0, nullptr);
                    return kVaultOk;
                  },
                  false),
              kVaultOk);
    // Pages from 48 on lie in part 2 or later. The highest header page is chosen, so the repair
    // has to find and write a part other than the first.
    if (header >= 2 * PartFiles::kPartPages) victim = std::max(victim, header);
  }
  ASSERT_NE(victim, 0u) << "no file in a later part";
  ASSERT_EQ(vault.Close(), kVaultOk);
  ASSERT_NE(FileBytes(parts.Part(2)).size(), 0u);
  parts.Garble(victim);
  Image damaged = parts.Bytes();
  // The victim is still marked as used after the damage, so when it is free later the repair has
  // freed it.
  ASSERT_FALSE(FreeInImage(damaged, victim));
  {
    // The first part alone has the header of a set but not the other parts. CrashStorage cannot
    // supply them, and the repair must say so without writing.
    Image first = FileBytes(parts.First());
    CrashStorage storage(first);
    EXPECT_EQ(RepairOn(storage), kVaultInvalidFile);
    EXPECT_TRUE(storage.Bytes() == first) << "a refused repair wrote to the vault";
  }
  ASSERT_EQ(RepairPath(parts.First()), kVaultOk);
  Image repaired = parts.Bytes();
  // The repair frees pages inside the set but neither shortens nor extends it.
  ASSERT_EQ(repaired.size(), damaged.size());
  EXPECT_TRUE(FreeInImage(repaired, victim));
  EXPECT_EQ(FreeInImage(repaired), HeaderField(repaired, kPage, kHeaderFreePages));
  ASSERT_EQ(RepairPath(parts.First()), kVaultOk);
  EXPECT_TRUE(WithoutWriteTime(parts.Bytes()) == WithoutWriteTime(repaired))
      << "a second repair changed the vault";
}

// Two entries of one index node name the same object: the first keeps
// it, the second goes, and the object the second named before is freed.
TEST_F(RepairTest, PageClaimedTwiceStaysWithItsFirstReferrer) {
  std::map<std::string, uint32_t> headers;
  Read(&headers);
  // Turns the map around, so that the page number in an index entry leads to the path of its
  // object.
  std::map<uint32_t, std::string> path_of;
  for (const auto& [path, header] : headers) path_of[header] = path;
  uint32_t node = 0;
  for (const auto& [page, facts] : Pages()) {
    // Level 0 is the lowest level of an index. Two entries are needed, one to keep and one to
    // overwrite; the test on node keeps the first match.
    if (facts.type == kBTreePageType && LoadLe16AtPage(page, kBTreeNodeLevelOffset) == 0 &&
        LoadLe16AtPage(page, kBTreeNodeCountOffset) >= 2 && node == 0) {
      node = page;
    }
  }
  ASSERT_NE(node, 0u);
  uint32_t entries = EntriesOffset(node);
  uint16_t entry_size = LoadLe16AtPage(node, kBTreeNodeEntrySizeOffset);
  // An entry begins with the page number of the object it names. The two read here are neighbours
  // in the node.
  uint32_t kept = LoadLe32AtPage(node, entries);
  uint32_t lost = LoadLe32AtPage(node, entries + entry_size);
  ASSERT_EQ(path_of.count(kept) + path_of.count(lost), 2u);
  // The pages are gathered before the damage, since afterwards no entry leads to them.
  std::set<uint32_t> lost_pages = Reach(lost);
  // The node itself stays in use, so it is not expected to be free. Both paths are left out of the
  // general comparison and checked below.
  ASSERT_NO_FATAL_FAILURE(DamageAndRepair(
      node, [&](uint8_t* page) { StoreLe32(page + entries + entry_size, kept); },
      {path_of[lost], path_of[kept]}, false));
  Snapshot after = Read();
  EXPECT_EQ(after.count(path_of[kept]), 1u);
  EXPECT_EQ(after.count(path_of[lost]), 0u);
  for (uint32_t page : lost_pages) EXPECT_TRUE(FreeInImage(repaired_, page)) << "page " << page;
}

// A damaged page of each kind: overwritten with a pattern, so that its
// type, owner and content are all wrong.
struct DamageCase {
  // One kind of page to damage. pick chooses it from the fixture's pages and returns 0 when there
  // is none.
  const char* name;
  const char* also_below;  // a path whose entry, not its object, names the page
  uint32_t (*pick)(const std::map<uint32_t, PageFacts>& pages,
                   const std::map<std::string, uint32_t>& headers);
};

// Finds the lowest page of the given type. parent_type -1 accepts any parent; otherwise the
// parent's type must match. A parent that is not among the pages counts as -2, which matches no
// type.
uint32_t FirstPage(const std::map<uint32_t, PageFacts>& pages, uint8_t type, int parent_type = -1) {
  for (const auto& [page, facts] : pages) {
    if (facts.type != type) continue;
    auto parent = pages.find(facts.parent);
    int found_parent_type = parent == pages.end() ? -2 : parent->second.type;
    if (parent_type == -1 || parent_type == found_parent_type) return page;
  }
  return 0;
}

const DamageCase kDamageCases[] = {
    {"ObjectHeaderPage", nullptr,
     [](const auto&, const auto& headers) { return headers.at("docs/inner/deep"); }},
    {"LaterRecordPage", nullptr,
     [](const auto& pages, const auto& headers) {
       for (const auto& [page, facts] : pages)
         if (facts.type == kPageTypeRecordChain && facts.parent == headers.at("docs/inner/deep"))
           return page;
       // The suffix matters: both returns of the lambda must give the same unsigned type for it to
       // compile.
       return 0u;
     }},
    {"LongNameChainPage", kLongName,
     [](const auto& pages, const auto&) { return FirstPage(pages, 4); }},
    {"InnerBTreeNode", nullptr,
     [](const auto& pages, const auto&) { return FirstPage(pages, kBTreePageType, 3); }},
    {"BlockMapRootIndex", nullptr,
     [](const auto& pages, const auto&) { return FirstPage(pages, kPageTypeBlockMapIndex); }},
    {"BlockMapLeafBelowIndex", nullptr,
     [](const auto& pages, const auto&) {
       // Only the 150 blocks of f102 need an index, so this is one of its leaves.
       return FirstPage(pages, kPageTypeBlockMapLeaf, kPageTypeBlockMapIndex);
     }},
    {"BlockMapRootLeaf", nullptr,
     [](const auto& pages, const auto&) {
       // Here the leaf is the root of the map: its parent is a record page, as in a file of 5
       // blocks.
       return FirstPage(pages, kPageTypeBlockMapLeaf, kPageTypeRecordChain);
     }},
    {"DataPageBelowLeaf", nullptr,
     [](const auto& pages, const auto&) {
       return FirstPage(pages, kPageTypeDataBlock, kPageTypeBlockMapLeaf);
     }},
    {"SingleDataPage", nullptr,
     [](const auto& pages, const auto&) {
       // A file of one block has no map page at all, so the data page's parent is the record page.
       // This is the case of docs/one.
       return FirstPage(pages, kPageTypeDataBlock, kPageTypeRecordChain);
     }},
};

// Uses the fixture above, so each kind of damage starts with a newly built vault.
class DamageTest : public RepairTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, DamagedPageIsDroppedAndTheRestReadsAsBefore) {
  std::map<std::string, uint32_t> headers;
  Read(&headers);
  uint32_t victim = GetParam().pick(Pages(), headers);
  ASSERT_NE(victim, 0u) << "no such page in the fixture";
  std::set<std::string> below = Below(victim);
  // The page of a long name hangs from the directory's entry and not from the object, so Below
  // cannot find the path by walking from the object's header.
  if (GetParam().also_below != nullptr) below.insert(GetParam().also_below);
  ASSERT_FALSE(below.empty());
  // Keeps the test meaningful: with the 45 paths that SetUp builds, at most 21 may be excluded, so
  // more than half are still compared.
  ASSERT_LT(below.size(), before_.size() / 2);
  ASSERT_NO_FATAL_FAILURE(DamageAndRepair(victim, Garble, below));
}

// The names serve as test name suffixes, for which GoogleTest wants letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Kinds, DamageTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Crash images of a run of commits whose torn write fell on an allocation
// bitmap page: after a repair, which trusts no bitmap, each opens with
// every acknowledged file there. VAULT_TEST_ITERATIONS sets how many such
// images of each cut are repaired.
TEST(RepairCrashTest, TornBitmapPageImagesOpenAfterRepairWithEveryAcknowledgedFile) {
  constexpr uint32_t kCrashPage = 4096;
  ModelRun run = ModelRunFromEnvironment(4);  // repaired images per cut at most
  ObjectVault vault(kCrashPage, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  uint32_t root_page = vault.root_page();
  const int kFiles = 12;
  // Entry i is the number of storage operations done when i files were acknowledged. The first
  // entry is taken after Format, so no cut falls into the formatting.
  std::vector<size_t> acked_at = {vault.storage().OperationCount()};
  for (int i = 0; i < kFiles; ++i) {
    std::string path = "n" + std::to_string(i);
    ASSERT_EQ(BuildTree(vault, {path}), kVaultOk);
    ASSERT_EQ(vault.Run([&](Transaction* transaction) -> int {
      ObjectNode* file = OpenPath(vault, transaction, path);
      int result = kVaultOk;
      {
        ObjectLockGuard guard(file);
        result = WriteBlocks(transaction, file, path, 3 + i, kCrashPage);
      }
      ObjectRelease(file, 0, nullptr);
      return result;
    }),
              kVaultOk);
    // Counted after both the creation and the data have been committed, so a file is expected only
    // once all its work was acknowledged.
    acked_at.push_back(vault.storage().OperationCount());
  }
  std::vector<CrashStorage::Record> records = vault.storage().Records();
  size_t torn = 0;
  size_t failures = 0;
  // Stops after three failures, as each image that fails prints a message of its own.
  for (size_t cut = acked_at.front(); cut <= acked_at.back() && failures < 3; ++cut) {
    size_t acked = AcknowledgedAt(acked_at, cut);
    uint64_t repaired_here = 0;
    vault.storage().ForEachCrashImageAt(cut, [&](const CrashImage& image) {
      // Images whose torn write is not a bitmap page are skipped and do not use up the limit for
      // this cut.
      if (repaired_here >= run.iterations || !TornWriteIsBitmapPage(image, records)) return;
      ++repaired_here;
      ++torn;
      Image bytes = image.bytes;
      int repaired = Repair(&bytes);
      ObjectVault reopened(kCrashPage, 1);
      // When the repair failed, its error also stands for the open, so the message shows it and
      // the vault is not mounted.
      int opened = repaired == kVaultOk ? reopened.Mount(bytes, root_page) : repaired;
      std::map<std::string, uint32_t> tree;
      if (opened == kVaultOk) tree = ListTree(reopened);
      walker::Problems problems = opened == kVaultOk ? reopened.Walk() : walker::Problems{};
      size_t missing = 0;
      // The first acked files must be present: with 5 acknowledged these are n0 to n4. When the
      // vault did not open the tree is empty, and all of them count as missing.
      for (size_t i = 0; i < acked; ++i) missing += tree.count("n" + std::to_string(i)) == 0;
      if (repaired == kVaultOk && opened == kVaultOk && missing == 0 && problems.empty()) return;
      ++failures;
      ADD_FAILURE() << "cut " << cut << " (" << acked << " acknowledged), " << image.description
                    << ": repair " << repaired << ", open " << opened << ", " << missing
                    << " acknowledged files missing, " << problems.size() << " walker problems";
    });
  }
  std::cout << "Torn bitmap pages: " << torn << " images repaired over "
            << acked_at.back() - acked_at.front() + 1 << " cuts, " << failures << " failed"
            << std::endl;
  // Without a single torn bitmap page the loop would pass without having repaired anything.
  EXPECT_GT(torn, 0u);
}

}  // namespace
}  // namespace corvenna
