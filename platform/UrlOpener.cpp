/*
 * Decides which addresses may be handed to the system and holds the process-wide opener. openURL
 * runs isOpenable, which accepts a narrow telephone form, a percent-encoded text-message form or
 * an address that Url parses as http(s). Only after that check does it call the subclass's open.
 */
#include "platform/UrlOpener.h"

#include "platform/Log.h"
#include "platform/RecordingUrlOpener.h"
#include "platform/SharedInstance.h"
#include "platform/UrlEncoding.h"
#include "platform/Url.h"

namespace kovo {
namespace {

SharedInstance<UrlOpener>& Shared() {
  // Allocated once and never deleted, so it is not destroyed during static destruction; until set,
  // it hands out a RecordingUrlOpener.
  static auto* slot = new SharedInstance<UrlOpener>(
      []() -> std::shared_ptr<UrlOpener> { return std::make_shared<RecordingUrlOpener>(); });
  return *slot;
}

}  // namespace

std::shared_ptr<UrlOpener> UrlOpener::shared() { return Shared().get(); }

void UrlOpener::setShared(std::shared_ptr<UrlOpener> opener) { Shared().set(std::move(opener)); }

bool UrlOpener::isTelephoneUrl(std::string_view url) {
  if (url.substr(0, 4) != "tel:") return false;
  std::string_view number = url.substr(4);
  if (number.substr(0, 2) == "//") number.remove_prefix(2);
  if (number.empty() || number.size() > 32) return false;
  int digits = 0;
  for (size_t i = 0; i < number.size(); ++i) {
    char c = number[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '+') {
      if (i != 0) return false;
    } else if (c != '-' && c != '(' && c != ')' && c != '.' && c != '*' && c != '#') {
      return false;
    }
  }
  return digits > 0;
}

bool UrlOpener::isTextMessageUrl(std::string_view url) {
  if (url.substr(0, 4) != "sms:") return false;
  std::string_view rest = url.substr(4);
  std::string_view recipients = rest.substr(0, rest.find('?'));
  std::string_view body;
  if (recipients.size() < rest.size()) {
    body = rest.substr(recipients.size());
    // Only the "body" parameter is allowed, and because "&" is not unreserved its value cannot
    // carry a second parameter.
    if (body.substr(0, 6) != "?body=") return false;
    body.remove_prefix(6);
  }
  // As the composer writes it: "," and a number's leading "+" between the
  // recipients, everything else encoded.
  return UrlEncoding::isPercentEncoded(recipients, ",+") && UrlEncoding::isPercentEncoded(body);
}

bool UrlOpener::isOpenable(std::string_view url) {
  return isTelephoneUrl(url) || isTextMessageUrl(url) || Url::isHttpUrl(url);
}

bool UrlOpener::openURL(const std::string& url) {
  if (!isOpenable(url)) {
    KV_LOG("refused to open an address that is neither tel:, sms: nor http(s): <%zu chars>",
           url.size());
    return false;
  }
  return open(url);
}

}  // namespace kovo
