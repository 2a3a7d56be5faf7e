// The vault engine's result codes. Every engine call returns 0 for success,
// one of these negative codes, or a positive errno passed up unchanged from
// the host-file layer. The component turns each code into its fixed text, so
// a code never changes meaning once a vault has been written.
#ifndef CORVENNA_VAULT_STORAGE_VAULT_RESULT_H_
#define CORVENNA_VAULT_STORAGE_VAULT_RESULT_H_

namespace corvenna {

enum VaultResult : int {
  kVaultOk = 0,
  kVaultInvalidFile = -1,
  kVaultInvalidPageSize = -2,
  kVaultCorrupted = -3,
  kVaultTooManyTransactions = -4,
  kVaultNameExists = -5,
  kVaultTransactionsActive = -6,
  kVaultTagExists = -7,
  kVaultFileNotFound = -8,
  kVaultPathNotFound = -9,
  kVaultSharingViolation = -10,
  kVaultSeekBeyondEof = -11,
  kVaultNoMoreFiles = -12,
  kVaultInvalidFileName = -13,
  kVaultIsOpen = -14,
  kVaultNotOpen = -15,
  kVaultInvalidPassword = -16,
  kVaultReadOnly = -17,
  kVaultNoCustomEncryption = -18,
  kVaultOutOfMemory = -19,
  kVaultLinkTargetNotFound = -20,
  kVaultNotASymbolicLink = -21,
  kVaultBufferTooSmall = -22,
  kVaultDecompressionFailed = -23,
  kVaultInvalidParameter = -24,
  kVaultFull = -25,
  kVaultInterrupted = -26,
  kVaultTagNotFound = -27,
  kVaultDirectoryNotEmpty = -28,
  kVaultFileClosedUnexpectedly = -29,
  kVaultInvalidHandle = -30,
  kVaultAccessDenied = -31,
  kVaultNoCustomCompression = -32,
  kVaultNotImplemented = -33,
  // -34 and -36 have no text and are never returned.
  kVaultFuseMissing = -35,
  kVaultNewerVersion = -37,
  kVaultNotADirectory = -38,
  kVaultInvalidTagType = -39,
  kVaultStorageMissing = -40,
  kVaultStorageExists = -41,
  kVaultHooksMissing = -42,
  kVaultExternalLibrary = -43,

  kVaultFirstCode = kVaultExternalLibrary,  // lowest code with a text
  // Internal only, never returned by the C interface: a page not held, or the
  // threading layer not set up.
  kVaultInternal = -200,
};

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_VAULT_RESULT_H_
