/*
 * Builds a multipart/form-data body from text fields and file parts kept in the order they were
 * added. makeBoundary checks candidates only against the values present when it runs, so it must
 * be called after every addField and addFile. encode then writes the fields' parts, then the
 * files' parts, then the closing delimiter. Header values are escaped by HeaderQuoted, but field
 * values and file bytes are copied raw, which is why the boundary must not occur in them.
 */
#include "platform/MultipartForm.h"

#include <algorithm>
#include <random>
#include <string_view>

namespace kovo {
namespace {

// A value as it may stand between the quotes of a part header.
std::string HeaderQuoted(std::string_view text) {
  // Only '"', CR and LF are replaced; every other byte, '%' included, is copied unchanged.
  // Example: `a"b` becomes `a%22b`.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void Append(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Serves both std::string and byte-vector haystacks, so one search covers names, values and file
// bytes.
template <typename Bytes>
bool Contains(const Bytes& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

}  // namespace

void MultipartForm::addField(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void MultipartForm::addFile(File file) { files_.push_back(std::move(file)); }

// Example with boundary "B" and one field a=1: "--B\r\nContent-Disposition: form-data;
// name=\"a\"\r\n\r\n1\r\n--B--\r\n". An empty form gives only "--B--\r\n".
std::vector<uint8_t> MultipartForm::encode(const std::string& boundary) const {
  std::vector<uint8_t> out;
  for (const auto& [name, value] : fields_) {
    Append(out, "--" + boundary + "\r\n");
    Append(out, "Content-Disposition: form-data; name=\"" + HeaderQuoted(name) + "\"\r\n\r\n");
    Append(out, value);
    Append(out, "\r\n");
  }
  for (const File& file : files_) {
    Append(out, "--" + boundary + "\r\n");
    Append(out, "Content-Disposition: form-data; name=\"" + HeaderQuoted(file.name) +
                    "\"; filename=\"" + HeaderQuoted(file.fileName) + "\"\r\n");
    // The content type also passes through HeaderQuoted, so a caller-supplied type cannot break
    // out of its header line.
    std::string type = file.contentType.empty() ? "application/octet-stream" : file.contentType;
    Append(out, "Content-Type: " + HeaderQuoted(type) + "\r\n\r\n");
    out.insert(out.end(), file.bytes.begin(), file.bytes.end());
    Append(out, "\r\n");
  }
  Append(out, "--" + boundary + "--\r\n");
  return out;
}

std::string MultipartForm::makeBoundary() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device seed;
  // Two 32-bit draws fill the 64-bit seed. The cast comes before the shift so the high half is not
  // lost.
  std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
  for (;;) {
    std::string boundary = "Boundary-";
    // Each digit takes the low four bits of one 64-bit draw, giving 32 digits, or 128 random bits,
    // per candidate.
    for (int i = 0; i < 32; ++i) boundary.push_back(kHex[random() & 0x0f]);
    // The loop only ends once a candidate is absent from every name, value, file name, content
    // type and file body.
    if (!occursInValues(boundary)) return boundary;
  }
}

bool MultipartForm::occursInValues(const std::string& text) const {
  for (const auto& [name, value] : fields_) {
    if (Contains(name, text) || Contains(value, text)) return true;
  }
  for (const File& file : files_) {
    if (Contains(file.name, text) || Contains(file.fileName, text) ||
        Contains(file.contentType, text) || Contains(file.bytes, text)) {
      return true;
    }
  }
  return false;
}

}  // namespace kovo
