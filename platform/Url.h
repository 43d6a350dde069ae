#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kovo {

// A parsed absolute address with an authority ("scheme://host..."). Parsing
// is libcurl's URL parser: scheme and host come out lower-case, the port is
// the explicit one or the scheme's default (80, 443; 0 when unknown). Text
// with white space or control bytes anywhere is refused. Safe from any
// thread.
class Url {
 public:
  static std::optional<Url> parse(std::string_view text);

  // True for a parsable http or https address with a host.
  static bool isHttpUrl(std::string_view text);

  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::string& path() const { return path_; }      // "/" at least
  const std::string& query() const { return query_; }    // without "?"
  const std::string& fragment() const { return fragment_; }
  // The whole address as libcurl normalised it.
  const std::string& text() const { return text_; }

  bool isHttp() const { return scheme_ == "http" || scheme_ == "https"; }
  // "scheme://host" plus ":port" when the port is not the scheme's default.
  std::string origin() const;
  bool sameOrigin(const Url& other) const {
    return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
  }

 private:
  Url() = default;

  std::string scheme_;
  std::string host_;
  int port_ = 0;
  std::string path_;
  std::string query_;
  std::string fragment_;
  std::string text_;
};

}  // namespace kovo
