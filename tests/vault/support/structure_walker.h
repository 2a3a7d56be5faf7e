// StructureWalker: a test tool that checks the pages of a vault's object
// structures without the code under test. From the roots it is given it
// reads every reachable page, decodes the layout with its own decoder (one
// function per page type, none of the library's walks or descriptors) and
// checks that each page has the type its reference asked for, that its
// parent field (+12) names the page that refers to it, and that no page is
// reached twice. CompareWithUsed then checks the reached pages against the
// allocator: nothing leaked, nothing free still referenced.
//
// Use:
//   StructureWalker walker(page_size, ReaderOf(manager));
//   walker.SetDecoder(kBTreePageType, DecodeBTreeNode);
//   EXPECT_EQ(walker.Walk({{root, kBTreePageType, 0}}), Problems{});
//   EXPECT_EQ(CompareWithVault(walker, vault), Problems{});
//
// A decoder for another page type reads DecodedPage::bytes, appends each
// reference the page holds with the kind it must name, and returns its
// problems. A walker is used on one thread.
#ifndef CORVENNA_TESTS_VAULT_SUPPORT_STRUCTURE_WALKER_H_
#define CORVENNA_TESTS_VAULT_SUPPORT_STRUCTURE_WALKER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace corvenna {

struct TransactionManager;

namespace walker {

using Problems = std::vector<std::string>;

// A reference a decoder found. kind is a page type (below 16) or 16 for a
// block map's pages (types 6, 7 and 8). context is handed to the decoder of
// the referenced page (a B-tree child's expected level + 1, say); 0 = none.
struct WalkedReference {
  uint32_t page;
  uint8_t kind;
  uint32_t context = 0;
  bool names_parent = true;  // the referenced page's +12 must name this page
};

struct DecodedPage {
  uint32_t number;
  std::span<const uint8_t> bytes;  // the whole page
  uint32_t context;                // from the reference; 0 at a root
};

using PageDecoder =
    std::function<Problems(const DecodedPage& page, std::vector<WalkedReference>* references)>;
// Fills bytes with the page as committed; false when it cannot be read.
using PageReader = std::function<bool(uint32_t page, std::vector<uint8_t>* bytes)>;

struct WalkRoot {
  uint32_t page;
  uint8_t kind;
  uint32_t parent;  // what the root's +12 must hold
};

class StructureWalker {
 public:
  StructureWalker(uint32_t page_size, PageReader reader);

  void SetDecoder(uint8_t type, PageDecoder decoder);

  // Walks from every root (a root of 0 is skipped) and returns the
  // problems found; the reached pages accumulate across calls.
  Problems Walk(const std::vector<WalkRoot>& roots);

  // Pages reached so far, with their type.
  const std::map<uint32_t, uint8_t>& reached() const { return reached_; }
  uint32_t page_size() const { return page_size_; }

  // For every page below page_count that is_data_page accepts: a reached
  // page must be committed, an unreached one free (unless in also_used).
  Problems CompareWithUsed(uint32_t page_count, const std::function<bool(uint32_t)>& is_data_page,
                           const std::function<bool(uint32_t)>& committed,
                           const std::function<bool(uint32_t)>& free,
                           const std::set<uint32_t>& also_used = {}) const;

 private:
  void Visit(uint32_t page, uint8_t kind, uint32_t parent, uint32_t context, bool check_parent,
             Problems* problems);

  uint32_t page_size_;
  PageReader reader_;
  std::map<uint8_t, PageDecoder> decoders_;
  std::map<uint32_t, uint8_t> reached_;
};

// True when a reference of kind may name a page of type.
bool KindNamesType(uint8_t kind, uint8_t type);

// Reads committed pages through the manager, outside any transaction.
PageReader ReaderOf(TransactionManager* manager);

// Type 3, a B-tree node: child slots (kind 3, with the level below), and
// per entry its record page (kind 2) and chain page (kind 4) when not 0.
Problems DecodeBTreeNode(const DecodedPage& page, std::vector<WalkedReference>* references);
// For a stand-in page type that holds no references.
Problems DecodeNoReferences(const DecodedPage& page, std::vector<WalkedReference>* references);

// Type 2, a page of an object's record chain: its next page (kind 2) and
// the structure of each reference record that begins in it (0xF101 kind 3,
// 0xF102 kind 16, 0xF103 kind 5). Checks the used count, the offset of the
// first record that begins in the page (+30), record heads, zero pads and a
// zero tail, and that 0xF001 stands only at the start of the header page.
// A root is the header page; the next link's context carries the bytes of a
// record that runs on into the next page.
Problems DecodeRecordPage(const DecodedPage& page, std::vector<WalkedReference>* references);
// Types 4 and 5, page-chain pages: the next page (kind: the page's type),
// a full used count on every page but the last, a zero tail.
Problems DecodeChainPage(const DecodedPage& page, std::vector<WalkedReference>* references);
// Decoders of types 2, 4 and 5.
void SetRecordDecoders(StructureWalker* walker);

// Types 7 and 8, block-map index pages: each entry in use that names a
// page (kind 6, 7 or 8 by the level, the child's first block + 1 as
// context), settled states only (committed equal to pending, 0 or 3, 0
// exactly for page 0), no holes above level 0, nothing past the entries in
// use, and the first block the parent's context expects.
Problems DecodeBlockMapIndex(const DecodedPage& page, std::vector<WalkedReference>* references);
// Type 6, a data block page: its block number (+24) as the context expects.
Problems DecodeDataBlock(const DecodedPage& page, std::vector<WalkedReference>* references);
// Decoders of types 6, 7 and 8.
void SetBlockMapDecoders(StructureWalker* walker);

// The vault harnesses (TxnVault, MountedVault) answer these questions.
template <class Vault>
Problems CompareWithVault(const StructureWalker& walker, Vault& vault,
                          const std::set<uint32_t>& also_used = {}) {
  return walker.CompareWithUsed(
      vault.PageCount(), [&](uint32_t page) { return vault.IsDataPage(page); },
      [&](uint32_t page) { return vault.Committed(page); },
      [&](uint32_t page) { return vault.Free(page); }, also_used);
}

}  // namespace walker
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_SUPPORT_STRUCTURE_WALKER_H_
