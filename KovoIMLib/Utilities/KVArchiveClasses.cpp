#include "KovoIMLib/Utilities/KVArchiveClasses.h"

#include <utility>

#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/Utilities/KVCoder.h"

namespace {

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
  };
  for (const auto& [name, make] : kClasses) {
    if (className == name) return make(coder);
  }
  return nullptr;
}
