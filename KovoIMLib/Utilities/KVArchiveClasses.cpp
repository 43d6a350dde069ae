/*
 * Rebuilds message contents from archived class names. A fixed table pairs each name with a
 * factory that calls that type's initWithCoder. The table is built on the first call and searched
 * in order, so a name matches its first entry only.
 */
#include "KovoIMLib/Utilities/KVArchiveClasses.h"

#include <utility>

#include "KovoIMLib/KVMessage/KVContactNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVDiscussionNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVImageMessage.h"
#include "KovoIMLib/KVMessage/KVLocationMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/KVMessage/KVVoiceMessage.h"
#include "KovoIMLib/Utilities/KVCoder.h"

namespace {

// One instantiation per content type gives every factory the same function-pointer type, so all of
// them fit in one table.
template <typename T>
std::shared_ptr<KVMessageContent> Make(const KVCoder& coder) {
  return T::initWithCoder(coder);
}

using Factory = std::shared_ptr<KVMessageContent> (*)(const KVCoder&);

}  // namespace

std::shared_ptr<KVMessageContent> KVArchiveClasses::contentWithCoder(const std::string& className,
                                                                     const KVCoder& coder) {
  static const std::pair<const char*, Factory> kClasses[] = {
      {KVTextMessage::kArchiveClassName, &Make<KVTextMessage>},
      {KVImageMessage::kArchiveClassName, &Make<KVImageMessage>},
      {KVVoiceMessage::kArchiveClassName, &Make<KVVoiceMessage>},
      {KVLocationMessage::kArchiveClassName, &Make<KVLocationMessage>},
      {KVContactNotificationMessage::kArchiveClassName, &Make<KVContactNotificationMessage>},
      {KVDiscussionNotificationMessage::kArchiveClassName, &Make<KVDiscussionNotificationMessage>},
  };
  for (const auto& [name, make] : kClasses) {
    // Names are compared as whole strings. An unknown name falls through to nullptr and leaves the
    // handling to the caller.
    if (className == name) return make(coder);
  }
  return nullptr;
}
