/*
 * Decodes a single-article message. The first object element of "articles" becomes richConent, and
 * later elements are ignored.
 */
#include "KovoIMLib/KVMessage/KVPublicServiceRichContentMessage.h"

void KVPublicServiceRichContentMessage::decodeWithData(const std::optional<std::vector<uint8_t>>& data) {
  std::optional<KVDictionary> dictionary = readObject(data, /*keepRawOnFailure=*/false);
  if (!dictionary) return;
  // extra is read before the article check, so it updates even when "articles" is missing or holds
  // no object. In that case richConent keeps its earlier value.
  extra = dictionary->stringObjectForKey("extra");
  const kovo::Json* articles = dictionary->objectForKey("articles");
  if (!articles || !articles->is_array()) return;
  for (const kovo::Json& element : *articles) {
    if (std::optional<KVDictionary> article = KVDictionary::initWithDictionary(&element)) {
      richConent = KVRichContentItem::articleFromDictionary(*article);
      return;
    }
  }
}
