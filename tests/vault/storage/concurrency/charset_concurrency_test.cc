/*
 * Runs round trips from UCS-4 to UTF-16 and back on six threads at once and counts, per thread,
 * those that do not return the thread's own text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "vault/storage/charset.h"

namespace corvenna {
namespace {

// The converters keep state between calls: without the process-wide lock,
// interleaved conversions would mix their texts.
TEST(CharsetConcurrencyTest, ThreadsConvertAtOnceWithoutMixingTexts) {
  std::vector<std::thread> threads;
  std::vector<int> failures(6, 0);
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([t, &failures] {
      // Each thread has its own letter and length, from 40 times 'a' to 45 times 'f', so text from
      // another thread shows up.
      const std::u32string text(40 + t, static_cast<char32_t>(U'a' + t));
      for (int i = 0; i < 300; ++i) {
        char16_t* utf16 = nullptr;
        char32_t* back = nullptr;
        size_t bytes = 0;
        // The second conversion runs only if the first succeeded and filled utf16.
        bool ok = CharsetUcs4ToUStr(text.c_str(), &utf16, &bytes, true) == 0 &&
                  CharsetUStrToUcs4(utf16, &back, &bytes, true) == 0 && back == text;
        // Threads write separate elements, so the counts need no lock.
        failures[t] += !ok;
        free(utf16);
        free(back);
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace corvenna
