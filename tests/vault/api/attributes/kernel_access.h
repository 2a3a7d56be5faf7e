// The kernel as the oracle of access checks: host files with a mode and an
// owner, and faccessat(2) answered in a child dropped to a caller's ids.
// Needs root to own the files and to drop.
#ifndef CORVENNA_TESTS_VAULT_API_ATTRIBUTES_KERNEL_ACCESS_H_
#define CORVENNA_TESTS_VAULT_API_ATTRIBUTES_KERNEL_ACCESS_H_

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace corvenna {
namespace kernel_access {

constexpr uint32_t kOwner = 4242;
constexpr uint32_t kGroup = 4343;

struct Caller {
  const char* role;
  uint32_t uid;
  uint32_t gid;
};
constexpr std::array<Caller, 3> kCallers{{
    {"owner", kOwner, 5000},
    {"group member", 4300, kGroup},
    {"other", 4301, 5001},
}};
constexpr std::array<uint32_t, 6> kModes{0400, 0040, 0004, 0750, 0705, 0};
struct Want {
  const char* name;
  int bits;  // R_OK 4, W_OK 2, X_OK 1: the vault's mask too
};
constexpr std::array<Want, 4> kWants{{{"r", R_OK}, {"w", W_OK}, {"x", X_OK}, {"rw", R_OK | W_OK}}};

// faccessat for every mode and want, in a child dropped to the caller's
// ids; one byte per answer through a pipe.
inline std::vector<uint8_t> KernelAnswers(const std::vector<std::string>& files,
                                          const Caller& caller) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(caller.gid, caller.gid, caller.gid) != 0 ||
        setresuid(caller.uid, caller.uid, caller.uid) != 0)
      _exit(2);
    for (const std::string& file : files) {
      for (const Want& want : kWants) {
        uint8_t granted = faccessat(AT_FDCWD, file.c_str(), want.bits, 0) == 0 ? 1 : 0;
        if (write(pipe_ends[1], &granted, 1) != 1) _exit(3);
      }
    }
    _exit(0);
  }
  close(pipe_ends[1]);
  std::vector<uint8_t> answers(files.size() * kWants.size());
  size_t got = 0;
  while (got < answers.size()) {
    ssize_t n = read(pipe_ends[0], answers.data() + got, answers.size() - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != answers.size()) return {};
  return answers;
}

class HostFiles {
 public:
  HostFiles() {
    char pattern[] = "/tmp/corvenna-access-XXXXXX";
    directory_ = mkdtemp(pattern) != nullptr ? pattern : "";
    chmod(directory_.c_str(), 0755);
  }
  ~HostFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  // A file with the mode and the owner, or "" on failure.
  std::string Make(uint32_t mode) {
    std::string path = directory_ + "/" + std::to_string(mode);
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0) return "";
    close(fd);
    if (chown(path.c_str(), kOwner, kGroup) != 0 || chmod(path.c_str(), mode) != 0) return "";
    return path;
  }

 private:
  std::string directory_;
};

}  // namespace kernel_access
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_API_ATTRIBUTES_KERNEL_ACCESS_H_
