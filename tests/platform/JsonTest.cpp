/*
 * Checks JsonText parsing and dumping, and the JsonValue readers that turn any Json into a number
 * or a flag. Each test runs a table of inputs with their expected results, so a new case is one
 * more row.
 */
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kovo {
namespace {

TEST(JsonText, ParseAcceptsOnlyObjectsAndArraysAtTop) {
  struct Case {
    const char* text;
    bool parses;
  } cases[] = {
      {"{}", true},       {"[1,2]", true},      {"{\"a\":{\"b\":[]}}", true},
      {"1", false},       {"\"x\"", false},     {"null", false},
      {"", false},        {"{", false},         {"{\"a\":1,}", false},
      {"{} x", false},    {"\xff{}", false},    {"{\"a\":\"\xc3\"}", false},
  };
  for (const Case& c : cases) {
    // Top-level scalars, empty or unfinished text, trailing commas, trailing text and malformed
    // byte sequences must all fail.
    EXPECT_EQ(JsonText::parse(std::string(c.text)).has_value(), c.parses) << c.text;
  }
}

TEST(JsonText, RefusesNestingBeyondTheLimitWithoutRecursing) {
  std::string deep(100000, '[');
  EXPECT_FALSE(JsonText::parse(deep).has_value());
  // Exactly kMaxDepth levels must still parse, so the limit is inclusive, while 100000 opening
  // brackets must fail without exhausting the stack.
  std::string ok = std::string(JsonText::kMaxDepth, '[') + std::string(JsonText::kMaxDepth, ']');
  EXPECT_TRUE(JsonText::parse(ok).has_value());
  // Brackets inside strings do not count.
  std::string quoted = "{\"a\":\"" + std::string(1000, '[') + "\"}";
  EXPECT_TRUE(JsonText::parse(quoted).has_value());
}

TEST(JsonText, DumpIsCompactAndRefusesBadUtf8) {
  Json value = {{"a", 1}, {"b", {1, 2}}, {"c", "x/y"}};
  // The output adds no spaces and leaves '/' unescaped.
  EXPECT_EQ(*JsonText::dump(value), R"({"a":1,"b":[1,2],"c":"x/y"})");
  Json bad = {{"a", std::string("\xc3")}};
  EXPECT_FALSE(JsonText::dump(bad).has_value());
  EXPECT_FALSE(JsonText::dumpBytes(bad).has_value());
}

TEST(JsonValue, ReadsNumbersFromNumbersBooleansAndTexts) {
  struct Case {
    Json value;
    int64_t asLong;
    int32_t asInt;
    bool asBool;
    double asDouble;
  } cases[] = {
      {Json(42), 42, 42, true, 42.0},
      {Json(-7.9), -7, -7, true, -7.9},
      {Json(true), 1, 1, true, 1.0},
      {Json(false), 0, 0, false, 0.0},
      {Json("12"), 12, 12, true, 12.0},
      {Json("  -3abc"), -3, -3, true, -3.0},
      {Json("1.5"), 1, 1, true, 1.5},
      {Json("abc"), 0, 0, false, 0.0},
      {Json("yes"), 0, 0, true, 0.0},
      {Json("0001"), 1, 1, true, 1.0},
      {Json("00"), 0, 0, false, 0.0},
      {Json("99999999999999999999"), std::numeric_limits<int64_t>::max(),
       std::numeric_limits<int32_t>::max(), true, 1e20},
      {Json(int64_t{0x100000005}), 0x100000005, 5, true, 4294967301.0},
      {Json(1e300), std::numeric_limits<int64_t>::max(), std::numeric_limits<int32_t>::max(), true,
       1e300},
      {Json(nullptr), 0, 0, false, 0.0},
      {Json::array({1}), 0, 0, false, 0.0},
      {Json::object(), 0, 0, false, 0.0},
  };
  // Text is read after leading spaces and up to the first bad character, so '  -3abc' gives -3,
  // and fractions are cut toward zero, so -7.9 gives -7. Text that is too large clamps to each
  // type's maximum. A stored 64-bit integer is instead cut to its low 32 bits for intValue:
  // 0x100000005 is 4294967301 and gives 5. boolValue of text differs from the number: 'yes' is
  // true though it reads as 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(JsonValue::longLongValue(c.value), c.asLong);
    EXPECT_EQ(JsonValue::intValue(c.value), c.asInt);
    EXPECT_EQ(JsonValue::boolValue(c.value), c.asBool);
    EXPECT_DOUBLE_EQ(JsonValue::doubleValue(c.value), c.asDouble);
  }
}

}  // namespace
}  // namespace kovo
