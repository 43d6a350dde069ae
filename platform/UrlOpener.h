#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kovo {

// Hands an address to the system: a telephone number ("tel:" or "tel://"
// followed by a number) to the dialler, a text message ("sms:" followed by
// recipients and an optional "?body=", every part percent-encoded) to the
// desktop's text messaging program, an http(s) address to the browser.
// Nothing else is ever opened: `openURL` checks the address first and
// refuses every other scheme, white space, control bytes, anything that is
// not a plain number after "tel:" and any byte outside the percent-encoded
// form after "sms:". Main thread only.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;

  // The process-wide opener: a RecordingUrlOpener until the host sets the
  // real one. Null restores a fresh recording one.
  static std::shared_ptr<UrlOpener> shared();
  static void setShared(std::shared_ptr<UrlOpener> opener);

  // True for the addresses that may be opened.
  static bool isTelephoneUrl(std::string_view url);
  static bool isTextMessageUrl(std::string_view url);
  static bool isOpenable(std::string_view url);

  // False when the address is refused or could not be handed on.
  bool openURL(const std::string& url);

 protected:
  // Opens a checked address.
  virtual bool open(const std::string& url) = 0;
};

}  // namespace kovo
