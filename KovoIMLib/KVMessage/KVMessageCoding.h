#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The content contract. An instance turns itself into UTF-8 JSON bytes and
// fills itself from them; its class answers the wire object name
// (`static std::string getObjectName()`) and the persistent flag
// (`static unsigned long persistentFlag()`): bit 0 a message with this
// content is stored, bit 1 a received one counts as unread.
class KVMessageCoding {
 public:
  virtual ~KVMessageCoding() = default;
  // The content as compact UTF-8 JSON, or none (a content with no body, or
  // one that cannot be written).
  virtual std::optional<std::vector<uint8_t>> encode() const = 0;
  // Fills a freshly made content from the bytes (which may be absent).
  // Never throws, whatever the bytes hold.
  virtual void decodeWithData(const std::optional<std::vector<uint8_t>>& data) = 0;
};

// The class side of the contract, as a compile-time requirement.
template <typename T>
concept KVMessagePersistentCompatible = requires {
  { T::persistentFlag() } -> std::convertible_to<unsigned long>;
};

template <typename T>
concept KVMessageCodingClass = std::derived_from<T, KVMessageCoding> && requires {
  { T::getObjectName() } -> std::convertible_to<std::string>;
};

// Bits of the persistent flag.
constexpr unsigned long kKVPersistBit = 1;
constexpr unsigned long kKVCountBit = 2;
