// The tree workload of the power-cut and I/O-error matrices: random
// transactions on tree pages (add a child, rewrite pages, free a leaf), a
// model of the tree after each commit, and a checker that walks a mounted
// vault's tree through the type's references.
#ifndef CORVENNA_TESTS_VAULT_STORAGE_TRANSACTIONS_TREE_WORKLOAD_H_
#define CORVENNA_TESTS_VAULT_STORAGE_TRANSACTIONS_TREE_WORKLOAD_H_

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vault/storage/transactions/txn_harness.h"

namespace corvenna {
namespace txn_test {

constexpr size_t kMostTreePages = 24;  // with its copies, the vault always has room
constexpr uint32_t kRoot = kFirstDataPage;

struct TreePage {
  uint32_t writer = 0;
  uint32_t parent = 0;
  std::vector<uint32_t> children;
  bool operator==(const TreePage& other) const {
    return writer == other.writer && parent == other.parent && children == other.children;
  }
};
using Tree = std::map<uint32_t, TreePage>;

inline uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != 0 ? std::strtoull(text, nullptr, 0) : fallback;
}

inline std::string Describe(const Tree& tree) {
  std::ostringstream out;
  for (const auto& [page, node] : tree) {
    out << page << "(w" << node.writer << " p" << node.parent << ":";
    for (uint32_t child : node.children) out << " " << child;
    out << ") ";
  }
  return out.str();
}

// --- Reading and checking a mounted vault --------------------------------

// Walks the tree from the root through the type's references; every
// reachable page must be a committed tree page reached once with the right
// parent, every other data page free. Returns false with a reason.
template <typename Vault>
bool ReadTree(Vault& vault, Tree* tree, std::string* problem) {
  TransactionManager* manager = vault.manager();
  std::vector<std::pair<uint32_t, uint32_t>> pending = {{kRoot, 0}};
  while (!pending.empty()) {
    auto [number, parent] = pending.back();
    pending.pop_back();
    if (!vault.IsDataPage(number) || tree->count(number) != 0) {
      *problem = "page " + std::to_string(number) + " out of range or reached twice";
      return false;
    }
    PageDescriptor* page = nullptr;
    int result = TxnManagerReadPage(manager, number, 0, &page, nullptr);
    if (result != kVaultOk) {
      *problem = "reading page " + std::to_string(number) + " gave " + std::to_string(result);
      return false;
    }
    TreePage node;
    node.writer = WriterIn(page->buffer);
    node.parent = Load32(page->buffer + kPageParentOffset);
    bool tree_type = (page->buffer[kPageTypeOffset] & kPageTypeMask) == kTreeType;
    uint32_t count = ChildCount(page);
    for (uint32_t i = 0; i < count; ++i) {
      node.children.push_back(Load32(page->buffer + kChildrenOffset + 4 * i));
    }
    PageCacheRelease(manager->cache, page);
    if (!tree_type || node.parent != parent || !vault.Committed(number)) {
      *problem = "page " + std::to_string(number) + " has a wrong type, parent or bit";
      return false;
    }
    for (uint32_t child : node.children) pending.push_back({child, number});
    (*tree)[number] = node;
  }
  for (uint32_t p = kFirstDataPage; p < vault.PageCount(); ++p) {
    if (vault.IsDataPage(p) && tree->count(p) == 0 && !vault.Free(p)) {
      *problem = "unreachable page " + std::to_string(p) + " is not free";
      return false;
    }
  }
  return true;
}

// --- The workload ----------------------------------------------------------

// One random transaction: adds a child, rewrites pages (a page made
// writable twice among them) or frees a leaf; every page it writes gets
// its id. Applies the same steps to the model.
class Workload {
 public:
  Workload(uint64_t seed) : random_(seed) {}

  // *model becomes the tree after the commit when it succeeds; attempted
  // (may be null) gets it either way.
  int RunOne(TransactionManager* manager, uint32_t id, Tree* model, Tree* attempted = nullptr) {
    Transaction* transaction = Begin(manager);
    Tree next = *model;
    int result = kVaultOk;
    int steps = 1 + static_cast<int>(random_() % 3);
    for (int i = 0; i < steps && result == kVaultOk; ++i) {
      switch (random_() % 4) {
        case 0:
        case 1:
          result = AddChild(transaction, id, &next);
          break;
        case 2:
          result = Rewrite(transaction, id, &next);
          break;
        default:
          result = FreeLeaf(transaction, id, &next);
          break;
      }
    }
    TxnFinish(transaction, &result);
    if (attempted != nullptr) *attempted = next;
    if (result == kVaultOk) *model = next;
    return result;
  }

 private:
  uint32_t Pick(const Tree& tree) {
    auto it = tree.begin();
    std::advance(it, static_cast<ptrdiff_t>(random_() % tree.size()));
    return it->first;
  }

  int Write(Transaction* transaction, uint32_t number, uint32_t id, Tree* tree,
            const std::function<void(uint8_t*)>& change) {
    PageDescriptor* page = nullptr;
    int result = TxnGetPage(transaction, number, &page, 1);
    if (result != kVaultOk) return result;
    result = TxnMakePageWritable(transaction, &page);
    if (result == kVaultOk) result = TxnMakePageWritable(transaction, &page);
    if (result != kVaultOk) {
      TxnReleasePage(transaction, page, result);
      return result;
    }
    SetWriter(page->buffer, id);
    change(page->buffer);
    (*tree)[number].writer = id;
    return TxnMarkPageChanged(transaction, page, 1);
  }

  int AddChild(Transaction* transaction, uint32_t id, Tree* tree) {
    uint32_t parent = Pick(*tree);
    if ((*tree)[parent].children.size() >= 6 || tree->size() >= kMostTreePages) return kVaultOk;
    PageDescriptor* child = nullptr;
    int result = TxnCreatePage(transaction, 0, &child, kTreeType, kLockCreated);
    if (result != kVaultOk) return result;
    uint32_t number = child->PageNumber();
    SetWriter(child->buffer, id);
    Store32(child->buffer + kPageParentOffset, parent);
    result = TxnMarkPageChanged(transaction, child, 1);
    if (result != kVaultOk) return result;
    (*tree)[number] = {id, parent, {}};
    (*tree)[parent].children.push_back(number);
    std::vector<uint32_t> children = (*tree)[parent].children;
    return Write(transaction, parent, id, tree,
                 [&](uint8_t* bytes) { StoreChildren(bytes, children); });
  }

  int Rewrite(Transaction* transaction, uint32_t id, Tree* tree) {
    return Write(transaction, Pick(*tree), id, tree, [](uint8_t*) {});
  }

  int FreeLeaf(Transaction* transaction, uint32_t id, Tree* tree) {
    uint32_t leaf = Pick(*tree);
    if (leaf == kRoot || !(*tree)[leaf].children.empty()) return kVaultOk;
    uint32_t parent = (*tree)[leaf].parent;
    std::vector<uint32_t>& siblings = (*tree)[parent].children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), leaf));
    std::vector<uint32_t> children = siblings;
    int result = Write(transaction, parent, id, tree,
                       [&](uint8_t* bytes) { StoreChildren(bytes, children); });
    if (result != kVaultOk) return result;
    PageDescriptor* page = nullptr;
    result = TxnGetPage(transaction, leaf, &page, 1);
    if (result != kVaultOk) return result;
    tree->erase(leaf);
    return TxnFreePage(transaction, page);
  }

  static void StoreChildren(uint8_t* bytes, const std::vector<uint32_t>& children) {
    Store32(bytes + kChildCountOffset, static_cast<uint32_t>(children.size()));
    for (size_t i = 0; i < children.size(); ++i) {
      Store32(bytes + kChildrenOffset + 4 * i, children[i]);
    }
  }

  std::mt19937_64 random_;
};

}  // namespace txn_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_STORAGE_TRANSACTIONS_TREE_WORKLOAD_H_
