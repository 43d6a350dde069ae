#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kovo {

// One HTTP cookie. `domain` follows the cookie jar convention: a leading dot
// marks a domain cookie (sent to the domain and its subdomains), a bare host
// a host-only cookie. Domains compare without regard to letter case.
struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  // Seconds since 1970; none for a session cookie, which is never persisted.
  std::optional<double> expires;
  bool secure = false;
  bool httpOnly = false;

  bool operator==(const Cookie& other) const = default;
};

// The cookies shared by the app and its web view: a jar keyed by name,
// domain and path. The headless form is this in-memory jar (persistent
// cookies kept in a file when one is set); the WebKitGTK backend keeps the
// engine's cookie manager in step with it both ways, so cookies set by pages
// appear here and cookies set or deleted here reach the pages.
//
// Expired cookies are dropped whenever the jar is read or changed (the
// clock is Clock::nowSeconds). Every member is safe from any thread;
// observers are called on the thread that made the change, after the jar's
// lock is released.
class CookieStore {
 public:
  // What changed; `fromEngine` marks changes copied in from a web engine,
  // which that engine's sync must not send back.
  struct Change {
    enum class Kind { kSet, kDeleted, kReplaced } kind;
    std::vector<Cookie> cookies;  // the cookies set or deleted; empty for kReplaced
    bool fromEngine = false;
  };
  using Observer = std::function<void(const Change&)>;

  CookieStore() = default;
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  // The process's shared jar (made once).
  static CookieStore& shared();

  // Keeps persistent cookies in `path` (JSON, 0600, written atomically after
  // every change). Cookies already in the file are added to the jar, those
  // already in the jar win. False when an existing file cannot be read as a
  // cookie file (the jar unchanged, the file then rewritten on the next
  // change); an absent file is fine.
  bool setStorageFile(const std::string& path);

  // Adds the cookie or replaces the one with its name, domain and path. A
  // cookie without name or domain is refused (false); one already expired
  // deletes its match instead.
  bool setCookie(const Cookie& cookie);

  // Every live cookie, ordered by domain, path, name.
  std::vector<Cookie> cookies() const;
  // The cookies whose domain is `domain` (either form: "a.b" also finds ".a.b").
  std::vector<Cookie> cookies(const std::string& domain) const;
  // The first cookie with that name for that domain (either form), if any.
  std::optional<Cookie> cookie(const std::string& name, const std::string& domain) const;
  // The cookies a request to `url` carries (domain match, path match, secure
  // only over https), longer paths first, as a browser orders them.
  std::vector<Cookie> cookiesForUrl(const std::string& url) const;

  // Deletes every cookie with that name for that domain (either form, any
  // path); the number deleted.
  size_t deleteCookie(const std::string& name, const std::string& domain);
  // Deletes every cookie of that domain (either form); the number deleted.
  size_t deleteCookies(const std::string& domain);
  void clear();

  // Replaces the whole jar with `cookies` (a web engine's copy).
  void replaceAll(const std::vector<Cookie>& cookies, bool fromEngine);

  // Observers live until removed; the id is never 0.
  uint64_t addObserver(Observer observer);
  void removeObserver(uint64_t id);

 private:
  // Deletes the cookies `doomed` picks (called under the lock); the number.
  size_t deleteWhere(const std::function<bool(const Cookie&)>& doomed);
  // Drops expired cookies; lock held.
  void purgeLocked();
  // Writes the storage file when one is set; lock held.
  void saveLocked();
  void notify(const Change& change);

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::vector<Cookie> cookies_;
  std::string storagePath_;
  std::vector<std::pair<uint64_t, Observer>> observers_;
  uint64_t nextObserverId_ = 1;
};

}  // namespace kovo
