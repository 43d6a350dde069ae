#pragma once

#include <optional>
#include <string>

#include "KovoIMLib/PublicService/KVJSBridgeValue.h"
#include "platform/Image.h"
#include "platform/Json.h"

// Readable forms of decoded bridge values for the public-service tests:
// s:text, n:1.5, b:true, img:WxH, [a,b], "-" for an array element without
// value, none for no value; a dictionary as name=value pairs by name.
inline std::string Describe(const std::optional<KVJSValue>& value) {
  if (!value) return "none";
  if (value->isEmpty()) return "-";
  if (const std::string* text = value->text()) return "s:" + *text;
  if (const double* number = value->number()) return "n:" + kovo::Json(*number).dump();
  if (const bool* truth = value->boolean()) return *truth ? "b:true" : "b:false";
  if (const auto* image = value->image()) {
    return "img:" + std::to_string((*image)->width()) + "x" + std::to_string((*image)->height());
  }
  std::string out = "[";
  for (const KVJSValue& element : *value->array()) {
    if (out.size() > 1) out += ",";
    out += Describe(element);
  }
  return out + "]";
}

inline std::string Describe(const KVJSDictionary& dictionary) {
  std::string out;
  for (const auto& [name, value] : dictionary) out += (out.empty() ? "" : " ") + name + "=" + Describe(value);
  return out;
}
