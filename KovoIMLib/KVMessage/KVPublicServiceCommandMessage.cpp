/*
 * Turns a public-service menu tap into a command content and writes it as JSON. A menu item picks
 * the command word and its payload, and encode adds the sender after the texts.
 */
#include "KovoIMLib/KVMessage/KVPublicServiceCommandMessage.h"

#include "KovoIMLib/KVMessage/KVTextMembers.h"
#include "platform/Log.h"

std::shared_ptr<KVPublicServiceCommandMessage> KVPublicServiceCommandMessage::messageWithCommand(
    std::optional<std::string> command, std::optional<std::string> data) {
  auto message = std::make_shared<KVPublicServiceCommandMessage>();
  message->command = std::move(command);
  message->data = std::move(data);
  return message;
}

std::shared_ptr<KVPublicServiceCommandMessage> KVPublicServiceCommandMessage::messageFromMenuItem(
    const KVPublicServiceMenuItem& item) {
  // A click item sends its id as data: type 2 with id "k1" gives command "CLICK" and data "k1". A
  // view item sends its url instead.
  if (item.type == 2) return messageWithCommand("CLICK", item.id);
  if (item.type == 1) return messageWithCommand("VIEW", item.url);
  // Groups (type 0) and unknown types produce no message, so callers must handle a null result.
  kovo::LogPlain("fata error, this type messag should not send");
  return nullptr;
}

std::optional<std::vector<uint8_t>> KVPublicServiceCommandMessage::encode() const {
  kovo::Json object = kovo::Json::object();
  // "cmd" always travels; an unset command word has nothing to write.
  KVWriteTextMembers(object, {{"cmd", &command}, {"data", &data}, {"extra", &extra}});
  // The sender goes last, under "user", and only when senderUserInfo is set.
  writeUserInfo(object);
  return kovo::JsonText::dumpBytes(object);
}
