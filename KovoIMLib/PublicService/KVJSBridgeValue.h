#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kovo {
class Image;
}

// One decoded entry of a public-service page's bridge message: a text, a
// number, a boolean, an image or an array of such values. An array element
// that has no native value (an unknown type, an image that does not decode)
// stays in its place as the empty value, so indexes keep their meaning.
struct KVJSValue {
  using Array = std::vector<KVJSValue>;
  std::variant<std::monostate, std::string, double, bool, std::shared_ptr<const kovo::Image>, Array> value;

  bool isEmpty() const { return std::holds_alternative<std::monostate>(value); }
  const std::string* text() const { return std::get_if<std::string>(&value); }
  const double* number() const { return std::get_if<double>(&value); }
  const bool* boolean() const { return std::get_if<bool>(&value); }
  const std::shared_ptr<const kovo::Image>* image() const {
    return std::get_if<std::shared_ptr<const kovo::Image>>(&value);
  }
  const Array* array() const { return std::get_if<Array>(&value); }
};

// A decoded bridge message: entry name to value. Entries without a native
// value are left out.
using KVJSDictionary = std::map<std::string, KVJSValue>;
