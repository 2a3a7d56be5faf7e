// Two helpers every layer of the vault engine uses: keeping the first error
// of a clean-up sequence, and reporting where corruption was found to the
// diagnostic sink that the vault installs at mount.
//
// A report names an area (the structure that was checked) and a site (the
// check that failed) with one value, usually the page number; the caller
// then fails with -3. The storage layer reports through the same sink.
// The sink is set before the vault is shared between threads and only read
// afterwards; the hook runs on the thread that found the corruption.
#ifndef CORVENNA_VAULT_OBJECTS_ENGINE_DIAGNOSTICS_H_
#define CORVENNA_VAULT_OBJECTS_ENGINE_DIAGNOSTICS_H_

#include <cstdint>

namespace corvenna {

using DiagnosticHook = void (*)(void* context, uint8_t kind, uint8_t area, uint16_t site,
                                uint32_t value);

struct DiagnosticSink {
  void* context;
  DiagnosticHook hook;  // null: reports go nowhere
};

// Areas and sites as the sink receives them; they stay fixed so that logs of
// different versions read alike.
enum DiagnosticArea : uint8_t {
  kDiagnosticAreaBTreeNode = 4,
  kDiagnosticAreaBlockMap = 8,
  kDiagnosticAreaPageChain = 15,
  kDiagnosticAreaBTreeCollect = 17,
  kDiagnosticAreaStreamLoad = 19,
  kDiagnosticAreaPageChecksum = 23,
  kDiagnosticAreaPageRead = 26,
  kDiagnosticAreaTransaction = 28,
  kDiagnosticAreaCheckpoint = 29,
};

enum DiagnosticSite : uint16_t {
  kDiagnosticSiteBTreeParent = 7567,
  kDiagnosticSiteBTreeKind = 7569,
  kDiagnosticSiteBTreeEntrySize = 7571,
  kDiagnosticSiteBTreeCount = 7572,
  kDiagnosticSiteBTreeLevel = 7574,
  kDiagnosticSiteBlockMapRootNotData = 10892,
  kDiagnosticSiteBlockMapEntryIndex = 11004,
  kDiagnosticSiteBlockMapPageNotData = 11011,
  kDiagnosticSiteChainOwner = 11767,
  kDiagnosticSiteChainType = 11769,
  kDiagnosticSiteChainUsedSize = 11771,
  kDiagnosticSiteBTreeCollect = 12944,
  kDiagnosticSiteInlineDataShort = 13684,
  kDiagnosticSiteInlineDataAndBlockMap = 13688,
  kDiagnosticSitePageChecksum = 14362,
  kDiagnosticSitePageRead = 17170,
  kDiagnosticSiteMovedPageReference = 18981,
  kDiagnosticSiteCheckpointParent = 19358,
  kDiagnosticSiteCheckpointChild = 19362,
};

// Stores code in *pending when code is not 0 and *pending still is; returns
// code unchanged, so a step's result can be kept and tested at once.
int KeepFirstError(int* pending, int code);

void DiagnosticSinkInit(DiagnosticSink* sink, void* context, DiagnosticHook hook);

// Calls the hook, if any, with kind and area narrowed to 8 bits and the
// site to 16 bits.
void DiagnosticReport(const DiagnosticSink* sink, uint32_t kind, uint32_t area, uint32_t site,
                      uint32_t value);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_ENGINE_DIAGNOSTICS_H_
