/*
 * Builds article items. Every factory funnels into messageWithTitle, which stores each argument as
 * given, so a missing argument stays unset rather than becoming an empty text.
 */
#include "KovoIMLib/KVMessage/KVRichContentItem.h"

std::shared_ptr<KVRichContentItem> KVRichContentItem::messageWithTitle(
    std::optional<std::string> title, std::optional<std::string> digest,
    std::optional<std::string> imageURL, std::optional<std::string> url,
    std::optional<std::string> extra) {
  auto item = std::make_shared<KVRichContentItem>();
  item->title = std::move(title);
  item->digest = std::move(digest);
  item->imageURL = std::move(imageURL);
  item->url = std::move(url);
  item->extra = std::move(extra);
  return item;
}

std::shared_ptr<KVRichContentItem> KVRichContentItem::messageWithTitleDigestImageURLExtra(
    std::optional<std::string> title, std::optional<std::string> digest,
    std::optional<std::string> imageURL, std::optional<std::string> extra) {
  // url is left unset here, unlike the KVRichContentMessage factory of the same name, which stores
  // an empty text.
  return messageWithTitle(std::move(title), std::move(digest), std::move(imageURL), std::nullopt,
                          std::move(extra));
}

std::shared_ptr<KVRichContentItem> KVRichContentItem::articleFromDictionary(
    const KVDictionary& article) {
  // The JSON key "picurl" fills imageURL. extra never comes from the article object.
  return messageWithTitle(article.stringObjectForKey("title"), article.stringObjectForKey("digest"),
                          article.stringObjectForKey("picurl"), article.stringObjectForKey("url"),
                          std::nullopt);
}
