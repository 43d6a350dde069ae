/*
 * Turns a message content into the payload, object name and persistence flag the core takes. Also
 * gives readable class names and byte counts for log lines, so no content text reaches the log.
 */
#include "KovoIMLib/KVContentEncoding.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>
#include <vector>

#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/Utilities/KVContentClass.h"

KVEncodedContent KVEncodeContent(const KVMessageContent& content) {
  KVEncodedContent encoded;
  if (std::optional<std::vector<uint8_t>> bytes = content.encode()) {
    // The encoded bytes are copied into the string as they are; a content whose encode gives
    // nothing leaves payload empty.
    encoded.payload.emplace(bytes->begin(), bytes->end());
  }
  const KVContentClass& contentClass = content.contentClass();
  encoded.objectName = contentClass.getObjectName();
  encoded.persistentFlag = contentClass.persistentFlag();
  return encoded;
}

std::string KVContentClassName(const KVMessageContent& content) {
  const char* mangled = typeid(content).name();
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // Falls back to the mangled name when demangling fails; std::free on the null pointer left by a
  // failure does nothing.
  std::string name = (status == 0 && readable != nullptr) ? readable : mangled;
  std::free(readable);
  return name;
}

std::string KVPayloadForLog(const std::optional<std::string>& payload) {
  if (!payload) return "(null)";
  return "<" + std::to_string(payload->size()) + " bytes>";
}
