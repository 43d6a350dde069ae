#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/Files.h"
#include "platform/Log.h"

namespace kovo {
namespace {

constexpr size_t kMaxFileBytes = 16u << 20;

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

std::optional<Json> ToJson(plist_t node, int depth) {
  if (!node || depth > PropertyList::kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return Json(value != 0);
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // Negative integers are kept in two's complement.
      return Json(static_cast<int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return Json(value);
    }
    case PLIST_STRING: {
      // Read by length: the copying getter aborts on a NUL inside the text.
      uint64_t length = 0;
      const char* value = plist_get_string_ptr(node, &length);
      return Json(value ? std::string(value, length) : std::string());
    }
    case PLIST_DATA: {
      char* value = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &value, &length);
      std::vector<uint8_t> bytes(value, value + (value ? length : 0));
      std::free(value);
      return Json::binary(std::move(bytes));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return Json(sec + usec / 1e6);
    }
    case PLIST_ARRAY: {
      Json array = Json::array();
      uint32_t size = plist_array_get_size(node);
      for (uint32_t i = 0; i < size; ++i) {
        std::optional<Json> item = ToJson(plist_array_get_item(node, i), depth + 1);
        if (item) array.push_back(std::move(*item));
      }
      return array;
    }
    case PLIST_DICT: {
      Json object = Json::object();
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      if (!iter) return object;
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        // Safe: the document was checked for keys holding a NUL byte.
        plist_dict_next_item(node, iter, &key, &value);
        if (!value) {
          std::free(key);
          break;
        }
        std::optional<Json> item = ToJson(value, depth + 1);
        if (key && item) object[key] = std::move(*item);
        std::free(key);
      }
      std::free(iter);
      return object;
    }
    default:
      return std::nullopt;
  }
}

plist_t FromJson(const Json& value, int depth) {
  if (depth > PropertyList::kMaxDepth) return nullptr;
  switch (value.type()) {
    case Json::value_t::boolean:
      return plist_new_bool(value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return plist_new_uint(value.get<uint64_t>());
    case Json::value_t::number_float:
      return plist_new_real(value.get<double>());
    case Json::value_t::string:
      return plist_new_string(value.get_ref<const std::string&>().c_str());
    case Json::value_t::binary: {
      const auto& bytes = value.get_binary();
      return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    case Json::value_t::array: {
      plist_t array = plist_new_array();
      for (const Json& item : value) {
        if (plist_t node = FromJson(item, depth + 1)) plist_array_append_item(array, node);
      }
      return array;
    }
    case Json::value_t::object: {
      plist_t dict = plist_new_dict();
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (plist_t node = FromJson(it.value(), depth + 1)) {
          plist_dict_set_item(dict, it.key().c_str(), node);
        }
      }
      return dict;
    }
    default:
      return nullptr;
  }
}

// True when a string or key of the parsed document holds a NUL byte. XML
// never holds one, but a binary list can (a UTF-16 U+0000), and libplist's
// key and string getters abort on it. Its XML writer copies every text by
// length, so such a byte shows up in the written document.
bool HoldsNulText(plist_t root) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  if (!xml) return true;
  const bool nul = std::memchr(xml, '\0', length) != nullptr;
  plist_to_xml_free(xml);
  return nul;
}

// Big-endian unsigned number of `size` bytes at `at`; none when it does not
// fit in what `bytes` holds.
std::optional<uint64_t> ReadBigEndian(const std::string& bytes, uint64_t at, uint64_t size) {
  if (size == 0 || size > 8 || at > bytes.size() || size > bytes.size() - at) return std::nullopt;
  uint64_t value = 0;
  for (uint64_t i = 0; i < size; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// True when an ASCII string (also a dictionary key) of a binary list holds a
// NUL byte. libplist keeps such a text only up to the NUL, so "a\0b" would
// read as "a" and two keys could become one: the file is damaged. Walks the
// object table; whatever does not fit is left for libplist to refuse.
bool BinaryAsciiTextHoldsNul(const std::string& bytes) {
  constexpr uint64_t kHeader = 8, kTrailer = 32;
  if (bytes.size() < kHeader + kTrailer) return false;
  const uint64_t trailer = bytes.size() - kTrailer;
  const uint64_t offsetSize = static_cast<uint8_t>(bytes[trailer + 6]);
  const std::optional<uint64_t> count = ReadBigEndian(bytes, trailer + 8, 8);
  const std::optional<uint64_t> table = ReadBigEndian(bytes, trailer + 24, 8);
  if (offsetSize == 0 || offsetSize > 8 || !count || !table || *table > trailer ||
      *count > (trailer - *table) / offsetSize) {
    return false;
  }
  for (uint64_t i = 0; i < *count; ++i) {
    const std::optional<uint64_t> object = ReadBigEndian(bytes, *table + i * offsetSize, offsetSize);
    if (!object || *object < kHeader || *object >= trailer) continue;
    const uint8_t marker = static_cast<uint8_t>(bytes[*object]);
    if ((marker & 0xF0) != 0x50) continue;  // not an ASCII string
    uint64_t start = *object + 1;
    uint64_t length = marker & 0x0F;
    if (length == 0x0F) {
      // The length follows as an integer object: 0x1N, then 2^N bytes.
      if (start >= trailer) continue;
      const uint8_t intMarker = static_cast<uint8_t>(bytes[start]);
      if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3) continue;
      const uint64_t size = uint64_t{1} << (intMarker & 0x0F);
      const std::optional<uint64_t> value = ReadBigEndian(bytes, start + 1, size);
      if (!value) continue;
      start += 1 + size;
      length = *value;
    }
    if (start > trailer || length > trailer - start) continue;
    if (std::memchr(bytes.data() + start, '\0', length) != nullptr) return true;
  }
  return false;
}

}  // namespace

std::optional<Json> PropertyList::parse(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > kMaxFileBytes) return std::nullopt;
  // A NUL byte has no place in an XML document; libplist would keep it
  // inside a text.
  const bool binary = bytes.compare(0, 8, "bplist00") == 0;
  if (!binary && bytes.find('\0') != std::string::npos) return std::nullopt;
  if (binary && BinaryAsciiTextHoldsNul(bytes)) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  PlistHandle handle(root);
  if (!root || HoldsNulText(root)) return std::nullopt;
  return ToJson(root, 0);
}

std::optional<Json> PropertyList::readFile(const std::string& path) {
  std::optional<std::vector<uint8_t>> bytes = Files::read(path, kMaxFileBytes);
  if (!bytes) return std::nullopt;
  std::optional<Json> value = parse(std::string(bytes->begin(), bytes->end()));
  // A file that is there but cannot be read is read as missing; the line
  // says which file to mend or remove.
  if (!value) LogPlain("property list " + path + " is damaged; it is read as missing");
  return value;
}

bool PropertyList::writeFile(const std::string& path, const Json& value) {
  PlistHandle root(FromJson(value, 0));
  if (!root) return false;
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(static_cast<plist_t>(root.get()), &xml, &length);
  if (!xml) return false;
  std::vector<uint8_t> bytes(xml, xml + length);
  plist_to_xml_free(xml);
  return Files::writeAtomically(path, bytes);
}

}  // namespace kovo
