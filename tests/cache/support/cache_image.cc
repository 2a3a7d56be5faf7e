// Host-file images of a cache location; apart from the fixture so that a
// binary may use them without the cache object.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/cache/support/test_cache.h"

namespace corvenna {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The streambuf iterator takes raw bytes; a formatted istream_iterator would skip whitespace
  // values.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The error can be dropped because a directory that could not be made shows up as a failed open,
  // and so as a false return.
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

CacheImage ReadCacheImage(const std::string& root) {
  CacheImage image;
  std::error_code error;
  // With an error code, a root that cannot be opened yields an empty range, and the failure is
  // reported after the loop.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root, error)) {
    if (!entry.is_regular_file()) continue;
    // Relative names let TestCache write the image back under a different location.
    std::string name = fs::relative(entry.path(), root).string();
    image.files[name] = ReadHostFile(entry.path().string());
  }
  if (error) ADD_FAILURE() << "cannot list " << root << ": " << error.message();
  return image;
}

}  // namespace corvenna
