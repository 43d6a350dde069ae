#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/Json.h"

class KVMessage;
class KVMessageContent;

// What the user sees of model objects: the one-line digest of a message
// content, the localized name of a content type, time texts, and the
// user information attached to a local notification. Words come from the
// string table "KovoCloudKit"; times are read on the platform clock in the
// default time zone. Stateless apart from the image cache; safe from any
// thread. A digest may wait briefly on the user-info cache's queue.
class KVKitUtility {
 public:
  // The digest of a content; none for no content and for the notices that
  // have no text (a discussion notice of an unknown kind).
  static std::optional<std::string> formatMessage(const std::shared_ptr<KVMessageContent>& content);
  // The table's text for the object name of the content's class.
  static std::string localizedDescription(const KVMessageContent& content);

  // {"kv": {"cType", "fId", "oName", "tId"}} for a message; none for chat
  // rooms and types without a code. A missing sender, target or content
  // gives an empty text.
  static std::optional<kovo::Json> getNotificationUserInfoDictionary(const KVMessage& message);
  static std::optional<kovo::Json> getNotificationUserInfoDictionary(
      uint64_t conversationType, const std::optional<std::string>& fromUserId,
      const std::optional<std::string>& targetId, const KVMessageContent* content);

  // Time texts of a moment (seconds since 1970): for a conversation list
  // ("HH:mm" today, "Yesterday", else "yyyy-MM-dd") and for a message
  // ("HH:mm" today, "Yesterday HH:mm", else "yyyy-MM-dd HH:mm").
  static std::string ConvertMessageTime(int64_t seconds);
  static std::string ConvertChatMessageTime(int64_t seconds);

  // The picture "<name>.png" of the folder `bundleName` in the bundle
  // resources, shared while anyone holds it; none when it does not load.
  static std::shared_ptr<kovo::Image> imageNamed(const std::string& name,
                                                 const std::string& bundleName);
  // A 1 x 1 picture of the colour.
  static kovo::Image createImageWithColor(const kovo::Color& color);

  // The format with each "%@" (or "%N$@") replaced by an argument, and
  // "%%" by "%". Arguments go in as they stand: a "%" inside one is never
  // read as a placeholder. A placeholder without an argument becomes
  // nothing.
  static std::string substitute(const std::string& format,
                                std::initializer_list<std::string> arguments);
};
