#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovo {

// Form fields in the order they are sent; a name may repeat.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// Percent-encoding of values that go into addresses and form bodies. Every
// byte outside the unreserved set (letters, digits, "-", ".", "_", "~") is
// written as "%XX" with upper-case hex digits, so a value can never end a
// query parameter, start another or change the path. Safe from any thread.
class UrlEncoding {
 public:
  static std::string percentEncode(std::string_view text);
  // Whether `text` holds only unreserved bytes, bytes of `alsoAllowed` and
  // complete "%XX" escapes, as percentEncode (and such separators) write it.
  static bool isPercentEncoded(std::string_view text, std::string_view alsoAllowed = {});

  // Decodes "%XX" escapes (and "+" as a space when `plusIsSpace`). A "%"
  // that is not followed by two hex digits is kept as it stands.
  static std::string percentDecode(std::string_view text, bool plusIsSpace = false);

  // "name=value&name=value" with both sides percent-encoded: the body of
  // an application/x-www-form-urlencoded request, or a query.
  static std::string formEncode(const FormFields& fields);

  // The address with the encoded fields added to its query ("?" or "&"),
  // before any "#fragment". No fields: the address unchanged.
  static std::string appendQuery(std::string_view url, const FormFields& fields);
};

}  // namespace kovo
