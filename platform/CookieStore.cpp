/*
 * Holds an in-memory cookie jar behind one mutex, optionally mirrored as a JSON file of persistent
 * cookies. Each mutating method changes cookies_ under the lock, then purges expired entries, then
 * saves the file, and only after releasing the lock notifies observers with a Change. Readers copy
 * the live cookies out under the lock and do their filtering and sorting outside it. The slot
 * identity is name, case-folded domain and exact path. The helpers in the unnamed namespace do the
 * domain and path matching a request needs.
 */
#include "platform/CookieStore.h"

#include <algorithm>
#include <cctype>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Log.h"

namespace kovo {
namespace {

std::string Lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The domain without its leading dot, lower case: both forms of one domain
// give the same key.
std::string DomainKey(const std::string& domain) {
  std::string key = Lower(domain);
  // Example: ".Example.COM" becomes "example.com".
  if (!key.empty() && key[0] == '.') key.erase(0, 1);
  return key;
}

bool SameSlot(const Cookie& a, const Cookie& b) {
  // The leading dot is kept, so ".a.b" and "a.b" are separate slots (domain and host-only); paths
  // compare with case.
  return a.name == b.name && Lower(a.domain) == Lower(b.domain) && a.path == b.path;
}

bool Expired(const Cookie& cookie, double now) {
  // A cookie without an expiry never expires here; one expiring exactly at now counts as expired.
  return cookie.expires && *cookie.expires <= now;
}

bool Before(const Cookie& a, const Cookie& b) {
  // The case-folded key groups both forms of a domain. The raw domain then breaks ties; "." sorts
  // before letters, so ".a.b" comes before "a.b".
  std::string da = DomainKey(a.domain), db = DomainKey(b.domain);
  if (da != db) return da < db;
  if (a.domain != b.domain) return a.domain < b.domain;
  if (a.path != b.path) return a.path < b.path;
  return a.name < b.name;
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;
};

// Scheme, host (lower case, IPv6 without brackets) and path of an absolute
// URL; none when it has no scheme or authority.
std::optional<UrlParts> SplitUrl(const std::string& url) {
  size_t colon = url.find("://");
  // A match at position 0 means an empty scheme.
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = Lower(url.substr(0, colon));
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  // Example: "[::1]:80" gives host "::1"; an unclosed bracket is rejected.
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    parts.host = authority.substr(1, close - 1);
  } else {
    parts.host = authority.substr(0, authority.find(':'));
  }
  if (parts.host.empty()) return std::nullopt;
  parts.host = Lower(parts.host);
  // When the authority is followed by "?", "#" or nothing, the path is "/".
  if (end != std::string::npos && url[end] == '/') {
    size_t pathEnd = url.find_first_of("?#", end);
    parts.path = url.substr(end, pathEnd == std::string::npos ? std::string::npos : pathEnd - end);
  } else {
    parts.path = "/";
  }
  return parts;
}

bool DomainMatches(const Cookie& cookie, const std::string& host) {
  std::string domain = Lower(cookie.domain);
  if (domain.empty()) return false;
  // The host from SplitUrl is already lower case. A host-only cookie needs an exact match.
  if (domain[0] != '.') return host == domain;
  std::string bare = domain.substr(1);
  return host == bare ||
         (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0);
}

bool PathMatches(const std::string& cookiePath, const std::string& requestPath) {
  // An empty cookie path matches every request.
  if (cookiePath.empty() || cookiePath == requestPath) return true;
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  // Reached only when the request path is longer, so the index is in range. The prefix must end at
  // a slash: "/app" matches "/app/x" but not "/apple".
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

Json ToJson(const Cookie& c) {
  Json j = {{"name", c.name}, {"value", c.value}, {"domain", c.domain}, {"path", c.path},
            {"secure", c.secure}, {"httpOnly", c.httpOnly}};
  // Session cookies get no "expires" member.
  if (c.expires) j["expires"] = *c.expires;
  return j;
}

std::optional<Cookie> FromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Cookie c;
  auto name = JsonValue::textMember(j, "name");
  auto domain = JsonValue::textMember(j, "domain");
  // Entries with a missing or empty name or domain are skipped.
  if (!name || !domain || name->empty() || domain->empty()) return std::nullopt;
  c.name = *name;
  c.domain = *domain;
  c.value = JsonValue::textMember(j, "value").value_or("");
  c.path = JsonValue::textMember(j, "path").value_or("/");
  const Json* expires = JsonValue::member(j, "expires");
  if (!expires || !expires->is_number()) return std::nullopt;  // only persistent cookies are kept
  c.expires = expires->get<double>();
  const Json* secure = JsonValue::member(j, "secure");
  const Json* httpOnly = JsonValue::member(j, "httpOnly");
  // A missing or non-boolean flag reads as false.
  c.secure = secure && secure->is_boolean() && secure->get<bool>();
  c.httpOnly = httpOnly && httpOnly->is_boolean() && httpOnly->get<bool>();
  return c;
}

}  // namespace

CookieStore& CookieStore::shared() {
  // Never destroyed: engine syncs may still reach it during exit.
  static CookieStore* store = new CookieStore;
  return *store;
}

bool CookieStore::setStorageFile(const std::string& path) {
  bool readable = true;
  std::vector<Cookie> loaded;
  // An absent file leaves readable true and loads nothing.
  if (Files::exists(path)) {
    std::optional<std::vector<uint8_t>> bytes = Files::read(path);
    std::optional<Json> parsed = bytes ? JsonText::parse(*bytes) : std::nullopt;
    if (!parsed || !parsed->is_array()) {
      KV_LOG("cookie file %s unreadable, starting without it", path.c_str());
      // The path is still stored below, so the next change overwrites the unreadable file.
      readable = false;
    } else {
      for (const Json& entry : *parsed) {
        // Individual bad entries are skipped without making the file count as unreadable.
        if (std::optional<Cookie> cookie = FromJson(entry)) loaded.push_back(std::move(*cookie));
      }
    }
  }
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    storagePath_ = path;
    for (Cookie& cookie : loaded) {
      // A cookie already in the jar keeps its slot, and the file's copy is discarded.
      bool present = std::any_of(cookies_.begin(), cookies_.end(),
                                 [&](const Cookie& c) { return SameSlot(c, cookie); });
      if (!present) {
        cookies_.push_back(std::move(cookie));
        added = true;
      }
    }
    // Loaded cookies that have expired since they were saved are dropped here. Nothing is written
    // back yet.
    purgeLocked();
  }
  // The notice comes only when the file added something, as kReplaced with no list.
  if (added) notify(Change{Change::Kind::kReplaced, {}, false});
  return readable;
}

bool CookieStore::setCookie(const Cookie& cookie) {
  // Refused before taking the lock, with no notice.
  if (cookie.name.empty() || cookie.domain.empty()) return false;
  Change change{Change::Kind::kSet, {cookie}, false};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto slot = std::find_if(cookies_.begin(), cookies_.end(),
                             [&](const Cookie& c) { return SameSlot(c, cookie); });
    // An expired cookie acts as a delete. With no match it returns true without saving or
    // notifying.
    if (Expired(cookie, Clock::nowSeconds())) {
      if (slot == cookies_.end()) return true;
      change = Change{Change::Kind::kDeleted, {*slot}, false};
      cookies_.erase(slot);
    } else if (slot != cookies_.end()) {
      *slot = cookie;
    } else {
      cookies_.push_back(cookie);
    }
    purgeLocked();
    // Every change rewrites the whole file, so the file always mirrors the persistent part of the
    // jar.
    saveLocked();
  }
  // Observers run after the lock is released, so they may call back into the store; std::mutex is
  // not recursive.
  notify(change);
  return true;
}

std::vector<Cookie> CookieStore::cookies() const {
  // The time is read once for the whole scan. Expired entries are hidden but not purged, because
  // this method is const.
  double now = Clock::nowSeconds();
  std::vector<Cookie> result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Cookie& c : cookies_) {
      if (!Expired(c, now)) result.push_back(c);
    }
  }
  std::sort(result.begin(), result.end(), Before);
  return result;
}

std::vector<Cookie> CookieStore::cookies(const std::string& domain) const {
  std::string key = DomainKey(domain);
  // Reuses cookies(), so the result is live and already sorted.
  std::vector<Cookie> result = cookies();
  result.erase(std::remove_if(result.begin(), result.end(),
                              [&](const Cookie& c) { return DomainKey(c.domain) != key; }),
               result.end());
  return result;
}

std::optional<Cookie> CookieStore::cookie(const std::string& name, const std::string& domain) const {
  for (Cookie& c : cookies(domain)) {
    // "First" follows the sorted order, so among matches the one with the lowest raw domain and
    // path wins.
    if (c.name == name) return std::move(c);
  }
  return std::nullopt;
}

std::vector<Cookie> CookieStore::cookiesForUrl(const std::string& url) const {
  std::optional<UrlParts> parts = SplitUrl(url);
  if (!parts) return {};
  // Only the "https" and "wss" schemes carry secure cookies.
  bool secureChannel = parts->scheme == "https" || parts->scheme == "wss";
  std::vector<Cookie> result = cookies();
  result.erase(std::remove_if(result.begin(), result.end(),
                              [&](const Cookie& c) {
                                return !DomainMatches(c, parts->host) ||
                                       !PathMatches(c.path, parts->path) ||
                                       (c.secure && !secureChannel);
                              }),
               result.end());
  // The stable sort keeps the domain, path and name order among cookies with paths of equal
  // length.
  std::stable_sort(result.begin(), result.end(), [](const Cookie& a, const Cookie& b) {
    return a.path.size() > b.path.size();
  });
  return result;
}

size_t CookieStore::deleteCookie(const std::string& name, const std::string& domain) {
  std::string key = DomainKey(domain);
  return deleteWhere([&](const Cookie& c) { return c.name == name && DomainKey(c.domain) == key; });
}

size_t CookieStore::deleteCookies(const std::string& domain) {
  std::string key = DomainKey(domain);
  return deleteWhere([&](const Cookie& c) { return DomainKey(c.domain) == key; });
}

size_t CookieStore::deleteWhere(const std::function<bool(const Cookie&)>& doomed) {
  Change change{Change::Kind::kDeleted, {}, false};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stable_partition keeps the survivors in order and gathers the doomed at the end, so they can
    // be copied into the notice.
    auto gone = std::stable_partition(cookies_.begin(), cookies_.end(),
                                      [&](const Cookie& c) { return !doomed(c); });
    change.cookies.assign(gone, cookies_.end());
    cookies_.erase(gone, cookies_.end());
    // When nothing matched, the store returns 0 without saving or notifying.
    if (change.cookies.empty()) return 0;
    purgeLocked();
    saveLocked();
  }
  notify(change);
  return change.cookies.size();
}

void CookieStore::clear() {
  Change change{Change::Kind::kDeleted, {}, false};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap empties the jar and hands its old contents to the notice, expired ones included.
    // The file is rewritten as an empty list.
    change.cookies.swap(cookies_);
    saveLocked();
  }
  if (!change.cookies.empty()) notify(change);
}

void CookieStore::replaceAll(const std::vector<Cookie>& cookies, bool fromEngine) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries without a name or domain are dropped, and a later duplicate slot in the input
    // replaces an earlier one. The notice is sent even when nothing changed.
    cookies_.clear();
    for (const Cookie& cookie : cookies) {
      if (cookie.name.empty() || cookie.domain.empty()) continue;
      auto slot = std::find_if(cookies_.begin(), cookies_.end(),
                               [&](const Cookie& c) { return SameSlot(c, cookie); });
      if (slot != cookies_.end()) {
        *slot = cookie;
      } else {
        cookies_.push_back(cookie);
      }
    }
    purgeLocked();
    saveLocked();
  }
  notify(Change{Change::Kind::kReplaced, {}, fromEngine});
}

uint64_t CookieStore::addObserver(Observer observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ids start at 1 and only increase, so 0 is never handed out.
  uint64_t id = nextObserverId_++;
  observers_.emplace_back(id, std::move(observer));
  return id;
}

void CookieStore::removeObserver(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An unknown id is ignored.
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [&](const auto& entry) { return entry.first == id; }),
                   observers_.end());
}

void CookieStore::purgeLocked() {
  double now = Clock::nowSeconds();
  cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                [&](const Cookie& c) { return Expired(c, now); }),
                 cookies_.end());
}

void CookieStore::saveLocked() {
  // With no file set, the jar lives only in memory.
  if (storagePath_.empty()) return;
  Json list = Json::array();
  for (const Cookie& c : cookies_) {
    // Session cookies are left out of the file.
    if (c.expires) list.push_back(ToJson(c));
  }
  std::optional<std::vector<uint8_t>> bytes = JsonText::dumpBytes(list);
  // A failed write is only logged; the jar keeps its change.
  if (!bytes || !Files::writeAtomically(storagePath_, *bytes)) {
    KV_LOG("cookie file %s not written", storagePath_.c_str());
  }
}

void CookieStore::notify(const Change& change) {
  std::vector<Observer> observers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Observers are copied under the lock and called outside it. An observer removed during a
    // notice may still receive that change.
    for (const auto& entry : observers_) observers.push_back(entry.second);
  }
  for (const Observer& observer : observers) {
    // Empty functions are skipped.
    if (observer) observer(change);
  }
}

}  // namespace kovo
