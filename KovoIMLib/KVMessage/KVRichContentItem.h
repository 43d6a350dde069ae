#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KovoIMLib/Utilities/KVDictionary.h"

// One article of a public-service message. A plain value.
class KVRichContentItem {
 public:
  // An argument not given leaves its field unset.
  static std::shared_ptr<KVRichContentItem> messageWithTitle(std::optional<std::string> title,
                                                             std::optional<std::string> digest,
                                                             std::optional<std::string> imageURL,
                                                             std::optional<std::string> url,
                                                             std::optional<std::string> extra);
  static std::shared_ptr<KVRichContentItem> messageWithTitleDigestImageURLExtra(
      std::optional<std::string> title, std::optional<std::string> digest,
      std::optional<std::string> imageURL, std::optional<std::string> extra);

  // An article from its JSON object: "title", "digest", "picurl", "url" by
  // the text rule; extra stays unset.
  static std::shared_ptr<KVRichContentItem> articleFromDictionary(const KVDictionary& article);

  std::optional<std::string> title;
  std::optional<std::string> digest;
  std::optional<std::string> imageURL;
  std::optional<std::string> url;
  std::optional<std::string> extra;
};
