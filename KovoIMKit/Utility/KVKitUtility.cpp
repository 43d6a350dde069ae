/*
 * Turns message contents into the one-line texts the user sees, builds the user-info dictionary of
 * a local notification, formats message times, and keeps a cache of bundle pictures. Words come
 * through Text, which reads the string table by key. User names come from KVUserInfoCache, whose
 * misses start a data-source fetch, so a digest can name a user only after that answer has been
 * stored. The picture cache holds only weak references under a mutex, so a picture stays shared
 * only while some caller keeps it. substitute fills the "%@" placeholders of the localized
 * formats.
 */
#include "KovoIMKit/Utility/KVKitUtility.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "KovoIMKit/Utility/KVKitBundle.h"
#include "KovoIMKit/Utility/KVUserInfoCache.h"
#include "KovoIMKit/Utility/KVWeakRef.h"
#include "KovoIMLib/KVMessage/KVContactNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVDiscussionNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVInformationNotificationMessage.h"
#include "KovoIMLib/KVMessage/KVMessage.h"
#include "KovoIMLib/KVMessage/KVMessageContent.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/KVMessage/KVUserInfo.h"
#include "KovoIMLib/Utilities/KVContentClass.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/TimeZone.h"
#include "platform/UnicodeText.h"

namespace {

std::string Text(const char* key) { return KVKitBundle::localizedString(key); }

// Splits at every comma and keeps empty pieces: "a,,b" gives {"a", "", "b"}, "a," gives {"a", ""},
// and text without a comma gives one piece, the text itself.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return pieces;
    start = comma + 1;
  }
}

// The cached display name of a user, or "user<id>".
std::string NameOfUser(const std::string& userId) {
  // A miss here also asks the data source, so the name can appear on a later call even though this
  // one falls back.
  if (auto user = KVUserInfoCache::sharedCache().fetchUserInfo(userId)) {
    std::string name = user->name();
    if (!name.empty()) return name;
  }
  // Also taken for a cached user whose name is empty; an empty id gives "user<>".
  return "user<" + userId + ">";
}

std::string ContactDigest(const KVContactNotificationMessage& contact) {
  // The source user is named only when cached with a non-empty name, which fills the table's
  // "FromFriendInvitation" format through substitute; otherwise the plain "AddFriendInvitation"
  // text is used.
  if (contact.sourceUserId) {
    auto user = KVUserInfoCache::sharedCache().fetchUserInfo(*contact.sourceUserId);
    if (user && !user->name().empty()) {
      return KVKitUtility::substitute(Text("FromFriendInvitation"), {user->name()});
    }
  }
  return Text("AddFriendInvitation");
}

// Kinds 1 and 4 name the members listed in the extension, 3 and 5 take the extension as it stands,
// and 2 needs no target; a missing operator id reads "user<>".
std::optional<std::string> DiscussionDigest(const KVDiscussionNotificationMessage& notice) {
  const std::string extension = notice.extension.value_or(std::string());
  std::string target;
  switch (notice.type) {
    case 1:
    case 4: {
      const std::string members = kovo::UnicodeText::trimmingWhitespaceAndNewlines(extension);
      // Without member ids there is nobody to name.
      if (members.empty()) return std::nullopt;
      const std::vector<std::string> ids = SplitAtCommas(members);
      // One id names that user; more give a count, so "a, b ,c" splits into three pieces (inner
      // spaces kept) and reads "3 " plus the table's MemberNumber word.
      target = ids.size() == 1 ? NameOfUser(ids[0])
                               : std::to_string(ids.size()) + " " + Text("MemberNumber");
      break;
    }
    case 3:
    case 5:
      target = extension;
      break;
    default:
      break;
  }
  // Computed for every kind, including those that return none, so even an unknown kind may start a
  // fetch of the operator.
  const std::string op = NameOfUser(notice.operatorId.value_or(std::string()));
  switch (notice.type) {
    case 1:
      return op + " " + Text("Invite") + " " + target + " " + Text("JoinDiscussion");
    case 2:
      return op + " " + Text("QuitDiscussion");
    case 3:
      return op + " " + Text("ModifyDiscussion") + "\"" + target + "\"";
    case 4:
      return target + " " + Text("By") + " " + op + " " + Text("RemoveDiscussion");
    case 5:
      // An extension of exactly "1" picks "Close"; any other value, the empty one included, picks
      // "Open".
      return op + " " + Text(extension == "1" ? "Close" : "Open") + " " + Text("InviteStatus");
    default:
      return std::nullopt;
  }
}

// A null code makes getNotificationUserInfoDictionary return none, which is how chat rooms (4) are
// left out.
const char* ConversationTypeCode(uint64_t type) {
  switch (type) {
    case 1: return "PR";
    case 2: return "DS";
    case 3: return "GRP";
    case 5: return "CS";
    case 6: return "SYS";
    case 7: return "MC";
    case 8: return "MP";
    case 9: return "PH";
    default: return nullptr;  // chat rooms (4) and unknown types
  }
}

// The day texts ("yyyy-MM-dd") of the moment, of now and of now less a day.
struct Days {
  std::string moment;
  std::string today;
  std::string yesterday;
};

Days DaysOf(int64_t seconds, const kovo::TimeZone& zone) {
  // Now is floored to whole seconds; yesterday is now less 86400 seconds in the same zone, and all
  // three are compared as day texts.
  const int64_t now = static_cast<int64_t>(std::floor(kovo::Clock::nowSeconds()));
  return {zone.format(seconds, "%Y-%m-%d"), zone.format(now, "%Y-%m-%d"),
          zone.format(now - 86400, "%Y-%m-%d")};
}

struct ImageCache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<KVWeakRef>> entries;  // protected by mutex
};

ImageCache& Images() {
  // Allocated once and never deleted, so the cache stays usable even during static destruction at
  // exit.
  static auto* cache = new ImageCache();
  return *cache;
}

}  // namespace

// A content's own conversationDigest wins over everything; then four exact dynamic types are
// matched by typeid, so a subclass of one of them falls through to localizedDescription.
std::optional<std::string> KVKitUtility::formatMessage(const std::shared_ptr<KVMessageContent>& content) {
  if (!content) return std::nullopt;
  if (auto digest = content->conversationDigest()) return digest;
  const KVMessageContent& held = *content;
  const std::type_info& type = typeid(held);
  if (type == typeid(KVTextMessage)) return static_cast<const KVTextMessage&>(*content).content;
  if (type == typeid(KVInformationNotificationMessage)) {
    return static_cast<const KVInformationNotificationMessage&>(*content).message;
  }
  if (type == typeid(KVDiscussionNotificationMessage)) {
    return DiscussionDigest(static_cast<const KVDiscussionNotificationMessage&>(*content));
  }
  if (type == typeid(KVContactNotificationMessage)) {
    return ContactDigest(static_cast<const KVContactNotificationMessage&>(*content));
  }
  // Any other content reads as the table's text for its object name.
  return localizedDescription(*content);
}

std::string KVKitUtility::localizedDescription(const KVMessageContent& content) {
  return KVKitBundle::localizedString(content.contentClass().getObjectName());
}

std::optional<kovo::Json> KVKitUtility::getNotificationUserInfoDictionary(const KVMessage& message) {
  return getNotificationUserInfoDictionary(message.conversationType, message.senderUserId,
                                           message.targetId, message.content.get());
}

std::optional<kovo::Json> KVKitUtility::getNotificationUserInfoDictionary(
    uint64_t conversationType, const std::optional<std::string>& fromUserId,
    const std::optional<std::string>& targetId, const KVMessageContent* content) {
  const char* code = ConversationTypeCode(conversationType);
  // An unknown or chat-room type returns none before anything is built.
  if (code == nullptr) return std::nullopt;
  kovo::Json kv = {
      {"cType", code},
      {"fId", fromUserId.value_or(std::string())},
      {"oName", content ? content->contentClass().getObjectName() : std::string()},
      {"tId", targetId.value_or(std::string())},
  };
  return kovo::Json{{"kv", std::move(kv)}};
}

std::string KVKitUtility::ConvertMessageTime(int64_t seconds) {
  const kovo::TimeZone zone = kovo::TimeZone::defaultTimeZone();
  const Days days = DaysOf(seconds, zone);
  // A moment earlier today reads as "HH:mm", one on the previous calendar day as the Yesterday
  // word, any other as its "yyyy-MM-dd" day text.
  if (days.moment == days.today) return zone.format(seconds, "%H:%M");
  if (days.moment == days.yesterday) return Text("Yesterday");
  return days.moment;
}

std::string KVKitUtility::ConvertChatMessageTime(int64_t seconds) {
  const kovo::TimeZone zone = kovo::TimeZone::defaultTimeZone();
  const Days days = DaysOf(seconds, zone);
  // Same day test as ConvertMessageTime, but the time of day is kept in every case.
  if (days.moment == days.today) return zone.format(seconds, "%H:%M");
  if (days.moment == days.yesterday) return Text("Yesterday") + " " + zone.format(seconds, "%H:%M");
  return zone.format(seconds, "%Y-%m-%d %H:%M");
}

std::shared_ptr<kovo::Image> KVKitUtility::imageNamed(const std::string& name,
                                                      const std::string& bundleName) {
  // The cache key is the folder name followed directly by the picture name.
  const std::string key = bundleName + name;
  ImageCache& cache = Images();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.entries.find(key);
    if (found != cache.entries.end()) {
      // An entry whose picture is gone, or whose load failed and stored a ref to null, reads as
      // none and falls through to a fresh load.
      if (auto image = found->second->weakRef()) return std::static_pointer_cast<kovo::Image>(image);
    }
  }
  // The lock is not held while loading, so two threads missing together may both load the file;
  // the later store replaces the earlier entry.
  std::shared_ptr<kovo::Image> image;
  const std::string path = kovo::Paths::bundleResources() + "/" + bundleName + "/" + name + ".png";
  if (std::optional<kovo::Image> loaded = kovo::Image::loadFile(path)) {
    image = std::make_shared<kovo::Image>(std::move(*loaded));
  }
  std::lock_guard<std::mutex> lock(cache.mutex);
  // Stored even when loading failed; being weak, the entry never keeps a picture alive on its own.
  cache.entries[key] = KVWeakRef::refWithObject(image);
  return image;
}

kovo::Image KVKitUtility::createImageWithColor(const kovo::Color& color) {
  kovo::Image image(1, 1);
  auto channel = [](double value) {
    // Each channel is clamped to 0..1 and rounded to 0..255: 0.5 gives lround(127.5) = 128, and
    // -0.2 gives 0.
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
  };
  // Bytes are written as red, green, blue, alpha in that order.
  uint8_t* pixel = image.pixel(0, 0);
  pixel[0] = channel(color.red);
  pixel[1] = channel(color.green);
  pixel[2] = channel(color.blue);
  pixel[3] = channel(color.alpha);
  return image;
}

std::string KVKitUtility::substitute(const std::string& format,
                                     std::initializer_list<std::string> arguments) {
  // Scans the format once, copying characters and expanding placeholders; arguments are appended
  // as they stand and never rescanned.
  const std::vector<std::string> args(arguments);
  std::string result;
  size_t next = 0;  // the argument that a plain "%@" takes
  for (size_t at = 0; at < format.size(); ++at) {
    // A "%" as the last character, like any ordinary character, is copied as it is.
    if (format[at] != '%' || at + 1 >= format.size()) {
      result += format[at];
      continue;
    }
    if (format[at + 1] == '%') {
      result += '%';
      ++at;
      continue;
    }
    if (format[at + 1] == '@') {
      // Plain placeholders take arguments in order and count on past the last one: "%@ %@ %@" with
      // {"a", "b"} gives "a b ".
      if (next < args.size()) result += args[next];
      ++next;
      ++at;
      continue;
    }
    // "%N$@": the N-th argument, counted from 1.
    size_t digits = at + 1;
    size_t position = 0;
    // Digits are read only while the number is below 100, which keeps it from overflowing;
    // "%1234$@" then stops at a digit where "$" should be and is copied literally.
    while (digits < format.size() && format[digits] >= '0' && format[digits] <= '9' &&
           position < 100) {
      position = position * 10 + static_cast<size_t>(format[digits] - '0');
      ++digits;
    }
    if (digits > at + 1 && digits + 1 < format.size() && format[digits] == '$' &&
        format[digits + 1] == '@') {
      // "%2$@ and %1$@" with {"a", "b"} gives "b and a"; a position of 0 or past the arguments
      // gives nothing, and numbered placeholders never move `next`.
      if (position >= 1 && position <= args.size()) result += args[position - 1];
      at = digits + 1;
      continue;
    }
    // After any other "%", such as "%d" or "%3x", the "%" is kept and the following characters are
    // copied by the next turns.
    result += format[at];
  }
  return result;
}
