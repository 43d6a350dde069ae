#pragma once

// How the facade turns a content into what the core stores and sends.

#include <memory>
#include <optional>
#include <string>

class KVMessageContent;

// A content as the core takes it: the UTF-8 JSON payload (none when the
// content encodes to nothing) and the object name of the content's class.
struct KVEncodedContent {
  std::optional<std::string> payload;
  std::string objectName;
  // Bit 0: store the message locally; bit 1: a received one counts as unread.
  unsigned long persistentFlag = 0;
};

KVEncodedContent KVEncodeContent(const KVMessageContent& content);

// The content's class name, readable, for log lines.
std::string KVContentClassName(const KVMessageContent& content);

// "<N bytes>" for a payload (never its text: contents stay out of the log),
// "(null)" for none.
std::string KVPayloadForLog(const std::optional<std::string>& payload);
