/* vault_driver: a command-line client of the vault engine's C interface,
 * for shell-level tests. It uses vault_c_api.h only, as a tool would.
 *
 *   vault_driver create V PAGESIZE
 *   vault_driver format V BYTES PAGESIZE
 *   vault_driver info V
 *   vault_driver ls V [DIR] [-r]          one full path per line
 *   vault_driver put V HOSTFILE PATH
 *   vault_driver get V PATH HOSTFILE
 *   vault_driver import V HOSTDIR DIR [-r] [-f]
 *   vault_driver export V DIR HOSTDIR [-r] [-f]
 *   vault_driver repair V
 *
 * import and export copy the files of a directory, with -r its whole tree;
 * an existing target file is kept unless -f replaces it.
 *
 * Names and paths are in the locale's code set. A password comes from the
 * environment variable VAULT_DRIVER_PASSWORD when it is set (a new vault
 * is then encrypted with it), never from the arguments. Exit status 0, or
 * 1 with the failing function and its code on stderr (2 for bad usage). */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vault/api/vault_c_api.h"

/* Host names differ by case alone (xt_mark.h and xt_MARK.h): so do the
 * vault's. */
enum { kChunk = 1 << 20, kNoMoreFiles = -12, kSeekBeyondEof = -11, kExactCase = 1 };

/* Returns the exit status 1, so a caller can report and leave in one statement. The code is an
   engine result or an errno value, depending on the function named. */
static int Fail(const char* function, int code) {
  fprintf(stderr, "%s failed with %d\n", function, code);
  return 1;
}

/* Returns 2, the exit status for bad usage, so callers can return it directly. */
static int Usage(void) {
  fprintf(stderr,
          "usage: vault_driver create V PAGESIZE | format V BYTES PAGESIZE | info V |\n"
          "       ls V [DIR] [-r] | put V HOSTFILE PATH | get V PATH HOSTFILE |\n"
          "       import V HOSTDIR DIR [-r] [-f] | export V DIR HOSTDIR [-r] [-f] | repair V\n");
  return 2;
}

/* NULL when the variable is unset; a variable set to nothing still counts as a password, of length
   0. The text belongs to the environment and must not be freed. */
static const char* Password(void) {
  return getenv("VAULT_DRIVER_PASSWORD");
}

static uint32_t PasswordLength(void) {
  const char* password = Password();
  return password != NULL ? (uint32_t)strlen(password) : 0;
}

/* A UTF-16 copy of a locale text; NULL (reported) when it does not
 * convert. Freed with VaultApiFree. */
static char16_t* Wide(const char* text) {
  char16_t* wide = NULL;
  int result = VaultApiTextFromLocale(text, &wide, NULL, 1);
  if (result != 0) {
    Fail("VaultApiTextFromLocale", result);
    return NULL;
  }
  return wide;
}

/* Returns 1 on success and 0 otherwise, the reverse of the commands' status. "4096" is taken,
   while "4096k" and an empty text are refused. */
static int ParseNumber(const char* text, uint64_t* value) {
  char* end = NULL;
  /* strtoull sets errno on overflow but does not clear it on success, so an old value would look
     like a failure. */
  errno = 0;
  unsigned long long parsed = strtoull(text, &end, 10);
  /* In order: a number out of range, no digits at all, and characters left over after the number. */
  if (errno != 0 || end == text || *end != 0) return 0;
  *value = parsed;
  return 1;
}

/* Returns 0 with the vault open, or 1 with the error already printed. */
static int OpenVault(const char* path, uint8_t read_only, VaultContext** context) {
  char16_t* wide = Wide(path);
  if (wide == NULL) return 1;
  int result = VaultApiOpen(context, wide, read_only, '/', kExactCase, 0, 1, 0, 1, 0);
  /* Freed before the result is tested, so both outcomes are covered; the other commands follow the
     same order. */
  VaultApiFree(wide);
  if (result != 0) return Fail("VaultApiOpen", result);
  if (Password() == NULL) return 0;
  result = VaultApiSetPassword(*context, Password(), PasswordLength());
  if (result == 0) return 0;
  /* The vault is already open when its password is refused, so it is closed before the error goes
     back. */
  VaultApiClose(*context);
  return Fail("VaultApiSetPassword", result);
}

/* The status of a command that ran on an open vault: its own, else the
 * close's. */
static int CloseVault(VaultContext* context, int status) {
  /* The close runs after a failed command too, but its own error is printed only when the command
     had succeeded, so the first error is the one reported. */
  int result = VaultApiClose(context);
  if (result != 0 && status == 0) return Fail("VaultApiClose", result);
  return status;
}

static int Create(const char* path, const char* page_text) {
  uint64_t page_size = 0;
  /* The page size is cast to 32 bits below. Without this limit 4294967296 would silently become 0. */
  if (!ParseNumber(page_text, &page_size) || page_size > UINT32_MAX) return Usage();
  char16_t* wide = Wide(path);
  if (wide == NULL) return 1;
  static const char16_t kCreator[] = {'v', 'a', 'u', 'l', 't', '_', 'd',
                                      'r', 'i', 'v', 'e', 'r', 0};
  VaultContext* context = NULL;
  int result = VaultApiCreate(&context, wide, 0, (uint32_t)page_size, 0, 0, kCreator, '/',
                              kExactCase, 0, 1, 0, 1, 0, 1);
  VaultApiFree(wide);
  if (result != 0) return Fail("VaultApiCreate", result);
  int status = 0;
  /* Encryption is a second step on the vault just made. If it fails, the command reports it, but
     nothing here removes the new vault. */
  if (Password() != NULL) {
    result =
        VaultApiChangeEncryption(context, NULL, 0, 2, Password(), PasswordLength(), NULL, NULL);
    /* Stored instead of returned, so that CloseVault still runs. */
    if (result != 0) status = Fail("VaultApiChangeEncryption", result);
  }
  return CloseVault(context, status);
}

static int Format(const char* path, const char* size_text, const char* page_text) {
  uint64_t size = 0;
  uint64_t page_size = 0;
  /* Both numbers are read before anything is made, so bad usage touches no file. The size may use
     all 64 bits, the page size only 32. */
  if (!ParseNumber(size_text, &size) || !ParseNumber(page_text, &page_size) ||
      page_size > UINT32_MAX) {
    return Usage();
  }
  char16_t* wide = Wide(path);
  if (wide == NULL) return 1;
  static const char16_t kCreator[] = {'v', 'a', 'u', 'l', 't', '_', 'd',
                                      'r', 'i', 'v', 'e', 'r', 0};
  int result = VaultApiFormat(wide, 0, size, (uint32_t)page_size, 0, 0, kCreator, NULL, NULL);
  VaultApiFree(wide);
  return result != 0 ? Fail("VaultApiFormat", result) : 0;
}

/* Text that does not convert prints nothing and raises no error; List then shows an empty line for
   that entry. */
static void PrintText(const char16_t* text) {
  char* narrow = NULL;
  if (VaultApiTextToLocale(text, &narrow, NULL, 1) == 0) {
    printf("%s", narrow);
    VaultApiFree(narrow);
  }
}

static int Info(const char* path) {
  char16_t* wide = Wide(path);
  if (wide == NULL) return 1;
  uint32_t page_size = 0, part_size = 0, volume_id = 0, state = 0, inline_length = 0;
  uint8_t encryption = 0;
  /* One unit longer than the 128 passed to the call, and zeroed first, so the text still ends in 0
     when all 128 units are filled. */
  char16_t creator[129];
  memset(creator, 0, sizeof creator);
  /* Works from the path alone: no context is opened and no password is passed. */
  int result = VaultApiGetInfoByPath(wide, &page_size, &part_size, &volume_id, &state,
                                     &inline_length, &encryption, creator, 128);
  VaultApiFree(wide);
  if (result != 0) return Fail("VaultApiGetInfoByPath", result);
  printf(
      "page size %u\npart size %u\nvolume id %u\nstate 0x%x\ninline name length %u\n"
      "encryption %u\ncreator ",
      page_size, part_size, volume_id, state, inline_length, encryption);
  PrintText(creator);
  printf("\n");
  return 0;
}

static int List(const char* path, const char* directory, int recursive) {
  VaultContext* context = NULL;
  if (OpenVault(path, 1, &context) != 0) return 1;
  char16_t* wide = Wide(directory);
  /* From here on the vault is open, so every way out goes through CloseVault. */
  if (wide == NULL) return CloseVault(context, 1);
  FindData data;
  /* Zeroed because VaultApiFindClose gets this record even when the first search fails. */
  memset(&data, 0, sizeof data);
  uint32_t flags = 2 | (recursive ? 0x2000 : 0);
  int result = VaultApiFindFirstInDirectory(context, wide, flags, &data);
  VaultApiFree(wide);
  /* The loop ends only on a non-zero result. kNoMoreFiles is the normal end and counts as success
     below; any other code is a failure. */
  while (result == 0) {
    PrintText(data.full_path);
    printf("\n");
    result = VaultApiFindNext(context, &data);
  }
  VaultApiFindClose(context, &data);
  int status = result == kNoMoreFiles ? 0 : Fail("VaultApiFindFirstInDirectory", result);
  return CloseVault(context, status);
}

/* Copies in pieces of at most kChunk, 1 MiB: a host file of 2.5 MiB takes reads of 1, 1 and 0.5
   MiB, then one that gets nothing. An empty file writes nothing and succeeds. */
static int CopyIn(FILE* host, FileHandle* handle, char* buffer) {
  size_t got = 0;
  while ((got = fread(buffer, 1, kChunk, host)) > 0) {
    uint32_t done = 0;
    int result = VaultApiWrite(handle, buffer, (uint32_t)got, &done);
    if (result != 0) return Fail("VaultApiWrite", result);
  }
  /* fread gives 0 both at the end of the file and on an error; ferror tells them apart. */
  return ferror(host) ? Fail("fread", errno) : 0;
}

static int Put(const char* path, const char* host_path, const char* vault_path) {
  /* Opened before the vault, so a missing host file ends the command without touching the vault. */
  FILE* host = fopen(host_path, "rb");
  if (host == NULL) return Fail("fopen", errno);
  char* buffer = malloc(kChunk);
  VaultContext* context = NULL;
  /* From here each step runs only while status is 0, and all the cleanup sits at the end, where it
     runs whichever step failed. */
  int status = buffer == NULL ? Fail("malloc", -19) : OpenVault(path, 0, &context);
  char16_t* wide = status == 0 ? Wide(vault_path) : NULL;
  if (status == 0 && wide == NULL) status = 1;
  FileHandle* handle = NULL;
  if (status == 0) {
    int result = VaultApiCreateFile(context, wide, 1, 1, 0, 1, 1, 0, 0644, 0, 0, 0, NULL, 0, 0, 0,
                                    0, &handle);
    if (result != 0) status = Fail("VaultApiCreateFile", result);
  }
  if (status == 0) status = CopyIn(host, handle, buffer);
  /* The file is closed before its vault. A failed close fails the command, unless an earlier error
     was already reported. */
  if (handle != NULL) {
    int result = VaultApiCloseFile(handle);
    if (result != 0 && status == 0) status = Fail("VaultApiCloseFile", result);
  }
  VaultApiFree(wide);
  free(buffer);
  fclose(host);
  return context != NULL ? CloseVault(context, status) : status;
}

static int CopyOut(FileHandle* handle, FILE* host, char* buffer) {
  for (;;) {
    uint32_t done = 0;
    int result = VaultApiRead(handle, buffer, kChunk, &done);
    /* The end of the file shows either as kSeekBeyondEof or as a successful read of no bytes. */
    if (result == kSeekBeyondEof || (result == 0 && done == 0)) return 0;
    if (result != 0) return Fail("VaultApiRead", result);
    /* A short write is an error, for example when the host disk is full. */
    if (fwrite(buffer, 1, done, host) != done) return Fail("fwrite", errno);
  }
}

static int Get(const char* path, const char* vault_path, const char* host_path) {
  char* buffer = malloc(kChunk);
  VaultContext* context = NULL;
  int status = buffer == NULL ? Fail("malloc", -19) : OpenVault(path, 1, &context);
  char16_t* wide = status == 0 ? Wide(vault_path) : NULL;
  if (status == 0 && wide == NULL) status = 1;
  FileHandle* handle = NULL;
  if (status == 0) {
    int result = VaultApiOpenFile(context, wide, 1, 0, 0, 1, NULL, 0, 0, &handle);
    if (result != 0) status = Fail("VaultApiOpenFile", result);
  }
  FILE* host = NULL;
  /* Mode "wb" empties an existing host file, so it is opened only once the vault file is open: a
     wrong vault path leaves the host file as it was. */
  if (status == 0 && (host = fopen(host_path, "wb")) == NULL) status = Fail("fopen", errno);
  if (status == 0) status = CopyOut(handle, host, buffer);
  /* fclose writes out what stdio still buffers, so a full disk may show up only here. */
  if (host != NULL && fclose(host) != 0 && status == 0) status = Fail("fclose", errno);
  if (handle != NULL) VaultApiCloseFile(handle);
  VaultApiFree(wide);
  free(buffer);
  return context != NULL ? CloseVault(context, status) : status;
}

enum { kReplaceExisting = 2, kAllDepths = 0x10000 };

/* Flags from the options after the three operands; 0 when one is unknown. */
static int TransferFlags(int argc, char** argv, uint32_t* flags) {
  *flags = 0;
  /* Options start at index 5, after the command, the vault and two directories. Repeating one
     changes nothing, since the flags are or-ed. */
  for (int i = 5; i < argc; ++i) {
    if (strcmp(argv[i], "-r") == 0) {
      *flags |= kAllDepths;
    } else if (strcmp(argv[i], "-f") == 0) {
      *flags |= kReplaceExisting;
    } else {
      return 0;
    }
  }
  return 1;
}

/* import (to_vault) or export between the host directory and the vault
 * directory. */
static int Transfer(const char* path, const char* from, const char* to, uint32_t flags,
                    int to_vault) {
  VaultContext* context = NULL;
  /* An export only reads the vault, so it is opened read-only; an import needs to write. */
  if (OpenVault(path, to_vault ? 0 : 1, &context) != 0) return 1;
  char16_t* wide_from = Wide(from);
  /* The second text is converted only if the first one was, so at most one conversion error is
     printed. */
  char16_t* wide_to = wide_from != NULL ? Wide(to) : NULL;
  int status = wide_to == NULL ? 1 : 0;
  if (status == 0 && to_vault) {
    int result =
        VaultApiImport(context, wide_from, wide_to, NULL, flags, 0, NULL, 0, 0, 0, 0, NULL, NULL);
    if (result != 0) status = Fail("VaultApiImport", result);
  } else if (status == 0) {
    int result = VaultApiExport(context, wide_from, wide_to, NULL, flags, NULL, 0, NULL, NULL);
    if (result != 0) status = Fail("VaultApiExport", result);
  }
  VaultApiFree(wide_from);
  VaultApiFree(wide_to);
  return CloseVault(context, status);
}

static int Repair(const char* path) {
  char16_t* wide = Wide(path);
  if (wide == NULL) return 1;
  /* Takes the vault by path, not through an open context, so the password goes straight into the
     call. */
  int result = VaultApiCheckAndRepair(wide, 0, 0, Password(), PasswordLength(), NULL, NULL, NULL,
                                      NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
  VaultApiFree(wide);
  return result != 0 ? Fail("VaultApiCheckAndRepair", result) : 0;
}

int main(int argc, char** argv) {
  /* Paired with the shutdown at the end. The commands return their status and do not call exit, so
     the shutdown is reached. */
  VaultEngineInit();
  int status = 2;
  /* With fewer than two arguments the command is empty, matches no branch and ends in Usage; the
     branches can therefore read argv[2]. */
  const char* command = argc > 2 ? argv[1] : "";
  if (strcmp(command, "create") == 0 && argc == 4) {
    status = Create(argv[2], argv[3]);
  } else if (strcmp(command, "format") == 0 && argc == 5) {
    status = Format(argv[2], argv[3], argv[4]);
  } else if (strcmp(command, "info") == 0 && argc == 3) {
    status = Info(argv[2]);
  } else if (strcmp(command, "ls") == 0 && argc >= 3 && argc <= 5) {
    /* With "ls V docs -r" argc is 5, recursive 1 and named 1. "ls V -r" gives named 0 and lists
       "/", and "ls V a b" gives named 2, which is bad usage. */
    int recursive = strcmp(argv[argc - 1], "-r") == 0;
    int named = argc - 3 - recursive;
    status = named > 1 ? Usage() : List(argv[2], named == 1 ? argv[3] : "/", recursive);
  } else if (strcmp(command, "put") == 0 && argc == 5) {
    status = Put(argv[2], argv[3], argv[4]);
  } else if (strcmp(command, "get") == 0 && argc == 5) {
    status = Get(argv[2], argv[3], argv[4]);
  } else if ((strcmp(command, "import") == 0 || strcmp(command, "export") == 0) && argc >= 5 &&
             argc <= 7) {
    uint32_t flags = 0;
    status = TransferFlags(argc, argv, &flags)
                 ? Transfer(argv[2], argv[3], argv[4], flags, strcmp(command, "import") == 0)
                 : Usage();
  } else if (strcmp(command, "repair") == 0 && argc == 3) {
    status = Repair(argv[2]);
  } else {
    status = Usage();
  }
  VaultEngineShutdown();
  return status;
}
