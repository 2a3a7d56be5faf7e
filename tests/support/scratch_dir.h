// A fresh directory under the build directory (a real disk, where direct
// I/O works), removed with everything in it at the end of the test.
#ifndef CORVENNA_TESTS_SUPPORT_SCRATCH_DIR_H_
#define CORVENNA_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace corvenna {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = std::string(CORVENNA_BUILD_DIR) + "/vault_scratch_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Empty when direct I/O works here, else why not.
  std::string DirectIoRefusal() const {
    std::string probe = File("direct_probe");
    int descriptor = open(probe.c_str(), O_RDWR | O_CREAT | O_DIRECT | O_CLOEXEC, 0644);
    if (descriptor < 0) return "O_DIRECT refused in " + path_ + ": " + strerror(errno);
    close(descriptor);
    unlink(probe.c_str());
    return "";
  }

 private:
  std::string path_;
};

// ASCII paths widened to the engine's UTF-16.
inline std::u16string Utf16(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

}  // namespace corvenna

#endif  // CORVENNA_TESTS_SUPPORT_SCRATCH_DIR_H_
