/*
 * Finds the message server for a channel. GetNavData first reads the "navcache" entry; when it
 * matches the channel's app id and token and is still fresh, the server comes straight from its
 * XML. Otherwise _GetNavData posts the token to the navigation service, reaching a named host
 * through its cached or freshly resolved IPv4 address. On success it stores the address file and a
 * new "navcache" entry. A matching but stale entry still supplies a fallback server in case the
 * HTTP request itself fails. ParseNaviXml also updates the global upload server whenever the XML
 * names one.
 */
#include "core/transport/NaviLookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#include "core/transport/CWork.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreSettings.h"
#include "core/transport/CoreTime.h"
#include "core/transport/CoreUtil.h"
#include "core/transport/KmtpProtocol.h"
#include "core/transport/NaviHttp.h"
#include "core/transport/TransportCodes.h"
#include "core/transport/TransportState.h"

namespace KovoCloud {
namespace {

constexpr const char* kNavCacheName = "navcache";
constexpr const char* kNaviErrorText = "navi:get server info error.";

// The cache files are read whole; anything larger is no file of ours.
constexpr long kMaxCacheFileBytes = 1024 * 1024;

// Whether a cache entry stamped `stamp` (GetUtcAsLocalTime seconds as text,
// read up to the first character that is no digit) is at most `lifetime`
// seconds old. A stamp that is no 64-bit number, so far back that its age
// does not fit one, or further ahead than a lifetime (more than a clock set
// back explains), is stale: the files are outside bytes.
bool IsFresh(const std::string& stamp, int64_t lifetime) {
  int64_t seconds = 0;
  const char* end = stamp.data() + stamp.size();
  // Fails on empty text, on a first character that starts no number, and on values outside int64;
  // anything after the digits is ignored, so "120x" reads as 120.
  if (std::from_chars(stamp.data(), end, seconds).ec != std::errc()) return false;
  int64_t age = 0;
  // Overflow is possible when the stamp lies near either int64 limit; it counts as stale rather
  // than wrapping into a small age.
  if (__builtin_sub_overflow(GetUtcAsLocalTime(), seconds, &age)) return false;
  // With lifetime 7200 and now 10000: stamp 3000 gives age 7000 (fresh), stamp 2000 gives 8000
  // (stale), stamp 17000 gives -7000 (still fresh), stamp 18000 gives -8000 (stale).
  return age >= -lifetime && age <= lifetime;
}

// Null, with a log line, when no local path is set, so no cache file is ever read or written
// relative to the working directory.
std::optional<std::string> FullPath(const std::string& name) {
  std::string root = GetLocalPath();
  if (root.empty()) {
    KV_TLOG("local path cannot be empty.\n");
    return std::nullopt;
  }
  return root + "/" + name;
}

// Splits "host[:port]" into a 32-byte field; false when the host is empty or
// does not fit.
bool SplitInto(const std::string& text, char* host, int32_t* port) {
  // SplitHostPort takes a NUL-terminated C string, so the text is copied into a terminated buffer
  // first.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  char field[32] = {};
  // Parsing starts from the caller's port, and `*port` is written back only on success.
  int32_t parsed = *port;
  if (!SplitHostPort(buffer.data(), field, sizeof field, &parsed) || field[0] == '\0') {
    KV_TLOG("host text not usable (%zu chars)\n", text.size());
    return false;
  }
  // The whole 32-byte field is copied, padding included, so `host` must have room for 32 bytes.
  std::memcpy(host, field, sizeof field);
  *port = parsed;
  return true;
}

}  // namespace

// Takes the first `startTag` and the first `endTag` after it. "<server>a:1</server>" gives "a:1".
// A missing tag and empty content both give "".
std::string GetTextBetween(const std::string& text, const std::string& startTag,
                           const std::string& endTag) {
  size_t start = text.find(startTag);
  if (start == std::string::npos) return std::string();
  start += startTag.size();
  size_t end = text.find(endTag, start);
  if (end == std::string::npos) return std::string();
  return text.substr(start, end - start);
}

// Checks characters only, not shape: "1..2" passes, and so does "", which is why GetCachedHostIp
// tests emptiness on its own.
bool IsIpAddress(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

std::optional<std::string> ReadFromFile(const std::string& name) {
  std::optional<std::string> path = FullPath(name);
  if (!path) return std::nullopt;
  FILE* file = std::fopen(path->c_str(), "rbe");  // closed on exec
  if (file == nullptr) return std::nullopt;
  std::optional<std::string> content;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    long size = std::ftell(file);
    // An empty file, one over 1 MiB, or one that cannot be read back in full gives no content at
    // all, never a partial string.
    if (size > 0 && size <= kMaxCacheFileBytes && std::fseek(file, 0, SEEK_SET) == 0) {
      std::string text(static_cast<size_t>(size), '\0');
      if (std::fread(text.data(), 1, text.size(), file) == text.size()) content = std::move(text);
    }
  }
  std::fclose(file);
  return content;
}

void SaveToFile(const std::string& name, const std::string& bytes) {
  if (name.empty()) {
    KV_TLOG("file name cannot be NULL or empty.\n");
    return;
  }
  std::optional<std::string> path = FullPath(name);
  if (!path) return;
  // The token is in "navcache": the files are the user's alone.
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd == -1) return;
  // The mode given to open applies only on creation and is reduced by the umask, so an existing
  // file or a masked mode is set to 0600 here.
  fchmod(fd, 0600);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A failed or zero-length write ends the loop, and whatever was written so far stays in the
    // file.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// The entry is laid out as appId, token and stamp, each on its own line, followed by the XML to
// the end of the file.
bool GetNavCache(const std::string& appId, const std::string& token, std::string& xml) {
  if (appId.empty() || token.empty()) {
    KV_TLOG("appId or token is NULL.\n");
    return false;
  }
  std::optional<std::string> content = ReadFromFile(kNavCacheName);
  if (!content) return false;
  size_t first = content->find('\n');
  size_t second = first == std::string::npos ? first : content->find('\n', first + 1);
  size_t third = second == std::string::npos ? second : content->find('\n', second + 1);
  // Three newlines are needed; fewer means the file holds no complete entry.
  if (third == std::string::npos) return false;
  std::string storedAppId = content->substr(0, first);
  std::string storedToken = content->substr(first + 1, second - first - 1);
  std::string storedTime = content->substr(second + 1, third - second - 1);
  // A file whose third line is "<navi>" has no stamp before its XML and is not taken as an entry.
  if (storedTime == "<navi>") return false;
  if (storedAppId != appId || storedToken != token) return false;
  // `xml` is written only once app id and token match, so a different user's XML never leaks out.
  xml = content->substr(third + 1);
  return IsFresh(storedTime, kNavCacheLifetime);
}

void ClearNavCache(CWork* channel, bool reconnect) {
  // Only "navcache" is removed; the per-host address files keep their own lifetime.
  if (std::optional<std::string> path = FullPath(kNavCacheName)) std::remove(path->c_str());
  if (channel != nullptr) channel->SetReconnect(reconnect);
}

// The file is named after the host and holds the stamp line followed by the dotted address.
std::optional<std::string> GetCachedHostIp(const std::string& host) {
  std::optional<std::string> content = ReadFromFile(host);
  if (!content) return std::nullopt;
  size_t lineEnd = content->find('\n');
  if (lineEnd == std::string::npos) return std::nullopt;
  if (!IsFresh(content->substr(0, lineEnd), kAddressCacheLifetime)) return std::nullopt;
  std::string address = content->substr(lineEnd + 1);
  // At most 31 characters, so the address fits a 32-byte field with its terminator.
  if (address.size() > 31 || !IsIpAddress(address) || address.empty()) return std::nullopt;
  return address;
}

int32_t ParseNaviXml(const char* xml, char* host, int32_t* port) {
  if (xml == nullptr || *xml == '\0') return TransportCode::kNaviNoServer;
  int32_t result = TransportCode::kNaviNoServer;
  std::string server = GetTextBetween(xml, "<server>", "</server>");
  // Only "<server>" decides the result; a usable "<uploadServer>" alone still returns 30008.
  if (!server.empty() && SplitInto(server, host, port)) result = 0;
  std::string upload = GetTextBetween(xml, "<uploadServer>", "</uploadServer>");
  if (!upload.empty()) {
    char uploadHost[32] = {};
    // A text without ":port" keeps the current upload port.
    int32_t uploadPort = GetUploadServer().port;
    if (SplitInto(upload, uploadHost, &uploadPort)) SetUploadServer(uploadHost, uploadPort);
  }
  return result;
}

int32_t _GetNavData(const std::string& appId, const std::string& token, char* hostOut,
                    int32_t* portOut, const char* fallbackHost, int32_t fallbackPort) {
  // Starts as kTokenIncorrect, so every early return and any caught exception report that code.
  int32_t result = TransportCode::kTokenIncorrect;
  try {
    if (appId.empty() || token.empty()) {
      KV_TLOG("AppId and Token cannot be NULL or empty.\n");
      return result;
    }
    const std::string& url = DefaultNaviUrl();
    KV_TLOG("enter GetNavData: %s, appId is %s, token is %s\n", url.c_str(), appId.c_str(),
            SecretText(token).c_str());
    std::string host;
    int32_t port = 80;
    std::optional<std::string> path;
    ParseDomainFromUrl(url, host, port, path);
    // No path means the URL has no "/" after its host.
    if (host.empty() || !path) {
      KV_TLOG("domain or uri is NULL empty.\n");
      return result;
    }
    if (host.size() > 31) {
      KV_TLOG("domain or uri is NULL empty.\n");
      return result;
    }
    bool isAddress = IsIpAddress(host);
    std::string address;
    bool retryByName = false;
    // A cached address is tried first; a cache miss costs a DNS lookup. `retryByName` is set only
    // for the cached case, since a just-resolved address gains nothing from a second lookup.
    if (!isAddress) {
      if (std::optional<std::string> cached = GetCachedHostIp(host)) {
        KV_TLOG("get host ip from cache.\n");
        address = *cached;
        retryByName = true;
      } else {
        std::optional<std::string> resolved = ResolveIpv4(host);
        if (!resolved) {
          KV_TLOG("DNS error\n");
          return TransportCode::kNaviHostUnresolved;
        }
        address = *resolved;
        KV_TLOG("Domain to IP:%s\n", address.c_str());
      }
    } else {
      address = host;
    }
    std::string body = "token=" + UrlEncode(token) + "&v=" + std::string(Kmtp::kSdkVersion);
    std::string reply;
    int32_t r = SimpleNavHttpPost(host, address, port, *path, body, appId, reply, retryByName);
    if (r != 0) {
      KV_TLOG("failed to get nav data %d\n", r);
      // A fallback exists only when GetNavData parsed a stale cache entry with a nonzero port. The
      // request's failure is then logged but hidden, and the stale server is used, cut to 31
      // characters.
      if (fallbackPort != 0 && fallbackHost != nullptr && *fallbackHost != '\0') {
        std::strncpy(hostOut, fallbackHost, 31);
        hostOut[31] = '\0';
        *portOut = fallbackPort;
        return 0;
      }
      return r;
    }
    CNaviResponse response(reply);
    result = ParseNaviXml(response.GetXml(), hostOut, portOut);
    if (result == 0) {
      // The callback receives the XML before anything is saved.
      if (NaviDataCallback callback = GetNaviDataCallback()) callback(response.GetXml());
      if (GetLocalPath().empty()) {
        KV_TLOG("local path cannot be NULL or empty.\n");
      } else {
        std::string now = LongToString(GetUtcAsLocalTime());
        // Only named hosts get an address file; a literal address needs no lookup.
        if (!isAddress) SaveToFile(host, now + "\n" + address);
        SaveToFile(kNavCacheName, appId + "\n" + token + "\n" + now + "\n" + response.GetXml());
      }
      return 0;
    }
    // Either pairing of 401 and 403 means the token was refused. Any other non-200 status gets its
    // own code, and a 200 reply with unusable XML keeps ParseNaviXml's 30008.
    if ((response.GetStatus() == 401 && response.GetBizCode() == 403) ||
        (response.GetStatus() == 403 && response.GetBizCode() == 401)) {
      result = TransportCode::kTokenIncorrect;
    } else if (response.GetStatus() != 200) {
      result = TransportCode::kNaviNoServerNot200;
    }
    KV_TLOG("navi data is not available.\n");
    return result;
  } catch (const std::exception& e) {
    KV_TLOG("std::exception: %s\n", e.what());
    return result;
  }
}

bool GetNavData(CWork* channel) {
  std::string xml;
  char fallbackHost[32] = {};
  int32_t fallbackPort = 0;
  // `xml` is filled only for a matching app id and token, fresh or not; `fresh` decides whether
  // the service is skipped.
  bool fresh = GetNavCache(channel->GetAppId(), channel->GetToken(), xml);
  int32_t r = TransportCode::kNaviNoServer;
  if (!xml.empty()) {
    KV_TLOG("read nav from cache:\n%s\n", xml.c_str());
    r = ParseNaviXml(xml.c_str(), fallbackHost, &fallbackPort);
    if (r == 0 && fresh) {
      // Copies all 32 bytes, the size of the channel's host field.
      std::memcpy(channel->GetHost(), fallbackHost, sizeof fallbackHost);
      *channel->GetPortField() = fallbackPort;
      return true;
    }
  }
  // After a failed parse the fallback port is still 0, so _GetNavData falls back to nothing.
  r = _GetNavData(channel->GetAppId(), channel->GetToken(), channel->GetHost(),
                  channel->GetPortField(), fallbackHost, fallbackPort);
  // The failure goes to the connect callback once, and the callback is then dropped, so a later
  // attempt finds none.
  if (r != 0 && channel->GetConnectCallback() != nullptr) {
    channel->MarkConnectAnswered();
    channel->GetConnectCallback()->Error(r, kNaviErrorText);
    channel->ResetCallback();
  }
  return r == 0;
}

}  // namespace KovoCloud
