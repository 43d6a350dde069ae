#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Json.h"

namespace kovo {

// Turns an XML text into nested dictionaries. Each element becomes an
// object stored under its local name (namespace processing is on) in its
// parent's object; an element met again under the same parent turns that
// entry into an array of the objects in document order. Attributes become
// text members of their element's object, and the element's character
// content, trimmed of white space at both ends, is its member "text" when
// anything is left. The answer is an object holding the root element.
//
// Untrusted input is expected: a document type declaration fails the read,
// so no entity is ever declared or expanded and nothing external is
// loaded; the text's size and the elements' nesting are bounded. Never
// throws. Safe from any thread.
class XmlDictionary {
 public:
  struct Limits {
    size_t maxBytes = 1 << 20;
    int maxDepth = 64;
  };

  // None when the text is not well-formed, declares a DTD or passes a
  // limit; `error` (when given) then says why.
  static std::optional<Json> dictionaryForXMLString(std::string_view xml,
                                                    std::string* error = nullptr);
  static std::optional<Json> dictionaryForXMLString(std::string_view xml, const Limits& limits,
                                                    std::string* error = nullptr);

  static constexpr const char* kTextKey = "text";
};

}  // namespace kovo
