/*
 * Reads and writes values in a JSON object by key. Plain numbers, booleans and text are stored
 * directly. Bytes, images, JSON values and nested contents are wrapped in one-member objects
 * tagged "$data", "$image", "$json" or "$class", so a decoder can tell them apart. finish tags the
 * root with a class name and serializes it, and open parses bytes and checks that tag before
 * giving back a coder. Missing or mistyped values decode as 0, false, nullopt or nullptr rather
 * than failing.
 */
#include "KovoIMLib/Utilities/KVCoder.h"

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVArchiveClasses.h"
#include "KovoIMLib/Utilities/KVUtilities.h"

namespace {

constexpr const char* kClassKey = "$class";
constexpr const char* kDataKey = "$data";
constexpr const char* kImageKey = "$image";
constexpr const char* kJsonKey = "$json";

// The one member of a tagged value such as {"$data": "..."}, or nullptr.
const kovo::Json* Tagged(const kovo::Json* value, const char* tag) {
  // A value that is not an object, such as a plain string, is not tagged.
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(tag);
  return it == value->end() ? nullptr : &*it;
}

std::optional<std::vector<uint8_t>> Base64Member(const kovo::Json* value, const char* tag) {
  const kovo::Json* text = Tagged(value, tag);
  if (!text || !text->is_string()) return std::nullopt;
  return KVUtilities::dataWithBase64EncodedString(text->get<std::string>());
}

}  // namespace

const kovo::Json* KVCoder::find(const char* key) const {
  // A container that is not an object makes every key read as missing.
  if (!container_.is_object()) return nullptr;
  auto it = container_.find(key);
  return it == container_.end() ? nullptr : &*it;
}

void KVCoder::encodeText(const std::optional<std::string>& value, const char* key) {
  // An absent text is stored as JSON null, so containsValueForKey then answers false.
  container_[key] = value ? kovo::Json(*value) : kovo::Json();
}

void KVCoder::encodeInteger(int64_t value, const char* key) { container_[key] = value; }
void KVCoder::encodeBool(bool value, const char* key) { container_[key] = value; }
void KVCoder::encodeDouble(double value, const char* key) { container_[key] = value; }

void KVCoder::encodeBytes(const std::optional<std::vector<uint8_t>>& value, const char* key) {
  if (!value) {
    container_[key] = nullptr;
    return;
  }
  // Bytes are base64 text inside a "$data" object, so a plain string under the key decodes as
  // nullopt.
  container_[key] = {{kDataKey, KVUtilities::base64EncodedStringFrom(value)}};
}

void KVCoder::encodeImage(const std::optional<kovo::Image>& value, const char* key) {
  // An image that fails to encode as PNG is stored as null, the same as no image.
  std::optional<std::vector<uint8_t>> png = value ? value->encodePng() : std::nullopt;
  if (!png) {
    container_[key] = nullptr;
    return;
  }
  container_[key] = {{kImageKey, KVUtilities::base64EncodedStringFrom(png)}};
}

void KVCoder::encodeJson(const std::optional<kovo::Json>& value, const char* key) {
  if (!value) {
    container_[key] = nullptr;
    return;
  }
  container_[key] = {{kJsonKey, *value}};
}

void KVCoder::encodeContent(const std::shared_ptr<KVMessageContent>& value, const char* key) {
  const char* className = value ? value->archiveClassName() : nullptr;
  if (!className) {
    container_[key] = nullptr;
    return;
  }
  KVCoder nested;
  value->encodeWithCoder(nested);
  // The class tag is set after encodeWithCoder, so it overrides any "$class" member the content
  // wrote itself.
  nested.container_[kClassKey] = className;
  container_[key] = std::move(nested.container_);
}

std::optional<std::string> KVCoder::decodeTextForKey(const char* key) const {
  const kovo::Json* value = find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

int64_t KVCoder::decodeInt64ForKey(const char* key) const {
  const kovo::Json* value = find(key);
  if (!value || !value->is_number_integer()) return 0;
  // An unsigned value wraps into int64_t; for example 18446744073709551615 becomes -1.
  // Floating-point values give 0.
  return value->is_number_unsigned() ? static_cast<int64_t>(value->get<uint64_t>())
                                     : value->get<int64_t>();
}

int32_t KVCoder::decodeInt32ForKey(const char* key) const {
  // Keeps the low 32 bits: 4294967297 gives 1, and 4294967295 gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(decodeInt64ForKey(key)));
}

bool KVCoder::decodeBoolForKey(const char* key) const {
  const kovo::Json* value = find(key);
  // Only a JSON boolean counts; the number 1 decodes as false.
  return value && value->is_boolean() && value->get<bool>();
}

double KVCoder::decodeDoubleForKey(const char* key) const {
  const kovo::Json* value = find(key);
  // Integers are accepted and converted to double.
  if (!value || !value->is_number()) return 0.0;
  return value->get<double>();
}

std::optional<std::vector<uint8_t>> KVCoder::decodeBytesForKey(const char* key) const {
  return Base64Member(find(key), kDataKey);
}

std::optional<kovo::Image> KVCoder::decodeImageForKey(const char* key) const {
  std::optional<std::vector<uint8_t>> png = Base64Member(find(key), kImageKey);
  if (!png) return std::nullopt;
  return kovo::Image::decode(*png);
}

std::optional<kovo::Json> KVCoder::decodeJsonForKey(const char* key) const {
  const kovo::Json* value = Tagged(find(key), kJsonKey);
  if (!value) return std::nullopt;
  return *value;
}

std::shared_ptr<KVMessageContent> KVCoder::decodeContentForKey(const char* key) const {
  const kovo::Json* value = find(key);
  const kovo::Json* className = Tagged(value, kClassKey);
  if (!className || !className->is_string()) return nullptr;
  // The nested object is copied into a coder of its own, which the content's initWithCoder reads.
  return KVArchiveClasses::contentWithCoder(className->get<std::string>(), KVCoder(*value));
}

bool KVCoder::containsValueForKey(const char* key) const {
  const kovo::Json* value = find(key);
  // A JSON null counts as absent, matching how the encoders write absent values.
  return value && !value->is_null();
}

std::optional<std::vector<uint8_t>> KVKeyedArchiver::finish(KVCoder& coder, const char* className) {
  // Works on a copy, so the coder's container is left unchanged. The class key overwrites any
  // "$class" member that was encoded.
  kovo::Json root = coder.container();
  root[kClassKey] = className;
  return kovo::JsonText::dumpBytes(root);
}

std::optional<KVCoder> KVKeyedUnarchiver::open(const std::vector<uint8_t>& bytes,
                                               const char* className) {
  std::optional<kovo::Json> root = kovo::JsonText::parse(bytes);
  // Parse failure, a root that is not an object, or a different class name all give nullopt.
  if (!root || !root->is_object()) return std::nullopt;
  auto it = root->find(kClassKey);
  if (it == root->end() || !it->is_string() || it->get<std::string>() != className) {
    return std::nullopt;
  }
  return KVCoder(std::move(*root));
}
