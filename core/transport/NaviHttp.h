#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace KovoCloud {

// The navigation lookup's small HTTP client: one form POST over a blocking
// socket of its own, and the parser of the reply. Work thread only.

// Splits "scheme://host[:port]/path": port 80 unless given; no path when
// there is no "/" after the host. Without "://" the host starts at once.
void ParseDomainFromUrl(const std::string& url, std::string& host, int32_t& port,
                        std::optional<std::string>& path);

// Percent-encodes every byte but letters, digits and "-_.!~*'()", with
// upper-case hexadecimal digits. The whole text is encoded.
std::string UrlEncode(const std::string& source);

// Replies longer than this are cut off: the navigation XML is a few hundred
// bytes, and the socket must not fill memory for a peer that never stops.
inline constexpr size_t kMaxNaviReplyBytes = 1024 * 1024;

// POSTs `body` to `path` at `address` (dotted IPv4, may be replaced by a
// fresh lookup of `host` when `retryByName` and the connect fails) and
// appends the reply to `reply` until "</navi>" arrives or the peer closes.
// 0, or 30004, 30005, 30006, 30009 or 30010.
int32_t SimpleNavHttpPost(const std::string& host, std::string& address, int32_t port,
                          const std::string& path, const std::string& body,
                          const std::string& appId, std::string& reply, bool retryByName);

// Looks up the first IPv4 address of a host name, as dotted text.
std::optional<std::string> ResolveIpv4(const std::string& host);

// The navigation reply: status, the business code of a 401/403 refusal and
// the navigation XML (plain or chunked body).
class CNaviResponse {
 public:
  explicit CNaviResponse(const std::string& reply);
  int32_t GetStatus() const { return status_; }
  int32_t GetBizCode() const { return bizCode_; }
  // Null when the reply carried no XML.
  const char* GetXml() const { return xml_ ? xml_->c_str() : nullptr; }

 private:
  void Parse(const std::string& reply);

  int32_t status_ = 0;
  int32_t bizCode_ = 0;
  std::optional<std::string> xml_;
};

}  // namespace KovoCloud
