// Content decoders over hostile bytes: the input is an object name, a NUL,
// then the content's JSON bytes. Every registered content is rebuilt,
// re-encoded and read through its getters; the message, conversation,
// user-data and profile readers get the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KovoIMLib/KVMessage/KVConversation.h"
#include "KovoIMLib/KVMessage/KVImageMessage.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVPublicServiceProfile.h"
#include "KovoIMLib/KVMessage/KVUserData.h"
#include "KovoIMLib/KVMessage/KVVoiceMessage.h"
#include "KovoIMLib/Utilities/KVCoder.h"
#include "KovoIMLib/Utilities/KVContentCatalog.h"
#include "KovoIMLib/Utilities/KVMessageMapper.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Json.h"
#include "platform/Paths.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  kovo::Paths::setHomeForTesting(fuzz::ScratchFolder("model"));
  for (const KVContentClass* cls : KVContentCatalog::allContentClasses()) {
    KVMessageMapper::sharedMapper().registerMessageType(*cls, cls->getObjectName());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
  std::string name = nul ? std::string(reinterpret_cast<const char*>(data), nul - data) : "";
  std::vector<uint8_t> bytes(nul ? nul + 1 : data, data + size);
  const auto& classes = KVContentCatalog::allContentClasses();
  // A name that is not registered falls back to a class picked by length.
  if (!KVMessageMapper::sharedMapper().messageClassWithTypeIdenfifier(name)) {
    name = classes[name.size() % classes.size()]->getObjectName();
  }
  std::shared_ptr<KVMessageContent> content =
      KVMessageMapper::sharedMapper().messageContentWithTypeIdentifier(name, bytes);
  if (content) {
    (void)content->encode();
    if (auto image = std::dynamic_pointer_cast<KVImageMessage>(content)) {
      (void)image->thumbnailImage();
      (void)image->imageUrl();
    }
    if (auto voice = std::dynamic_pointer_cast<KVVoiceMessage>(content)) (void)voice->wavAudioData();
    KVCoder coder;
    content->encodeWithCoder(coder);
  }
  std::string text(bytes.begin(), bytes.end());
  (void)KVUserData::decodeWithJsonString(text);
  KVPublicServiceProfile profile;
  profile.initContent(text);
  if (std::optional<kovo::Json> parsed = kovo::JsonText::parse(bytes)) {
    (void)KVMessage::messageWithJSON(*parsed);
    (void)KVConversation::conversationWithProperties(*parsed)->description();
    (void)KVPublicServiceProfile::publicServiceWithProperties(*parsed);
  }
  (void)KVKeyedUnarchiver::unarchiveObjectWithData<KVConversation>(bytes);
  (void)KVKeyedUnarchiver::unarchiveObjectWithData<KVMessage>(bytes);
  return 0;
}
