#include "app/PageScripts.h"

#include "platform/Json.h"
#include "platform/UrlEncoding.h"

namespace {

// Appends a script element whose text is `source`.
std::string AddScriptElement(const std::string& source) {
  return "var script = document.createElement('script');script.type = 'text/javascript';"
         "script.text = " +
         PageScripts::stringLiteral(source) +
         ";document.getElementsByTagName('head')[0].appendChild(script);";
}

}  // namespace

std::string PageScripts::stringLiteral(const std::string& text) {
  std::string literal = kovo::Json(text).dump(-1, ' ', false, kovo::Json::error_handler_t::replace);
  // JSON lets the line and paragraph separators stand unescaped; older
  // script engines end a string literal there.
  for (const auto& [raw, escaped] : {std::pair<const char*, const char*>{"\xE2\x80\xA8", "\\u2028"},
                                     std::pair<const char*, const char*>{"\xE2\x80\xA9", "\\u2029"}}) {
    for (size_t at = literal.find(raw); at != std::string::npos; at = literal.find(raw, at + 6)) {
      literal.replace(at, 3, escaped);
    }
  }
  return literal;
}

std::string PageScripts::cookieScript(const std::string& code) {
  // Percent-encoding leaves only letters, digits and "-._~%": nothing that
  // ends the quoted cookie text or adds a cookie attribute.
  return AddScriptElement("function jsFunc() { document.cookie = 'quov_syn_code=" +
                          kovo::UrlEncoding::percentEncode(code) + ";expires=360000'}");
}

std::string PageScripts::fallbackScript() {
  return AddScriptElement("function noiosFunc() { alert('请下载新版app');}");
}

std::string PageScripts::nearbyDeviceCall(const std::string& identifier) {
  return "document.getElementById('topframe').contentWindow.ios(" + stringLiteral(identifier) + ");";
}
