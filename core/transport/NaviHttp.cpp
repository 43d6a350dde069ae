/*
 * Fetches a navigation reply over plain HTTP on IPv4. ParseDomainFromUrl splits a URL into host,
 * port and path, and ResolveIpv4 turns a host name into dotted text. SimpleNavHttpPost sends one
 * form POST on a blocking socket and collects the raw reply up to kMaxNaviReplyBytes.
 * CNaviResponse then pulls out the status and either the navi XML or a business code. The POST
 * reports failures as TransportCode values, while the parser only logs on malformed input.
 */
#include "core/transport/NaviHttp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/transport/CoreLog.h"
#include "core/transport/TransportCodes.h"

namespace KovoCloud {
namespace {

int32_t LeadingDecimal(const char* text) {
  // strtol stops at the first non-digit, so "8080/x" gives 8080 and "abc" gives 0. Negatives clamp
  // to 0 and overlarge values to INT32_MAX.
  long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < 0) value = 0;
  return static_cast<int32_t>(value);
}

}  // namespace

void ParseDomainFromUrl(const std::string& url, std::string& host, int32_t& port,
                        std::optional<std::string>& path) {
  // Port 80 is assumed whatever the scheme, unless a colon follows the host.
  port = 80;
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t slash = url.find('/', start);
  if (slash != std::string::npos) {
    path = url.substr(slash);
    host = url.substr(start, slash - start);
  } else {
    path.reset();
    host = url.substr(start);
  }
  size_t colon = host.find(':');
  if (colon != std::string::npos) {
    // A colon with no digits after it gives port 0.
    port = LeadingDecimal(host.c_str() + colon + 1);
    host.resize(colon);
  }
}

std::string UrlEncode(const std::string& source) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(source.size() * 3);
  for (unsigned char c : source) {
    // Letters, digits and -_.!~*'() pass through; any other byte becomes %XX in upper case, so a
    // space becomes %20. Passing an unsigned char keeps isalnum defined for bytes above 0x7F.
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c) != nullptr) {
      // strchr also matches the terminator of its string, so a NUL byte passes the test above;
      // this check sends it to %00 instead.
      if (c != '\0') {
        out += static_cast<char>(c);
        continue;
      }
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

std::optional<std::string> ResolveIpv4(const std::string& host) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* result = nullptr;
  // Asking only for IPv4 makes the cast to sockaddr_in below fit; the first result is the one
  // used.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
    return std::nullopt;
  }
  char text[INET_ADDRSTRLEN] = {};
  auto* address = reinterpret_cast<struct sockaddr_in*>(result->ai_addr);
  inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  // Freed only after inet_ntop, since ai_addr points into the result list.
  freeaddrinfo(result);
  return std::string(text);
}

int32_t SimpleNavHttpPost(const std::string& host, std::string& address, int32_t port,
                          const std::string& path, const std::string& body,
                          const std::string& appId, std::string& reply, bool retryByName) {
  // address is in and out. When the first connect fails and retryByName is set, the host is
  // resolved again, address is replaced and exactly one more attempt is made.
  bool retried = false;
  int fd = -1;
  for (;;) {
    KV_TLOG("pszHost:%s,pszPort:%d,pszUri:%s,pszIP:%s\n", host.c_str(), port, path.c_str(),
            address.c_str());
    struct sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    // inet_addr gives INADDR_NONE for text it cannot parse, so that connect fails and, if allowed,
    // the by-name retry runs.
    peer.sin_addr.s_addr = inet_addr(address.c_str());
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
      KV_TLOG("create socket fail, %s\n", std::strerror(errno));
      return TransportCode::kNoSocket;
    }
    // The 30-second limits apply to each send and recv call, not to the whole exchange.
    struct timeval timeout = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    int rc = ::connect(fd, reinterpret_cast<struct sockaddr*>(&peer), sizeof peer);
    if (rc == 0) break;
    KV_TLOG("connect failed, nRet:%d, errno:%d, msg:%s\n", rc, errno, std::strerror(errno));
    ::close(fd);
    if (!retryByName || retried) return TransportCode::kNaviConnectFailed;
    std::optional<std::string> fresh = ResolveIpv4(host);
    if (!fresh) return TransportCode::kNaviHostUnresolved;
    address = *fresh;
    retried = true;
  }
  KV_TLOG("connect success\n");

  // Connection: close makes the server end its reply by closing, which the read loop below treats
  // as the end.
  std::string request = "POST " + path + " HTTP/1.1\r\n" + "Host: " + host + "\r\n" +
                        "Connection: close\r\n" + "Accept: text/html, text/xml, */*;\r\n" +
                        "User-Agent: KovoCloud\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                        "Content-type: application/x-www-form-urlencoded\r\n" +
                        "appId: " + appId + "\r\n\r\n" + body;
  // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE in this process.
  ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (sent <= 0) {
    KV_TLOG("send fail, %s\n", std::strerror(errno));
    ::close(fd);
    return TransportCode::kNaviSendFailed;
  }

  int32_t result = 0;
  char chunk[1024];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // A read interrupted by a signal is simply retried.
    if (n == -1 && errno == EINTR) continue;
    // A receive timeout lands here too; what was read so far stays in reply.
    if (n < 0) {
      KV_TLOG("recv fail, %s\n", std::strerror(errno));
      result = TransportCode::kNaviReceiveFailed;
      break;
    }
    if (n == 0) break;
    // Text already in reply from the caller counts against the cap, and the chunk is cut to fit.
    size_t room = kMaxNaviReplyBytes - reply.size();
    reply.append(chunk, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    // Reading stops once the closing navi tag is in, without waiting for the server to close.
    if (reply.find("</navi>") != std::string::npos) break;
    if (reply.size() >= kMaxNaviReplyBytes) {
      KV_TLOG("navi reply longer than %zu bytes, cut\n", kMaxNaviReplyBytes);
      break;
    }
  }
  KV_TLOG("len=%ld, data=%s\n", static_cast<long>(reply.size()), reply.c_str());
  ::close(fd);
  // 0 when the server closed, the tag arrived or the cap was reached. A recv error gives
  // kNaviReceiveFailed and keeps the partial reply.
  return result;
}

CNaviResponse::CNaviResponse(const std::string& reply) { Parse(reply); }

void CNaviResponse::Parse(const std::string& reply) {
  try {
    // A reply not starting with "HTTP/" leaves every field as it was.
    if (reply.compare(0, 5, "HTTP/") != 0) {
      KV_TLOG("Parse error: response formats incorrect!\n");
      return;
    }
    size_t blank = reply.find(' ');
    if (blank == std::string::npos) {
      KV_TLOG("status code not found.\n");
      return;
    }
    // Example: "HTTP/1.1 200 OK" gives 200 from the text after the first space.
    status_ = LeadingDecimal(reply.c_str() + blank + 1);
    size_t position = blank;
    if (status_ == 200) {
      // The header is looked for anywhere after the status line's space, body included.
      bool chunked = reply.find("Transfer-Encoding: chunked", blank) != std::string::npos;
      if (chunked) {
        size_t at = reply.find("\r\n\r\n", blank);
        std::string decoded;
        if (at != std::string::npos) {
          at += 4;
          for (;;) {
            size_t lineEnd = reply.find("\r\n", at);
            if (lineEnd == std::string::npos || lineEnd == at) {
              KV_TLOG("invalid navi data.\n");
              break;
            }
            // Each size line is hex, read from at most 9 characters. strtoul stops at a ';'
            // extension, so "1a;x" gives 26.
            std::string sizeLine = reply.substr(at, std::min<size_t>(lineEnd - at, 9));
            at = lineEnd + 2;
            unsigned long size = std::strtoul(sizeLine.c_str(), nullptr, 16);
            // A zero-size chunk ends the body.
            if (size == 0) break;
            if (size > reply.size() - at) {
              // A chunk announced longer than what arrived: keep what is there.
              decoded.append(reply, at, std::string::npos);
              at = reply.size();
              KV_TLOG("invalid navi data.\n");
              break;
            }
            decoded.append(reply, at, size);
            at += size;
            // Steps over the CRLF after each chunk's data, clamped to the end of the reply.
            at = at + 2 <= reply.size() ? at + 2 : reply.size();
          }
          position = at;
        }
        // Decoded chunks become xml_ whole, without a search for the navi tags. An empty result
        // falls through to the tag search from where decoding stopped.
        if (!decoded.empty()) {
          xml_ = decoded;
          return;
        }
      }
      size_t open = reply.find("<navi>", position);
      if (open == std::string::npos) {
        KV_TLOG("Parse error: not found xml data!\n");
        return;
      }
      size_t close = reply.find("</navi>", open);
      // The XML keeps both tags, and 7 is the length of "</navi>". With no closing tag the rest of
      // the reply is taken.
      xml_ = close == std::string::npos ? reply.substr(open)
                                        : reply.substr(open, close + 7 - open);
      return;
    }
    // Any status other than 200, 401 or 403 sets only status_.
    if (status_ == 401 || status_ == 403) {
      size_t open = reply.find("<code>", blank);
      size_t close = open == std::string::npos ? std::string::npos : reply.find("</code>", open);
      if (open == std::string::npos || close == std::string::npos) {
        KV_TLOG("Parse error: xml data invalid!\n");
        return;
      }
      // The 6 skips "<code>", and the number is read from the text right after it.
      bizCode_ = LeadingDecimal(reply.c_str() + open + 6);
      KV_TLOG("m_nBizCode: %d!\n", bizCode_);
    }
  } catch (const std::exception& e) {
    // Exceptions from the string work, such as a failed allocation, end parsing with a log line
    // instead of leaving the constructor.
    KV_TLOG("Exception:%s\n", e.what());
  }
}

}  // namespace KovoCloud
