/*
 * Expat calls the Reader's handlers while it parses. Each start tag pushes a Frame holding the
 * element's attributes, and character data collects in the innermost open frame. Each end tag pops
 * that frame, adds its trimmed text, and files its object under the parent, or under the result
 * when no parent is left. Any handler can record a first error and stop the parser, and
 * dictionaryForXMLString checks that error before Expat's own status, so a handler's reason is
 * what the caller sees.
 */
#include "platform/XmlDictionary.h"

#include <expat.h>

#include <memory>
#include <set>
#include <vector>

namespace kovo {
namespace {

// Expat joins a namespace URI and a local name with this byte.
constexpr char kNamespaceSeparator = '\x1F';

// With namespace processing on, Expat hands a name as URI, separator, local name. Keeping what
// follows the last separator gives the local name, and a name without a namespace passes through
// whole.
std::string LocalName(const XML_Char* name) {
  std::string_view full(name);
  size_t cut = full.rfind(kNamespaceSeparator);
  if (cut != std::string_view::npos) full.remove_prefix(cut + 1);
  return std::string(full);
}

// Only space, tab, CR and LF count as white space. Text made only of them gives an empty string,
// which OnEnd treats as no text. For "  ab \n", first is 2 and last is 3, so substr(2, 2) gives
// "ab".
std::string Trimmed(const std::string& text) {
  const char* space = " \t\r\n";
  size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// One open element: its object, its text so far, and which of its child
// names already hold an array.
struct Frame {
  std::string name;
  Json object = Json::object();
  std::string text;
  // Marks names that AddChild has already turned into an array, so a third child of that name is
  // appended instead of wrapping the existing array in a new one.
  std::set<std::string> repeated;
};

// Shared by the Expat callbacks through the parser's user data: the stack of open elements, the
// result and the first error.
struct Reader {
  XML_Parser parser = nullptr;
  int maxDepth = 0;
  std::vector<Frame> open;
  Json root = Json::object();
  // Set when a top-level element closes. If no element ever completes, the read is refused.
  bool hasRoot = false;
  std::string error;

  void fail(const char* why) {
    // Only the first reason is kept, so a later failure cannot replace the one that stopped the
    // parse.
    if (error.empty()) error = why;
    XML_StopParser(parser, XML_FALSE);
  }

  // The first child of a name is stored as it is. The second turns the entry into [first, second]
  // and marks the name repeated, and later ones are appended. For example, <a><b/><b/><b/></a>
  // gives a the member b: [{}, {}, {}].
  static void AddChild(Frame& parent, const std::string& name, Json child) {
    auto found = parent.object.find(name);
    if (found == parent.object.end()) {
      parent.object[name] = std::move(child);
    } else if (parent.repeated.count(name) != 0) {
      found->push_back(std::move(child));
    } else {
      Json list = Json::array();
      list.push_back(std::move(*found));
      list.push_back(std::move(child));
      *found = std::move(list);
      parent.repeated.insert(name);
    }
  }

  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<Reader*>(data);
    // The check runs before the push. With maxDepth 64, the 65th nested start tag finds 64 frames
    // open and stops the parse.
    if (static_cast<int>(self->open.size()) >= self->maxDepth) {
      self->fail("elements nested too deeply");
      return;
    }
    Frame frame;
    frame.name = LocalName(name);
    // Expat passes attributes as name, value pairs ended by a null name, so the loop steps by two.
    // Two attributes with the same local name in different namespaces keep the later value.
    for (const XML_Char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
      frame.object[LocalName(a[0])] = std::string(a[1]);
    }
    self->open.push_back(std::move(frame));
  }

  static void XMLCALL OnEnd(void* data, const XML_Char* /*name*/) {
    auto* self = static_cast<Reader*>(data);
    if (self->open.empty()) return;
    Frame frame = std::move(self->open.back());
    self->open.pop_back();
    std::string text = Trimmed(frame.text);
    // Text is attached only when the element closes, so any text before and after its child
    // elements has been joined before trimming.
    if (!text.empty()) frame.object[XmlDictionary::kTextKey] = std::move(text);
    if (self->open.empty()) {
      // An element with no open parent is the root and is stored under its own name in the result
      // object.
      self->root[frame.name] = std::move(frame.object);
      self->hasRoot = true;
    } else {
      AddChild(self->open.back(), frame.name, std::move(frame.object));
    }
  }

  static void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    auto* self = static_cast<Reader*>(data);
    // Expat may split one run of text into several calls, so the pieces are appended. Text outside
    // any element is dropped.
    if (!self->open.empty() && length > 0) self->open.back().text.append(text, length);
  }

  static void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
    static_cast<Reader*>(data)->fail("document type declarations are not accepted");
  }

  static void XMLCALL OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
    static_cast<Reader*>(data)->fail("entity declarations are not accepted");
  }

  static int XMLCALL OnExternalEntity(XML_Parser, const XML_Char*, const XML_Char*,
                                      const XML_Char*, const XML_Char*) {
    // Returning an error status makes Expat fail the parse at any external entity reference.
    return XML_STATUS_ERROR;  // nothing outside the text is ever read
  }

};

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::optional<Json> XmlDictionary::dictionaryForXMLString(std::string_view xml,
                                                          std::string* error) {
  return dictionaryForXMLString(xml, Limits{}, error);
}

std::optional<Json> XmlDictionary::dictionaryForXMLString(std::string_view xml,
                                                          const Limits& limits,
                                                          std::string* error) {
  auto refuse = [error](std::string why) -> std::optional<Json> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  if (xml.size() > limits.maxBytes) return refuse("text too long");
  // XML_Parse takes the length as an int, so this bound keeps the cast below exact even when
  // maxBytes is set higher.
  if (xml.size() > static_cast<size_t>(INT32_MAX)) return refuse("text too long");

  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
      XML_ParserCreateNS("UTF-8", kNamespaceSeparator));
  if (!parser) return refuse("no memory for the XML parser");
  Reader reader;
  reader.parser = parser.get();
  reader.maxDepth = limits.maxDepth;
  // Every handler recovers the Reader from this pointer, and the Reader outlives the XML_Parse
  // call below.
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), &Reader::OnStart, &Reader::OnEnd);
  XML_SetCharacterDataHandler(parser.get(), &Reader::OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), &Reader::OnDoctype);
  XML_SetEntityDeclHandler(parser.get(), &Reader::OnEntityDecl);
  XML_SetExternalEntityRefHandler(parser.get(), &Reader::OnExternalEntity);
  // Parameter entities are never parsed, so no external DTD subset is fetched.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  // The whole text is given in one call, with isFinal set.
  const XML_Status status =
      XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // This is checked before the status. After XML_StopParser the status is an error whose text
  // would only say that parsing was aborted.
  if (!reader.error.empty()) return refuse(reader.error);
  if (status != XML_STATUS_OK) {
    const char* why = XML_ErrorString(XML_GetErrorCode(parser.get()));
    return refuse(why != nullptr ? why : "not well-formed");
  }
  // A well-formed parse can still end without a finished element, for example on empty input.
  if (!reader.hasRoot) return refuse("no root element");
  return std::move(reader.root);
}

}  // namespace kovo
