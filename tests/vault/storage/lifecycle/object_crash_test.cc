// Crash matrix on real operations: a vault on CrashStorage is formatted,
// filled with directories and files, renamed, tree-deleted, grown past a
// bitmap group and compacted; every crash image of every operation must
// mount to the tree before or after that operation, with every page the
// walker reaches in use and none leaked. The encrypted variant opens each
// image without its password first (the recovery waits and nothing is
// written), then with a wrong one, then with the right one.
//
// CI-sized by default; VAULT_TEST_SEED replays a run, VAULT_TEST_ITERATIONS
// sets the images checked per cut and CORVENNA_OBJECT_CRASH_CUTS the cuts
// per operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/model_seed.h"
#include "tests/vault/storage/lifecycle/lifecycle_fixture.h"
#include "tests/vault/support/structure_walker.h"
#include "tests/vault/support/torn_pages.h"
#include "vault/objects/btree_pages.h"
#include "vault/objects/object_delete.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/compaction.h"
#include "vault/storage/page_header.h"
#include "vault/storage/password_hash.h"
#include "vault/storage/vault_password.h"

namespace corvenna {
namespace {

using namespace lifecycle_test;
using Op = CrashStorage::Op;
using Tree = std::set<std::string>;  // paths; a directory's ends in '/'

// The array ends in the literal's zero byte, so every use passes sizeof minus 1 as the length. The
// same holds for kWrongPassword.
constexpr uint8_t kPassword[] = "correct horse";
constexpr uint8_t kWrongPassword[] = "battery staple";
// Encrypt writes this number into the header as the mode, and OnlyTheRightPasswordReadiesTheKeys
// expects VaultCheckPassword to report it back.
constexpr EncryptionMode kXtsAes256 = 2;

// Narrows one character at a time, which keeps a name intact only while it is plain ASCII. All
// names the steps create are.
std::string Ascii(const std::u16string& text) {
  return std::string(text.begin(), text.end());
}
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// The set is sorted, so equal trees print alike: the first step's result reads "{ alpha/ beta }"
// and an empty tree "{ }".
std::string Describe(const Tree& tree) {
  std::string out = "{";
  for (const std::string& path : tree) out += " " + path;
  return out + " }";
}

// --- Reading a mounted vault back -----------------------------------------

struct Collected {
  // Tells Collect how many bytes to copy per entry; it must be set before the enumeration starts.
  uint16_t entry_size;
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> entries;  // entry, node page
};

// Copies the entry instead of keeping the pointer, so ListBelow can look up objects and recurse
// after the enumeration has ended. The node page is kept because DirReadEntryName needs it later.
int Collect(void* context, uint32_t node_page, const uint8_t* entry, uint32_t, uint8_t*) {
  auto* collected = static_cast<Collected*>(context);
  collected->entries.push_back({{entry, entry + collected->entry_size}, node_page});
  return kVaultOk;
}

// Every path below dir, read through the index and the registry.
int ListBelow(VaultContext* context, Transaction* transaction, ObjectNode* dir,
              const std::string& prefix, Tree* tree) {
  uint32_t root = 0;
  uint32_t record_page = 0;
  int result = DirIndexRoot(dir, transaction, &root, &record_page);
  // A root of 0 with a good result is a directory without an index: it adds no paths and counts as
  // success.
  if (result != kVaultOk || root == 0) return result;
  const DirIndexDescriptor& index = context->name_index;
  Collected collected{index.tree.entry_size, {}};
  result = BtreeEnumerate(&index.tree, transaction, root, record_page, Collect, &collected);
  for (const auto& [entry, node_page] : collected.entries) {
    // Also catches a failed enumeration, since result still holds its value when the loop starts.
    // After that, the first entry that fails ends the listing.
    if (result != kVaultOk) break;
    std::u16string name;
    result = DirReadEntryName(transaction, &index, entry.data(), node_page, &name);
    ObjectNode* child = nullptr;
    if (result == kVaultOk) {
      // The entry's first four bytes are the key the registry finds the child by.
      result = ObjectRegistryGetObject(&context->registry, dir, Load32(entry.data()), &child);
    }
    bool directory = false;
    if (result == kVaultOk)
      result = ObjectHasAttribute(child, transaction, kAttrDirectory, &directory);
    std::string path = prefix + Ascii(name) + (directory ? "/" : "");
    // The path goes in even when a lookup above failed, so the tree means something only when the
    // returned result is kVaultOk. Verdict therefore looks at read_result before it compares
    // trees.
    tree->insert(path);
    if (result == kVaultOk && directory)
      result = ListBelow(context, transaction, child, path, tree);
    // The child is held through the recursion into it and released on failure as well, so a
    // listing that stops early leaves no reference behind.
    if (child != nullptr) ObjectRelease(child, 0, nullptr);
  }
  return result;
}

int ReadTree(VaultContext* context, Tree* tree) {
  // Callers may reuse a tree, as OnlyTheRightPasswordReadiesTheKeys does after a refused read, so
  // paths from an earlier call must not survive.
  tree->clear();
  Transaction* transaction = nullptr;
  int result = TxnBegin(&context->transactions, &transaction, 1);
  if (result != kVaultOk) return result;
  result = ListBelow(context, transaction, context->root_directory, "", tree);
  // Reading changes nothing, so the transaction is rolled back whether or not the listing
  // succeeded.
  TxnRollback(transaction);
  return result;
}

// What the walker asks of a vault, answered by the mounted context.
struct VaultView {
  VaultContext* context;
  PageAllocator* allocator() { return &context->page_allocator; }
  uint32_t PageCount() { return allocator()->total_pages; }
  bool IsDataPage(uint32_t page) {
    // Leaves out everything up to and including the first bitmap page, then the later bitmap
    // pages, which lie in between data pages once the vault has more than one group.
    return page > allocator()->first_bitmap_page && page < PageCount() &&
           !PageAllocatorIsBitmapPage(allocator(), page);
  }
  std::pair<uint8_t, uint8_t> Bits(uint32_t page) {
    uint8_t committed = 0;
    uint8_t pending = 0;
    PageAllocatorGetBits(allocator(), page, &committed, &pending);
    return {committed, pending};
  }
  // In use with no change pending. A page with its pending bit set is neither Committed nor Free,
  // so an unfinished allocation cannot pass for either.
  bool Committed(uint32_t page) { return Bits(page) == std::pair<uint8_t, uint8_t>{1, 0}; }
  bool Free(uint32_t page) { return Bits(page) == std::pair<uint8_t, uint8_t>{0, 0}; }
};

walker::Problems Walk(VaultContext* context) {
  // The walker reads pages through the transaction manager, so it sees the mounted vault's
  // contents and not the raw stored bytes. The decoders have to be set before Walk, which follows
  // page references by them.
  walker::StructureWalker structure(context->page_size, walker::ReaderOf(&context->transactions));
  walker::SetRecordDecoders(&structure);
  structure.SetDecoder(kBTreePageType, walker::DecodeBTreeNode);
  // The walk starts at the root directory's record chain alone, so a page that is in use but
  // cannot be reached from there shows up in the comparison below.
  walker::Problems problems =
      structure.Walk({{context->root_directory->Key(), kPageTypeRecordChain, 0}});
  VaultView view{context};
  for (std::string& problem : walker::CompareWithVault(structure, view))
    problems.push_back(problem);
  return problems;
}

// --- Operations -----------------------------------------------------------

// The directory a path names, held; null when missing.
ObjectNode* OpenDirectory(VaultContext* context, Transaction* transaction,
                          const std::string& path) {
  ObjectNode* at = context->root_directory;
  // The root gets a reference of its own so that the caller can release whatever comes back,
  // whether it is the root or a child.
  ObjectAddRef(at);
  if (path.empty()) return at;
  std::u16string name = Wide(path);
  ObjectNode* child = nullptr;
  ObjectLock(at);
  // The path is looked up as one name directly under the root and is not split at slashes, so
  // "alpha" works here while "alpha/x" would be taken as a single name.
  int result = DirLookupObject(at, transaction, name.data(), static_cast<uint32_t>(name.size()),
                               kDirLookupExactFirst, kVaultPathNotFound, &child, nullptr);
  ObjectUnlock(at);
  ObjectRelease(at, 0, nullptr);
  // The child stays valid after its parent is released because the lookup handed it out with its
  // own reference, which the caller now has to release.
  return result == kVaultOk ? child : nullptr;
}

// Runs step on the named directory (locked) in one user transaction.
int InDirectory(VaultContext* context, const std::string& dir_path,
                const std::function<int(Transaction*, ObjectNode*)>& step) {
  Transaction* transaction = nullptr;
  int result = VaultBeginTransaction(context, &transaction);
  if (result != kVaultOk) return result;
  ObjectNode* dir = OpenDirectory(context, transaction, dir_path);
  if (dir == nullptr) {
    // The transaction is already open at this point, so a missing directory only sets the result
    // and still goes through TxnFinish.
    result = kVaultPathNotFound;
  } else {
    ObjectLock(dir);
    result = step(transaction, dir);
    // Lock and reference are both given up before the transaction finishes, the order
    // CreateRootEntry in the fixture also keeps for its objects.
    ObjectUnlock(dir);
    ObjectRelease(dir, 0, nullptr);
  }
  // The result goes in by pointer, so a commit that fails replaces the step's success and the
  // caller sees it.
  TxnFinish(transaction, &result);
  return result;
}

int Create(Transaction* transaction, ObjectNode* dir, const std::string& name, bool directory) {
  std::u16string wide = Wide(name);
  ObjectNode* node = nullptr;
  bool created = false;
  int result =
      DirCreateEntry(dir, transaction, wide.data(), static_cast<uint32_t>(wide.size()),
                     directory ? kAttrDirectory : kAttrFile, 0x1FF, 0, 0, 0, &node, &created);
  // Only the name and the object in the vault matter to the steps, so the node is dropped inside
  // the transaction. It can be null after a failed create.
  if (node != nullptr) ObjectRelease(node, 0, nullptr);
  return result;
}

// Removing the name and deleting what it led to happen in the caller's single transaction. Split
// in two, a crash between them could leave the objects allocated but unreachable, which the walker
// would report as leaked pages.
int DeleteTree(Transaction* transaction, ObjectNode* dir, const std::string& name) {
  std::u16string wide = Wide(name);
  ObjectNode* removed = nullptr;
  int result = DirRemoveEntry(dir, transaction, wide.data(), static_cast<uint32_t>(wide.size()), 0,
                              &removed, nullptr, nullptr, 0);
  if (result == kVaultOk) {
    ObjectLock(removed);
    result = ObjectDeleteTree(removed, transaction, 1, 1);
    ObjectUnlock(removed);
  }
  // The reference from DirRemoveEntry is released here whether the tree deletion worked or not.
  if (removed != nullptr) ObjectRelease(removed, 0, nullptr);
  return result;
}

// The two counts are required outputs that no step looks at; a compaction is judged by its result,
// the unchanged tree and the walk.
int Compact(VaultContext* context) {
  uint32_t moved = 0;
  uint32_t left = 0;
  return TxnManagerCompactOnRequest(&context->transactions, kCompactRecountFirst, &moved, &left,
                                    nullptr, nullptr);
}

struct Step {
  // The name is used for more than messages: CheckPlainMatrix and the growth test both compare
  // against it.
  std::string name;
  // run changes the vault and apply makes the same change to the model. RunSteps compares the two
  // after every step, so an edit to one needs the matching edit to the other.
  std::function<int(VaultContext*)> run;
  std::function<void(Tree*)> apply;  // the model's change
};

// Files enough to take a 512-byte-page vault past its first bitmap group.
constexpr int kGrowthFiles = 1700;

// The order matters: the rename needs beta and the tree deletion needs alpha from earlier steps.
// The growth goes in before the deletion so that the deletion and the compaction work on the grown
// vault, and the growth test counts on these three being last.
std::vector<Step> Steps(bool with_growth) {
  std::vector<Step> steps = {
      {"create alpha/ and beta",
       [](VaultContext* c) {
         // Both entries are created in one transaction, so an image must show both or neither. One
         // that lists only alpha/ matches neither the tree before nor the one after and fails.
         return InDirectory(c, "", [](Transaction* t, ObjectNode* root) {
           int result = Create(t, root, "alpha", true);
           if (result == kVaultOk) result = Create(t, root, "beta", false);
           return result;
         });
       },
       [](Tree* tree) {
         tree->insert({"alpha/", "beta"});
       }},
      {"create alpha/x/ and alpha/y",
       [](VaultContext* c) {
         return InDirectory(c, "alpha", [](Transaction* t, ObjectNode* alpha) {
           int result = Create(t, alpha, "x", true);
           if (result == kVaultOk) result = Create(t, alpha, "y", false);
           return result;
         });
       },
       [](Tree* tree) {
         tree->insert({"alpha/x/", "alpha/y"});
       }},
      {"rename beta to a long name",
       [](VaultContext* c) {
         return InDirectory(c, "", [](Transaction* t, ObjectNode* root) {
           std::u16string to = Wide(std::string(150, 'd'));
           // Lengths are counted in characters without a terminator, hence 4 for beta. An image
           // holding both names, or neither, fails the check.
           return DirRenameEntry(root, t, u"beta", 4, to.data(), static_cast<uint32_t>(to.size()));
         });
       },
       [](Tree* tree) {
         tree->erase("beta");
         tree->insert(std::string(150, 'd'));
       }},
  };
  if (with_growth) {
    steps.push_back({"grow past a bitmap group",
                     [](VaultContext* c) {
                       return InDirectory(c, "", [](Transaction* t, ObjectNode* root) {
                         int result = kVaultOk;
                         // All 1700 files belong to one transaction, so every crash image has to
                         // show none of them or all of them. The first failed create ends the loop
                         // and becomes the step's result.
                         for (int i = 0; i < kGrowthFiles && result == kVaultOk; ++i) {
                           result = Create(t, root, "g" + std::to_string(i), false);
                         }
                         return result;
                       });
                     },
                     [](Tree* tree) {
                       for (int i = 0; i < kGrowthFiles; ++i) tree->insert("g" + std::to_string(i));
                     }});
  }
  steps.push_back({"delete the tree alpha/",
                   [](VaultContext* c) {
                     return InDirectory(c, "", [](Transaction* t, ObjectNode* root) {
                       return DeleteTree(t, root, "alpha");
                     });
                   },
                   [](Tree* tree) {
                     for (auto it = tree->begin(); it != tree->end();) {
                       // rfind with position 0 tests for a prefix: "alpha/", "alpha/x/" and
                       // "alpha/y" go, while "beta" would stay. erase returns the next iterator,
                       // so the loop header does not advance by itself.
                       it = it->rfind("alpha/", 0) == 0 ? tree->erase(it) : std::next(it);
                     }
                   }});
  // Compaction moves pages but no names, so its before and after trees are equal and every image
  // has exactly one acceptable listing.
  steps.push_back({"compact", Compact, [](Tree*) {}});
  return steps;
}

// --- The recorded run -------------------------------------------------------

struct Recorded {
  std::string name;
  // Both ends are included when cuts are chosen. Counts run on across steps, so a step begins at
  // the count where the one before it ended.
  size_t first_cut;  // operation count before the step
  size_t last_cut;   // after it
  Tree before;
  Tree after;
};

struct RecordedRun {
  // Owned by the run, not by the recording function, because the images are made from it long
  // after the recording context is gone.
  std::unique_ptr<CrashStorage> storage;
  std::vector<Recorded> steps;
};

// An encrypted copy of a closed vault: the header's mode and check value,
// the keys, and every page that holds structure written again with them.
std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& image) {
  CrashStorage storage(image);
  ContextPtr context = NewContext();
  storage.Install(context.get());
  EXPECT_EQ(VaultOpen(context.get(), 0), kVaultOk);
  VaultView view{context.get()};
  std::vector<PageDescriptor*> pages;
  for (uint32_t page = 0; page < view.PageCount(); ++page) {
    if (!view.IsDataPage(page) || !view.Committed(page)) continue;
    PageDescriptor* descriptor = nullptr;
    // Every page is read before the keys are set up, while the stored bytes are still plain. With
    // the keys ready, a read would treat the same bytes as encrypted.
    EXPECT_EQ(PageCacheGetPage(&context->page_cache, &descriptor, page, 1, 1), kVaultOk);
    pages.push_back(descriptor);
  }
  uint32_t volume = VaultHeaderField(context.get(), kHeaderVolumeId);
  {
    VaultHeaderLock lock(context.get());
    // Mode and check value change together under the header lock, so the header never names a mode
    // without the check value that belongs to it.
    context->header[kHeaderEncryptionMode] = kXtsAes256;
    EXPECT_EQ(CryptoHashPassword(&context->crypto, kXtsAes256, kPassword, sizeof(kPassword) - 1,
                                 volume, context->header + kHeaderPasswordCheck, 0),
              kVaultOk);
  }
  EXPECT_EQ(CryptoSetupKeys(&context->crypto, &context->keys, kXtsAes256, kPassword,
                            sizeof(kPassword) - 1, volume, 0, 0),
            kVaultOk);
  for (PageDescriptor* page : pages) {
    // The contents have not changed; marking the pages dirty makes the close write them again,
    // this time with the keys.
    EXPECT_EQ(PageCacheMarkDirty(&context->page_cache, page, 1, 1, 1, 1), kVaultOk);
  }
  EXPECT_EQ(VaultClose(context.get()), kVaultOk);
  return storage.Bytes();
}

void RunSteps(VaultContext* context, CrashStorage* storage, const std::vector<Step>& steps,
              Tree* tree, std::vector<Recorded>* recorded) {
  for (const Step& step : steps) {
    // The operation count and the tree are taken before the step runs. The 0 and the empty tree
    // are filled in once it has finished.
    Recorded r{step.name, storage->OperationCount(), 0, *tree, {}};
    ASSERT_EQ(step.run(context), kVaultOk) << step.name;
    step.apply(tree);
    r.last_cut = storage->OperationCount();
    r.after = *tree;
    Tree read;
    ASSERT_EQ(ReadTree(context, &read), kVaultOk);
    // Checks the live vault against the model before any image is looked at, so a mistake in a
    // step's apply shows here and not as a crash failure.
    ASSERT_EQ(read, *tree) << step.name;
    recorded->push_back(r);
  }
}

// Formats (recorded as a step) and runs the steps. The close that follows
// adds operations after the last cut, which no image looks at.
void RecordPlainRun(uint32_t page_size, bool with_growth, RecordedRun* run) {
  run->storage = std::make_unique<CrashStorage>();
  ContextPtr context = NewContext();
  run->storage->Install(context.get());
  ASSERT_EQ(VaultFormat(context.get(), 1, page_size, nullptr, 0, 1), kVaultOk);
  // The format starts at operation 0 and has an empty tree on both sides. It is the one step whose
  // images may refuse to open.
  run->steps.push_back({"format", 0, run->storage->OperationCount(), {}, {}});
  Tree tree;
  RunSteps(context.get(), run->storage.get(), Steps(with_growth), &tree, &run->steps);
}

void RecordEncryptedRun(RecordedRun* run) {
  std::vector<uint8_t> formatted;
  {
    CrashStorage storage;
    ContextPtr context = NewContext();
    storage.Install(context.get());
    ASSERT_EQ(VaultFormat(context.get(), 1, 4096, nullptr, 0, 1), kVaultOk);
    ASSERT_EQ(VaultClose(context.get()), kVaultOk);
    // Formatting and encrypting happen on a storage that is then thrown away. The recorded run
    // starts from the finished bytes, so each of its images already holds an encrypted vault and
    // must open.
    formatted = Encrypt(storage.Bytes());
  }
  run->storage = std::make_unique<CrashStorage>(formatted);
  ContextPtr context = NewContext();
  run->storage->Install(context.get());
  ASSERT_EQ(VaultOpen(context.get(), 0), kVaultOk);
  ASSERT_EQ(VaultSetPassword(context.get(), kPassword, sizeof(kPassword) - 1), kVaultOk);
  Tree tree;
  RunSteps(context.get(), run->storage.get(), Steps(false), &tree, &run->steps);
}

// --- Checking the images ------------------------------------------------------

struct MatrixSize {
  uint64_t images_per_cut;
  uint64_t cuts_per_step;
  uint64_t seed;
};

MatrixSize SizeFromEnvironment(uint64_t images, uint64_t cuts) {
  ModelRun run = ModelRunFromEnvironment(images);
  const char* text = std::getenv("CORVENNA_OBJECT_CRASH_CUTS");
  // Base 0 lets the variable be decimal or hexadecimal: "12" gives 12 and "0x10" gives 16. The
  // value is printed so that a failing run can be repeated with it.
  uint64_t chosen_cuts = text != nullptr ? std::strtoull(text, nullptr, 0) : cuts;
  std::cout << "CORVENNA_OBJECT_CRASH_CUTS=" << chosen_cuts << std::endl;
  return {run.iterations, chosen_cuts, run.seed};
}

std::vector<size_t> CutsOf(const Recorded& step, uint64_t most) {
  std::vector<size_t> cuts;
  size_t span = step.last_cut - step.first_cut;
  // A short step gets all its cuts: from 10 to 14 with at most 12 the span is 4, and the five cuts
  // 10 to 14 are all taken.
  if (span + 1 <= most) {
    for (size_t cut = step.first_cut; cut <= step.last_cut; ++cut) cuts.push_back(cut);
    return cuts;
  }
  // Spreads the cuts evenly and hits both ends. From 100 to 150 with 6 cuts this gives 100, 110,
  // 120, 130, 140 and 150. Multiplying before dividing keeps rounding from piling up, so the last
  // cut is exactly last_cut.
  for (uint64_t i = 0; i < most; ++i) cuts.push_back(step.first_cut + span * i / (most - 1));
  return cuts;
}

// A fair sample of a cut's images, at most count of them.
std::vector<CrashImage> SampleImages(const CrashStorage& storage, size_t cut, uint64_t count,
                                     std::mt19937_64* random) {
  std::vector<CrashImage> kept;
  uint64_t seen = 0;
  storage.ForEachCrashImageAt(cut, [&](const CrashImage& image) {
    ++seen;
    if (kept.size() < count) {
      kept.push_back(image);
      return;
    }
    // Reservoir sampling, since the number of images is not known ahead. With a count of 2, the
    // third image draws a slot from 0 to 2 and is kept with a chance of two in three, which leaves
    // each of the three equally likely to remain.
    uint64_t slot = (*random)() % seen;
    if (slot < count) kept[slot] = image;
  });
  return kept;
}

struct Mounted {
  int open_result = 0;
  int read_result = 0;
  Tree tree;
  walker::Problems problems;
};

Mounted ReadBack(VaultContext* context) {
  Mounted mounted;
  mounted.read_result = ReadTree(context, &mounted.tree);
  // The walk is skipped when the tree cannot be read; the read error is then the whole verdict.
  if (mounted.read_result == kVaultOk) mounted.problems = Walk(context);
  return mounted;
}

// The vault an image mounts to, read, walked and closed cleanly.
Mounted MountPlain(const std::vector<uint8_t>& image) {
  CrashStorage storage(image);
  ContextPtr context = NewContext();
  storage.Install(context.get());
  Mounted mounted;
  mounted.open_result = VaultOpen(context.get(), 0);
  if (mounted.open_result != kVaultOk) return mounted;
  // Replaces the whole struct, including open_result, whose default of 0 stands for the open that
  // has just succeeded. Problems found later have to be added after this line.
  mounted = ReadBack(context.get());
  int closed = VaultClose(context.get());
  if (closed != kVaultOk) mounted.problems.push_back("close gave " + std::to_string(closed));
  return mounted;
}

// An empty string means the image passed. The order follows what each check depends on: the tree
// counts only after a good read, and the walker's problems only once the tree is one of the two
// allowed.
std::string Verdict(const Mounted& mounted, const Recorded& step, bool may_refuse) {
  if (mounted.open_result != kVaultOk) {
    return may_refuse ? "" : "open gave " + std::to_string(mounted.open_result);
  }
  if (mounted.read_result != kVaultOk) return "read gave " + std::to_string(mounted.read_result);
  if (mounted.tree != step.before && mounted.tree != step.after) {
    return "tree " + Describe(mounted.tree) + ", expected " + Describe(step.before) + " or " +
           Describe(step.after);
  }
  std::string problems;
  for (const std::string& problem : mounted.problems) problems += "\n  " + problem;
  return problems;
}

void CheckPlainMatrix(const RecordedRun& run, const MatrixSize& size) {
  // One generator serves all steps in turn, so a replay needs the same image and cut numbers as
  // well as the same seed; a different number of draws in one step shifts the samples of all later
  // ones.
  std::mt19937_64 random(size.seed);
  std::vector<CrashStorage::Record> records = run.storage->Records();
  size_t images = 0;
  size_t torn_bitmaps = 0;
  for (const Recorded& step : run.steps) {
    size_t step_images = 0;
    for (size_t cut : CutsOf(step, size.cuts_per_step)) {
      for (const CrashImage& image :
           SampleImages(*run.storage, cut, size.images_per_cut, &random)) {
        ++step_images;
        // Only counted for the summary, to show how often the samples reached a torn bitmap page;
        // it has no part in the verdict.
        torn_bitmaps += TornWriteIsBitmapPage(image, records);
        Mounted mounted = MountPlain(image.bytes);
        // Before the format's header landed there is no vault to open.
        std::string verdict = Verdict(mounted, step, step.name == "format");
        EXPECT_EQ(verdict, "") << step.name << ", cut " << cut << ", " << image.description;
      }
    }
    std::cout << "  " << step.name << ": " << step_images << " images" << std::endl;
    images += step_images;
  }
  std::cout << "object crash matrix: " << images << " images checked, " << torn_bitmaps
            << " with a torn bitmap page" << std::endl;
}

TEST(ObjectCrash, EveryImageOfEveryOperationMountsToTheTreeBeforeOrAfterIt) {
  MatrixSize size = SizeFromEnvironment(3, 12);
  RecordedRun run;
  RecordPlainRun(4096, false, &run);
  // A failed ASSERT in a helper returns from that helper alone, so the test has to stop here
  // itself or it would check a half-recorded run.
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  CheckPlainMatrix(run, size);
}

TEST(ObjectCrash, GrowthPastABitmapGroupAndTheCompactionAfterItSurviveEveryCut) {
  MatrixSize size = SizeFromEnvironment(2, 6);
  RecordedRun run;
  RecordPlainRun(512, true, &run);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  // Only the steps from the growth on: the rest is the other test's.
  std::vector<Recorded> tail(run.steps.end() - 3, run.steps.end());
  run.steps = tail;
  // Guards the count of three above: if Steps gains or loses a step at its end, this fails instead
  // of the wrong steps being checked.
  ASSERT_EQ(run.steps.front().name, "grow past a bitmap group");
  CheckPlainMatrix(run, size);
}

// --- The encrypted variant -----------------------------------------------------

bool WritesAnything(const CrashStorage& storage) {
  for (const CrashStorage::Record& record : storage.Records()) {
    // A flush is allowed, since it changes no bytes. Callers also compare the whole image, but
    // that alone would miss a write that puts back the same bytes.
    if (record.op == Op::kWrite || record.op == Op::kSetSize) return true;
  }
  return false;
}

// Without the password: the open succeeds with recovery waiting, every
// transaction gives -16, and neither it nor the close writes anything.
std::string OpenWithoutPassword(const std::vector<uint8_t>& image) {
  CrashStorage storage(image);
  ContextPtr context = NewContext();
  storage.Install(context.get());
  int result = VaultOpen(context.get(), 0);
  if (result != kVaultOk) return "open without password gave " + std::to_string(result);
  // Encrypted pages stay unread: the root is only named, not loaded.
  if (!context->recovery_deferred.load()) return "no recovery waiting";
  Transaction* transaction = nullptr;
  result = VaultBeginTransaction(context.get(), &transaction);
  if (result != kVaultInvalidPassword) {
    if (transaction != nullptr) TxnRollback(transaction);
    return "a transaction gave " + std::to_string(result);
  }
  uint32_t page = 0;
  // The helper opens its own transaction, so this checks that a refused begin reaches the caller
  // of an ordinary change as the same password error.
  if (CommitTaggedPage(context.get(), 1, &page) != kVaultInvalidPassword) return "a change ran";
  result = VaultClose(context.get());
  if (result != kVaultOk) return "close gave " + std::to_string(result);
  if (WritesAnything(storage) || storage.Bytes() != image) return "the image changed";
  return "";
}

std::string OpenWithWrongPassword(const std::vector<uint8_t>& image) {
  CrashStorage storage(image);
  ContextPtr context = NewContext();
  storage.Install(context.get());
  int result = VaultOpen(context.get(), 0);
  if (result != kVaultOk) return "open gave " + std::to_string(result);
  result = VaultSetPassword(context.get(), kWrongPassword, sizeof(kWrongPassword) - 1);
  if (result != kVaultInvalidPassword) return "wrong password gave " + std::to_string(result);
  // The flag has to stay set after a wrong password, or a later right one would find no recovery
  // left to run.
  if (!context->recovery_deferred.load()) return "recovery ran";
  VaultClose(context.get());
  if (WritesAnything(storage) || storage.Bytes() != image) return "the image changed";
  return "";
}

Mounted MountWithPassword(const std::vector<uint8_t>& image) {
  CrashStorage storage(image);
  ContextPtr context = NewContext();
  storage.Install(context.get());
  Mounted mounted;
  mounted.open_result = VaultOpen(context.get(), 0);
  if (mounted.open_result == kVaultOk) {
    // The recovery runs inside this call, so a failed recovery also lands in open_result and
    // Verdict reports it as a failed open.
    mounted.open_result = VaultSetPassword(context.get(), kPassword, sizeof(kPassword) - 1);
  }
  if (mounted.open_result != kVaultOk) return mounted;
  mounted = ReadBack(context.get());
  // Must come after ReadBack, which replaces the struct, and before the close, while the context
  // still describes the mounted vault.
  if (context->recovery_deferred.load()) mounted.problems.push_back("recovery still waiting");
  int closed = VaultClose(context.get());
  if (closed != kVaultOk) mounted.problems.push_back("close gave " + std::to_string(closed));
  return mounted;
}

TEST(EncryptedRecovery, EachImageWaitsForThePasswordAndTheRightOneRecoversIt) {
  MatrixSize size = SizeFromEnvironment(2, 6);
  RecordedRun run;
  RecordEncryptedRun(&run);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  std::mt19937_64 random(size.seed);
  std::vector<CrashStorage::Record> records = run.storage->Records();
  size_t images = 0;
  size_t torn_bitmaps = 0;
  for (const Recorded& step : run.steps) {
    for (size_t cut : CutsOf(step, size.cuts_per_step)) {
      for (const CrashImage& image :
           SampleImages(*run.storage, cut, size.images_per_cut, &random)) {
        ++images;
        std::string where = step.name + ", cut " + std::to_string(cut) + ", " + image.description;
        torn_bitmaps += TornWriteIsBitmapPage(image, records);
        // Each of the three checks mounts its own copy of the image, so none of them sees what
        // another one wrote, and the last still finds the recovery to be done.
        EXPECT_EQ(OpenWithoutPassword(image.bytes), "") << where;
        EXPECT_EQ(OpenWithWrongPassword(image.bytes), "") << where;
        EXPECT_EQ(Verdict(MountWithPassword(image.bytes), step, false), "") << where;
      }
    }
  }
  std::cout << "encrypted recovery matrix: " << images << " images checked, " << torn_bitmaps
            << " with a torn bitmap page" << std::endl;
  // Without this the test would pass having checked nothing, for instance when the environment
  // sets the images per cut to 0.
  EXPECT_GT(images, 0u);
}

// An image of the first step whose header still names its commit in the
// journal.
std::vector<uint8_t> ImageWithAJournalSlot(const RecordedRun& run, const Recorded& step) {
  // Searches backwards from the end of the step. first_cut is left out, as nothing of the step has
  // been written there.
  for (size_t cut = step.last_cut; cut > step.first_cut; --cut) {
    std::vector<uint8_t> found;
    run.storage->ForEachCrashImageAt(cut, [&](const CrashImage& image) {
      // The visit runs through all images of the cut, so the check for empty keeps the first match
      // from being overwritten by later ones.
      if (found.empty() && JournalSlotsInUse(image.bytes) > 0) found = image.bytes;
    });
    if (!found.empty()) return found;
  }
  return {};
}

// Collects the session marker and then all the journal slots, four bytes each. Only these are
// compared after a failed recovery, because other pages may already have been rewritten by then.
// The bytes have to contain the full header.
std::vector<uint8_t> HeaderJournal(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> journal;
  uint64_t header = StoredHeaderOffset(bytes);
  journal.insert(journal.end(), bytes.begin() + header + kHeaderSessionMarker,
                 bytes.begin() + header + kHeaderSessionMarker + 4);
  journal.insert(journal.end(), bytes.begin() + header + kHeaderJournal,
                 bytes.begin() + header + kHeaderJournal + 4 * kHeaderJournalSlots);
  return journal;
}

TEST(EncryptedRecovery, AFailedRecoveryIsReturnedLeavesTheJournalAndRunsAgainWithThePassword) {
  RecordedRun run;
  RecordEncryptedRun(&run);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  const Recorded& step = run.steps.front();
  std::vector<uint8_t> image = ImageWithAJournalSlot(run, step);
  ASSERT_FALSE(image.empty());
  for (Op kind : {Op::kWrite, Op::kFlush}) {
    SCOPED_TRACE(kind == Op::kWrite ? "write" : "flush");
    CrashStorage storage(image);
    ContextPtr context = NewContext();
    storage.Install(context.get());
    ASSERT_EQ(VaultOpen(context.get(), 0), kVaultOk);
    // Armed only after the open, so that the failure hits the recovery started by the password and
    // not the mount.
    storage.FailOperation(kind, 1, EIO, false);
    EXPECT_EQ(VaultSetPassword(context.get(), kPassword, sizeof(kPassword) - 1), EIO);
    storage.ClearFailure();
    // The journal is what a second recovery works from, so a failed one must leave it and the
    // session marker exactly as they were.
    EXPECT_EQ(HeaderJournal(storage.Bytes()), HeaderJournal(image));
    EXPECT_TRUE(context->recovery_deferred.load());
    uint32_t page = 0;
    // The password given was right, yet changes stay refused with the same error until the
    // recovery has gone through.
    EXPECT_EQ(CommitTaggedPage(context.get(), 1, &page), kVaultInvalidPassword);
    // Retried on the same context without reopening, which shows that the failed attempt left
    // nothing behind that blocks a second one.
    ASSERT_EQ(VaultSetPassword(context.get(), kPassword, sizeof(kPassword) - 1), kVaultOk);
    EXPECT_FALSE(context->recovery_deferred.load());
    EXPECT_EQ(JournalSlotsInUse(storage.Bytes()), 0u);
    Mounted mounted = ReadBack(context.get());
    EXPECT_EQ(Verdict(mounted, step, false), "");
    // Comes after the verdict because the new entry belongs to neither of the step's trees. It
    // shows that the recovered vault takes changes again.
    EXPECT_EQ(CreateRootEntry(context.get(), u"after", kAttrFile), kVaultOk);
    EXPECT_EQ(VaultClose(context.get()), kVaultOk);
  }
}

TEST(EncryptedRecovery, OnlyTheRightPasswordReadiesTheKeys) {
  RecordedRun run;
  RecordEncryptedRun(&run);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  ContextPtr writer = NewContext();
  run.storage->Install(writer.get());
  ASSERT_EQ(VaultOpen(writer.get(), 0), kVaultOk) << "the run's own close left it clean";
  // Nothing waits for recovery after a clean close, so the refusals below come from the missing
  // keys alone.
  EXPECT_FALSE(writer->recovery_deferred.load());
  uint8_t match = 0;
  uint8_t mode = 0;
  // A wrong password is not an error for this call: it returns kVaultOk and puts the answer in
  // match, 0 for no and 0xFF for yes. VaultSetPassword returns the mismatch as its result instead.
  EXPECT_EQ(
      VaultCheckPassword(writer.get(), kWrongPassword, sizeof(kWrongPassword) - 1, &match, &mode),
      kVaultOk);
  EXPECT_EQ(match, 0);
  EXPECT_EQ(mode, kXtsAes256);
  EXPECT_EQ(VaultSetPassword(writer.get(), kWrongPassword, sizeof(kWrongPassword) - 1),
            kVaultInvalidPassword);
  EXPECT_NE(writer->keys.ready, kKeysReady);
  Tree tree;
  EXPECT_EQ(ReadTree(writer.get(), &tree), kVaultInvalidPassword);
  EXPECT_EQ(VaultCheckPassword(writer.get(), kPassword, sizeof(kPassword) - 1, &match, &mode),
            kVaultOk);
  EXPECT_EQ(match, 0xFF);
  ASSERT_EQ(VaultSetPassword(writer.get(), kPassword, sizeof(kPassword) - 1), kVaultOk);
  EXPECT_EQ(ReadTree(writer.get(), &tree), kVaultOk);
  // The last recorded step is the compaction, so its after tree is everything the run left in the
  // vault.
  EXPECT_EQ(tree, run.steps.back().after);
}

TEST(VaultLifecycle, AnUnencryptedVaultTakesAnyPasswordAndAClosedOneNone) {
  CrashStorage storage;
  ContextPtr context = NewContext();
  storage.Install(context.get());
  uint8_t match = 0;
  // Starts at a value that is not expected later, so the 0 checked after the format must have been
  // written by the call.
  uint8_t mode = 0xEE;
  // The context has a storage but no vault has been opened on it yet, and both calls must say so
  // instead of judging the password.
  EXPECT_EQ(VaultCheckPassword(context.get(), kPassword, 3, &match, &mode), kVaultNotOpen);
  EXPECT_EQ(VaultSetPassword(context.get(), kPassword, 3), kVaultNotOpen);
  ASSERT_EQ(VaultFormat(context.get(), 1, 4096, nullptr, 0, 1), kVaultOk);
  EXPECT_EQ(VaultCheckPassword(context.get(), kPassword, 3, &match, &mode), kVaultOk);
  EXPECT_EQ(match, 0xFF);
  EXPECT_EQ(mode, 0);
  // Uses other bytes and another length than the check above; without encryption there is nothing
  // to compare them with, and the vault must stay usable afterwards.
  EXPECT_EQ(VaultSetPassword(context.get(), kWrongPassword, 5), kVaultOk);
  EXPECT_EQ(CreateRootEntry(context.get(), u"still", kAttrFile), kVaultOk);
}

}  // namespace
}  // namespace corvenna
