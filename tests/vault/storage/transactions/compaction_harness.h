// The compaction tests' tree: a builder that changes a tree of test pages
// one transaction at a time and keeps its model, the model renumbered by
// the moves a compaction reported, and seeded trees with holes below their
// upper pages.
#ifndef CORVENNA_TESTS_VAULT_STORAGE_TRANSACTIONS_COMPACTION_HARNESS_H_
#define CORVENNA_TESTS_VAULT_STORAGE_TRANSACTIONS_COMPACTION_HARNESS_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/vault/storage/transactions/harness_mount.h"
#include "tests/vault/storage/transactions/tree_workload.h"
#include "vault/storage/compaction.h"

namespace corvenna {
namespace txn_test {

using Moves = std::vector<std::pair<uint32_t, uint32_t>>;

inline void StoreChildren(uint8_t* bytes, const std::vector<uint32_t>& children) {
  Store32(bytes + kChildCountOffset, static_cast<uint32_t>(children.size()));
  for (size_t i = 0; i < children.size(); ++i) {
    Store32(bytes + kChildrenOffset + 4 * i, children[i]);
  }
}

// Rewrites a tree page's children (and writer) as the model holds them.
inline int WriteNode(Transaction* transaction, uint32_t number, const Tree& model) {
  PageDescriptor* page = nullptr;
  int result = TxnGetPage(transaction, number, &page, 1);
  if (result == kVaultOk) result = TxnMakePageWritable(transaction, &page);
  if (result != kVaultOk) {
    if (page != nullptr) TxnReleasePage(transaction, page, result);
    return result;
  }
  SetWriter(page->buffer, model.at(number).writer);
  StoreChildren(page->buffer, model.at(number).children);
  return TxnMarkPageChanged(transaction, page, 1);
}

// Builds and changes a tree of test pages one transaction at a time.
class TreeBuilder {
 public:
  explicit TreeBuilder(TransactionManager* manager) : manager_(manager) {}

  void Root() {
    Transaction* transaction = Begin(manager_);
    PageDescriptor* root = nullptr;
    ASSERT_EQ(TxnCreatePage(transaction, 0, &root, kTreeType, kLockCreated), kVaultOk);
    ASSERT_EQ(root->PageNumber(), kRoot);
    SetWriter(root->buffer, ++id_);
    ASSERT_EQ(TxnMarkPageChanged(transaction, root, 1), kVaultOk);
    ASSERT_EQ(Commit(transaction), kVaultOk);
    model_[kRoot] = {id_, 0, {}};
  }

  uint32_t AddLeaf(uint32_t parent) {
    Transaction* transaction = Begin(manager_);
    PageDescriptor* child = nullptr;
    EXPECT_EQ(TxnCreatePage(transaction, 0, &child, kTreeType, kLockCreated), kVaultOk);
    if (child == nullptr) return 0;
    uint32_t number = child->PageNumber();
    SetWriter(child->buffer, ++id_);
    Store32(child->buffer + kPageParentOffset, parent);
    EXPECT_EQ(TxnMarkPageChanged(transaction, child, 1), kVaultOk);
    model_[number] = {id_, parent, {}};
    model_[parent].children.push_back(number);
    model_[parent].writer = id_;
    EXPECT_EQ(WriteNode(transaction, parent, model_), kVaultOk);
    EXPECT_EQ(Commit(transaction), kVaultOk);
    return number;
  }

  void RemoveLeaf(uint32_t leaf) {
    Transaction* transaction = Begin(manager_);
    uint32_t parent = model_.at(leaf).parent;
    auto& siblings = model_[parent].children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), leaf));
    model_[parent].writer = ++id_;
    model_.erase(leaf);
    EXPECT_EQ(WriteNode(transaction, parent, model_), kVaultOk);
    PageDescriptor* page = nullptr;
    EXPECT_EQ(TxnGetPage(transaction, leaf, &page, 1), kVaultOk);
    EXPECT_EQ(TxnFreePage(transaction, page), kVaultOk);
    EXPECT_EQ(Commit(transaction), kVaultOk);
  }

  // Moves a leaf under another parent.
  void Reparent(uint32_t leaf, uint32_t to) {
    Transaction* transaction = Begin(manager_);
    uint32_t from = model_.at(leaf).parent;
    auto& siblings = model_[from].children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), leaf));
    model_[to].children.push_back(leaf);
    model_[leaf].parent = to;
    EXPECT_EQ(WriteNode(transaction, from, model_), kVaultOk);
    EXPECT_EQ(WriteNode(transaction, to, model_), kVaultOk);
    EXPECT_EQ(TxnSetPageParent(transaction, leaf, to), kVaultOk);
    EXPECT_EQ(Commit(transaction), kVaultOk);
  }

  Tree& model() { return model_; }

 private:
  TransactionManager* manager_;
  Tree model_;
  uint32_t id_ = 0;
};

// The model after the moves: each old number replaced by its new one.
inline Tree Renumbered(const Tree& tree, const Moves& moves) {
  std::map<uint32_t, uint32_t> to(moves.begin(), moves.end());
  auto map = [&](uint32_t page) { return to.count(page) != 0 ? to[page] : page; };
  Tree result;
  for (const auto& [page, node] : tree) {
    TreePage moved = node;
    moved.parent = node.parent == 0 ? 0 : map(node.parent);
    for (uint32_t& child : moved.children) child = map(child);
    result[map(page)] = moved;
  }
  return result;
}

// The tree's shape by writers, children in order: what no move changes.
inline std::string Shape(const Tree& tree, uint32_t page = kRoot) {
  std::string text = std::to_string(tree.at(page).writer) + "(";
  for (uint32_t child : tree.at(page).children) text += Shape(tree, child) + " ";
  return text + ")";
}

struct MovedPages {
  Moves moves;
  std::vector<uint8_t> types;
  static void Hook(void* context, uint8_t type, uint32_t old_page, uint32_t new_page) {
    auto* self = static_cast<MovedPages*>(context);
    self->moves.push_back({old_page, new_page});
    self->types.push_back(type);
  }
};

// A seeded tree with holes: fillers and some leaves freed below the rest.
inline void BuildHoleyTree(TreeBuilder& tree, uint64_t seed, uint64_t inner_nodes) {
  std::mt19937_64 random(seed);
  tree.Root();
  std::vector<uint32_t> fillers;
  uint64_t filler_count = 3 * inner_nodes + random() % 6;
  for (uint64_t i = 0; i < filler_count; ++i) fillers.push_back(tree.AddLeaf(kRoot));
  for (uint64_t i = 0; i < inner_nodes; ++i) {
    uint32_t inner = tree.AddLeaf(kRoot);
    uint64_t leaves = 1 + random() % 4;
    for (uint64_t j = 0; j < leaves; ++j) tree.AddLeaf(inner);
  }
  for (uint32_t filler : fillers) {
    if (random() % 4 != 0) tree.RemoveLeaf(filler);
  }
}

}  // namespace txn_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_STORAGE_TRANSACTIONS_COMPACTION_HARNESS_H_
