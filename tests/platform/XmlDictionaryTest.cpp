/*
 * Table-driven tests that turn an XML string into a JSON dictionary. Each named case gives the
 * input and either the expected compact JSON or nullptr for a refusal, and a refusal must also set
 * the error text. Element text sits under "text" after trimming, text around children is joined,
 * attributes become keys beside children, and repeated children become arrays. Any DOCTYPE,
 * undeclared entity, malformed input or nesting past 64 levels is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/XmlDictionary.h"

namespace kovo {
namespace {

struct XmlCase {
  const char* name;
  std::string xml;
  // Parsed with Json::parse before comparing, so key order and spacing in the literal do not
  // matter.
  const char* expected;  // compact JSON, or nullptr for a refusal
};

class XmlDictionaryCases : public ::testing::TestWithParam<XmlCase> {};

TEST_P(XmlDictionaryCases, ReadsAsExpected) {
  const XmlCase& c = GetParam();
  std::string error;
  std::optional<Json> read = XmlDictionary::dictionaryForXMLString(c.xml, &error);
  // A refusal must both return nothing and say why in error.
  if (c.expected == nullptr) {
    EXPECT_FALSE(read.has_value()) << read->dump();
    EXPECT_FALSE(error.empty());
  } else {
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(*read, Json::parse(c.expected));
  }
}

// Builds the given number of nested empty <e> elements: 64 levels pass and 65 are refused.
std::string Nested(int levels) {
  std::string xml;
  for (int i = 0; i < levels; ++i) xml += "<e>";
  for (int i = 0; i < levels; ++i) xml += "</e>";
  return xml;
}

// Entity definitions that multiply in size when expanded; the case expects a refusal.
const std::string kLaughs =
    "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
    "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]><lolz>&lol2;</lolz>";

// Each case's name field becomes its test name suffix, so names must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Xml, XmlDictionaryCases,
    ::testing::Values(
        XmlCase{"Elements", "<navi><server>a:1</server><uploadServer>b</uploadServer></navi>",
                R"({"navi":{"server":{"text":"a:1"},"uploadServer":{"text":"b"}}})"},
        XmlCase{"TextTrimmed", "<a>\n  x y \t</a>", R"({"a":{"text":"x y"}})"},
        XmlCase{"EmptyElementHasNoText", "<a><b/><c>  </c></a>", R"({"a":{"b":{},"c":{}}})"},
        XmlCase{"RepeatedBecomesArray", "<a><b>1</b><b>2</b><b>3</b></a>",
                R"({"a":{"b":[{"text":"1"},{"text":"2"},{"text":"3"}]}})"},
        XmlCase{"Attributes", "<a k=\"v\"><b id=\"7\">t</b></a>",
                R"({"a":{"k":"v","b":{"id":"7","text":"t"}}})"},
        XmlCase{"NamespacesUseLocalNames",
                "<n:navi xmlns:n=\"urn:x\"><n:server>s</n:server></n:navi>",
                R"({"navi":{"server":{"text":"s"}}})"},
        XmlCase{"PredefinedEntitiesAndCdata", "<a>&lt;{&quot;k&quot;:1}&gt;<![CDATA[&x]]></a>",
                R"({"a":{"text":"<{\"k\":1}>&x"}})"},
        XmlCase{"JsonText", "<navi><location>{\"configure\":1}</location></navi>",
                R"({"navi":{"location":{"text":"{\"configure\":1}"}}})"},
        XmlCase{"MixedTextAroundChildren", "<a>x<b>y</b>z</a>",
                R"({"a":{"b":{"text":"y"},"text":"xz"}})"},
        XmlCase{"Doctype", "<!DOCTYPE a><a>x</a>", nullptr},
        XmlCase{"EntityExpansion", kLaughs, nullptr},
        XmlCase{"ExternalEntity",
                "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", nullptr},
        XmlCase{"UndeclaredEntity", "<a>&e;</a>", nullptr},
        XmlCase{"NotWellFormed", "<a><b></a>", nullptr},
        XmlCase{"Empty", "", nullptr},
        XmlCase{"TwoRoots", "<a/><b/>", nullptr},
        XmlCase{"TooDeep", Nested(65), nullptr}),
    [](const ::testing::TestParamInfo<XmlCase>& info) { return std::string(info.param.name); });

TEST(XmlDictionaryLimits, DepthAndSizeAreBounded) {
  EXPECT_TRUE(XmlDictionary::dictionaryForXMLString(Nested(64)).has_value()) << "64 levels pass";

  XmlDictionary::Limits small;
  small.maxBytes = 16;
  std::string error;
  // A limit of 16 lies between the two inputs: 17 bytes with 10 text characters fails with "text
  // too long", and 15 bytes with 8 passes.
  EXPECT_FALSE(XmlDictionary::dictionaryForXMLString("<a>0123456789</a>", small, &error));
  EXPECT_EQ(error, "text too long");
  EXPECT_TRUE(XmlDictionary::dictionaryForXMLString("<a>01234567</a>", small));
}

}  // namespace
}  // namespace kovo
