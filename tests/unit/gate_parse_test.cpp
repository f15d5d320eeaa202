// The version gate's reading of a FileVersion string, and the bounded text building
// its warning is composed with.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "gate/text_format.h"
#include "gate/tvicom.h"

namespace {

// Each string sits in a block of exactly its length, without a zero after it, so a
// read past its end is a read past the block (the sanitizers see it).
TEST(FileVersionParse, StopsAtTheStringsEndWithADefinedPair) {
  const struct {
    const char* text;
    int32_t major;
    int32_t minor;
  } cases[] = {
      {"57.3.18.3737", 57, 3},
      {"51.180.0.0", 51, 180},
      {"51.", 51, 0},
      {"51", 51, 0},
      {"", 0, 0},
      {"0.0", 0, 0},
      {"abc", 0, 0},
      {".7", 0, 7},
      {"51a.180b", 51, 180},
      {"51,180", 51, 0},
      {"-1.-2", 0, 0},
      {"99999999999.1", INT32_MAX, 1},
      {"1.99999999999", 1, INT32_MAX},
      {"2147483647.2147483648", INT32_MAX, INT32_MAX},
  };
  for (const auto& row : cases) {
    const size_t length = strlen(row.text);
    std::unique_ptr<char[]> exact(new char[length]);
    memcpy(exact.get(), row.text, length);
    int32_t major = -5;
    int32_t minor = -5;
    ParseFileVersion(exact.get(), static_cast<uint32_t>(length), &major, &minor);
    EXPECT_EQ(major, row.major) << '"' << row.text << '"';
    EXPECT_EQ(minor, row.minor) << '"' << row.text << '"';
  }
}

TEST(FileVersionParse, EndsAtTheFirstZeroWithinTheLength) {
  const char text[] = "51.1\0" "80";
  int32_t major = 0;
  int32_t minor = 0;
  ParseFileVersion(text, sizeof text, &major, &minor);
  EXPECT_EQ(major, 51);
  EXPECT_EQ(minor, 1);
}

TEST(TextFormat, PlaceholdersTakeArgumentsOfTheirKindOnly) {
  const TextArg numbers[] = {TextNumber(51), TextNumber(180)};
  const TextArg mixed[] = {TextString("x%dy"), TextNumber(INT32_MIN)};
  const struct {
    const char* format;
    const TextArg* args;
    uint32_t count;
    const char* expected;
  } cases[] = {
      {"is version %d.%d", numbers, 2, "is version 51.180"},
      {"%s%d.%d", numbers, 2, "%s51.180"},   // no text argument for %s
      {"%d.%d.%d", numbers, 2, "51.180.%d"}, // arguments run out
      {"%s|%d", mixed, 2, "x%dy|-2147483648"},
      {"100%% %x %", nullptr, 0, "100% %x %"},
      {"%s", nullptr, 0, "%s"},
  };
  for (const auto& row : cases) {
    char buffer[64];
    TextBuffer out;
    TextStart(&out, buffer, sizeof buffer);
    TextAppendFormat(&out, row.format, row.args, row.count);
    EXPECT_STREQ(buffer, row.expected) << row.format;
    EXPECT_EQ(out.length, strlen(row.expected)) << row.format;
  }
}

// Whatever is appended, the text stops one byte short of the buffer's end and is
// zero-terminated there; nothing lands in the guard bytes after it.
TEST(TextFormat, NeverPassesTheBuffer) {
  char buffer[16];
  memset(buffer, '#', sizeof buffer);
  TextBuffer out;
  TextStart(&out, buffer, 12);
  TextAppend(&out, "abc");
  const TextArg args[] = {TextNumber(-2147483647 - 1), TextString("long text here")};
  TextAppendFormat(&out, "%d%s", args, 2);
  TextAppendHex4(&out, 0xBEEF);
  EXPECT_EQ(std::string(buffer, 12), std::string("abc-2147483\0", 12));
  EXPECT_EQ(std::string(buffer + 12, 4), "####");
  EXPECT_EQ(out.length, 11u);

  TextStart(&out, buffer, 8);
  TextAppend(&out, "\\x");
  TextAppendHex4(&out, 0x04E4);
  TextAppendHex4(&out, 0x0409);
  EXPECT_STREQ(buffer, "\\x04e40");
}

}  // namespace
