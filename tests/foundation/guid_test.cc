#include "foundation/text/guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace corvenna {
namespace {

const Guid kSample = {0xdeadbeef, 0x0102, 0x4abc, {0x8f, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

bool SameGuid(const Guid& a, const Guid& b) {
  return memcmp(&a, &b, sizeof(Guid)) == 0;
}

TEST(GuidTest, TextIsThirtySixLowerCaseCharacters) {
  char text[64];
  memset(text, 'X', sizeof(text));
  EXPECT_EQ(GuidToText(text, kSample), 36);
  EXPECT_STREQ(text, "deadbeef-0102-4abc-8f00-112233445566");
  EXPECT_EQ(text[37], 'X');
}

TEST(GuidTest, ReadsBracedAndPlainTextBack) {
  for (const char* text :
       {"deadbeef-0102-4abc-8f00-112233445566", "{deadbeef-0102-4abc-8f00-112233445566}",
        "{DEADBEEF-0102-4ABC-8F00-112233445566}", "deadbeef01024abc8f00112233445566"}) {
    Guid read;
    GuidFromText(text, read);
    EXPECT_TRUE(SameGuid(read, kSample)) << text;
  }
}

TEST(GuidTest, ShortTextLeavesTheRestZero) {
  Guid read;
  memset(&read, 0xFF, sizeof(read));
  GuidFromText("{deadbeef-0102}", read);
  EXPECT_EQ(read.Data1, 0xdeadbeefu);
  EXPECT_EQ(read.Data2, 0x0102);
  EXPECT_EQ(read.Data3, 0);
  for (uint8_t byte : read.Data4) EXPECT_EQ(byte, 0);
  GuidFromText(nullptr, read);
  EXPECT_EQ(read.Data1, 0u);
}

TEST(GuidTest, NewGuidsAreRandomVersionFour) {
  Guid first = NewRandomGuid();
  Guid second = NewRandomGuid();
  EXPECT_FALSE(SameGuid(first, second));
  for (const Guid& guid : {first, second}) {
    EXPECT_EQ(guid.Data3 & 0xF000, 0x4000);
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
  }
}

}  // namespace
}  // namespace corvenna
