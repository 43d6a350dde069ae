/*
 * Percent-encodes and decodes bytes for addresses and form bodies, and builds queries from ordered
 * name-value pairs. formEncode runs both sides of each pair through percentEncode, and appendQuery
 * splices that result into an address before its fragment. isPercentEncoded checks text against
 * the same unreserved set that percentEncode leaves alone.
 */
#include "platform/UrlEncoding.h"

namespace kovo {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string UrlEncoding::percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Each byte grows to at most three, so one reservation covers the worst case. Example: a space
  // becomes "%20" and "é" (bytes C3 A9) becomes "%C3%A9".
  out.reserve(text.size() * 3);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

bool UrlEncoding::isPercentEncoded(std::string_view text, std::string_view alsoAllowed) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsUnreserved(static_cast<unsigned char>(c)) || alsoAllowed.find(c) != std::string_view::npos) {
      continue;
    }
    // A "%" needs two hex digits inside the text: a trailing "%4" or a "%zz" makes the text count
    // as not encoded.
    if (c != '%' || i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
      return false;
    }
    i += 2;
  }
  return true;
}

std::string UrlEncoding::percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int high = HexValue(text[i + 1]);
      int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // An escape is taken before the "+" rule, so with plusIsSpace "a%2Bb+c" decodes to "a+b
        // c".
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::string UrlEncoding::formEncode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += percentEncode(name);
    out.push_back('=');
    out += percentEncode(value);
  }
  return out;
}

std::string UrlEncoding::appendQuery(std::string_view url, const FormFields& fields) {
  if (fields.empty()) return std::string(url);
  size_t hash = url.find('#');
  std::string_view base = url.substr(0, hash);
  std::string out(base);
  if (base.find('?') == std::string_view::npos) {
    out.push_back('?');
  } else if (!base.empty() && base.back() != '?' && base.back() != '&') {
    out.push_back('&');
  }
  out += formEncode(fields);
  if (hash != std::string_view::npos) out += url.substr(hash);
  return out;
}

}  // namespace kovo
