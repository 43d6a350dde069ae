/*
 * Decodes a multi-article message. Each object in "articles" becomes one item through
 * articleFromDictionary, and the new list replaces richConents as a whole.
 */
#include "KovoIMLib/KVMessage/KVPublicServiceMultiRichContentMessage.h"

void KVPublicServiceMultiRichContentMessage::decodeWithData(
    const std::optional<std::vector<uint8_t>>& data) {
  std::optional<KVDictionary> dictionary = readObject(data, /*keepRawOnFailure=*/false);
  if (!dictionary) return;
  // The list is built separately and then swapped in, so a message without "articles" ends with an
  // empty list rather than the earlier one.
  std::vector<std::shared_ptr<KVRichContentItem>> items;
  const kovo::Json* articles = dictionary->objectForKey("articles");
  if (articles && articles->is_array()) {
    for (const kovo::Json& element : *articles) {
      if (std::optional<KVDictionary> article = KVDictionary::initWithDictionary(&element)) {
        items.push_back(KVRichContentItem::articleFromDictionary(*article));
      }
    }
  }
  richConents = std::move(items);
  extra = dictionary->stringObjectForKey("extra");
}
