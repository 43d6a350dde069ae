#pragma once

#include <string>

// The scripts the app evaluates in the platform's pages. Text from a page
// or a scanner enters a script only as a JSON string literal.
class PageScripts {
 public:
  static constexpr const char* kCookieCall = "jsFunc();";
  static constexpr const char* kFallbackCall = "noiosFunc();";

  // The text as a JavaScript string literal: JSON, with the line and
  // paragraph separators escaped too. Bytes that are not UTF-8 become
  // U+FFFD.
  static std::string stringLiteral(const std::string& text);

  // Adds the page function jsFunc(), which sets the page's cookie
  // "quov_syn_code" to the percent-encoded code.
  static std::string cookieScript(const std::string& code);
  // Adds the page function noiosFunc(), which asks for a newer app.
  static std::string fallbackScript();
  // Hands a nearby Bluetooth device's identifier to the page's frame
  // "topframe" (its function ios).
  static std::string nearbyDeviceCall(const std::string& identifier);
};
