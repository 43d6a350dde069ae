/*
 * A user value with an optional display name, and its keyed archive form.
 */
#include "KovoIMLib/KVMessage/KVUserInfo.h"

#include "KovoIMLib/Utilities/KVCoder.h"

KVUserInfo::KVUserInfo(std::optional<std::string> userId, std::optional<std::string> name,
                       std::optional<std::string> portrait)
    : userId(std::move(userId)), portraitUri(std::move(portrait)), name_(std::move(name)) {}

std::string KVUserInfo::name() const {
  if (name_) return *name_;
  // Example: with no name and userId "42", this gives "user<42>"; with no id either, it gives
  // "user<>".
  return "user<" + userId.value_or("") + ">";
}

void KVUserInfo::encodeWithCoder(KVCoder& coder) const {
  coder.encodeText(userId, "userId");
  // The archive stores name(), not the stored name, so a nameless user comes back with the
  // fallback text as its stored name.
  coder.encodeText(name(), "name");
  coder.encodeText(portraitUri, "portraitUri");
}

std::shared_ptr<KVUserInfo> KVUserInfo::initWithCoder(const KVCoder& coder) {
  auto user = std::make_shared<KVUserInfo>();
  user->userId = coder.decodeTextForKey("userId");
  user->name_ = coder.decodeTextForKey("name");
  user->portraitUri = coder.decodeTextForKey("portraitUri");
  return user;
}
