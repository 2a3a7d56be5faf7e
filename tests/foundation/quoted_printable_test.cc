#include "foundation/mail/quoted_printable.h"

#include <gtest/gtest.h>

#include <string>

namespace corvenna {
namespace {

TEST(QuotedPrintableTest, DecodeQuotedTable) {
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"a=41=zz=", "aA=zz"},
      {"=3D=3d", "=="},
      {"=4", "=4"},
      {"=", ""},
      {"x=00y", std::string("x\0y", 3)},
      {"soft=\r\nbreak", "soft=\r\nbreak"},
  };
  for (const Case& c : cases) {
    TextBuffer b;
    b.Set(c.text);
    EXPECT_EQ(DecodeQuoted(b), 0);
    EXPECT_EQ(std::string(b.Data(), static_cast<size_t>(b.Length())), c.expected) << c.text;
    EXPECT_EQ(b.Data()[b.Length()], '\0');
  }
}

}  // namespace
}  // namespace corvenna
