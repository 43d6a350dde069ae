#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Image.h"
#include "platform/Json.h"

class KVMessageContent;

// The keyed archive of the models: one keyed container per object, written
// as JSON text. An object archives itself with encodeWithCoder(coder) and is
// rebuilt by its class's initWithCoder(coder). Values: texts, integers,
// booleans, doubles, bytes, images (PNG), JSON values and nested contents;
// an absent value is written as null and reads back absent. Reads of a
// missing or mistyped key give absent, 0 or false: an archive never throws.
class KVCoder {
 public:
  KVCoder() = default;
  explicit KVCoder(kovo::Json container) : container_(std::move(container)) {}

  void encodeText(const std::optional<std::string>& value, const char* key);
  void encodeInteger(int64_t value, const char* key);
  void encodeBool(bool value, const char* key);
  void encodeDouble(double value, const char* key);
  void encodeBytes(const std::optional<std::vector<uint8_t>>& value, const char* key);
  void encodeImage(const std::optional<kovo::Image>& value, const char* key);
  void encodeJson(const std::optional<kovo::Json>& value, const char* key);
  // A content whose class has no archived form is written as null.
  void encodeContent(const std::shared_ptr<KVMessageContent>& value, const char* key);

  std::optional<std::string> decodeTextForKey(const char* key) const;
  int64_t decodeInt64ForKey(const char* key) const;
  int32_t decodeInt32ForKey(const char* key) const;  // keeps the low 32 bits
  bool decodeBoolForKey(const char* key) const;
  double decodeDoubleForKey(const char* key) const;
  std::optional<std::vector<uint8_t>> decodeBytesForKey(const char* key) const;
  std::optional<kovo::Image> decodeImageForKey(const char* key) const;
  std::optional<kovo::Json> decodeJsonForKey(const char* key) const;
  std::shared_ptr<KVMessageContent> decodeContentForKey(const char* key) const;

  bool containsValueForKey(const char* key) const;
  const kovo::Json& container() const { return container_; }

 private:
  const kovo::Json* find(const char* key) const;
  kovo::Json container_ = kovo::Json::object();
};

// Archives of whole objects: the class name under "$class" beside the keys.
class KVKeyedArchiver {
 public:
  // T offers kArchiveClassName and encodeWithCoder(KVCoder&) const.
  template <typename T>
  static std::optional<std::vector<uint8_t>> archivedDataWithRootObject(const T& root) {
    KVCoder coder;
    root.encodeWithCoder(coder);
    return finish(coder, T::kArchiveClassName);
  }
  static std::optional<std::vector<uint8_t>> finish(KVCoder& coder, const char* className);
};

class KVKeyedUnarchiver {
 public:
  // T offers kArchiveClassName and initWithCoder(const KVCoder&) answering a
  // shared object. None when the bytes are no archive of class T.
  template <typename T>
  static auto unarchiveObjectWithData(const std::vector<uint8_t>& bytes)
      -> decltype(T::initWithCoder(std::declval<const KVCoder&>())) {
    std::optional<KVCoder> coder = open(bytes, T::kArchiveClassName);
    if (!coder) return nullptr;
    return T::initWithCoder(*coder);
  }
  static std::optional<KVCoder> open(const std::vector<uint8_t>& bytes, const char* className);
};
