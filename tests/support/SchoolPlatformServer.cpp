/*
 * Implements the test platform server: cpp-httplib threads hand each request to Impl::serve, which
 * turns it into a Request, picks a Reply through answer(), records the Request, waits out any
 * delay and writes the reply. Scripted replies, built-in data and the request log all sit in Impl
 * behind one mutex. The condition variable changed wakes WaitForRequests callers, delayed replies
 * and the watchdog. Start() binds, launches the listener thread and a watchdog that stops the
 * server after lifetime; Stop() and the destructor end both threads.
 */
#include "tests/support/SchoolPlatformServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/UrlEncoding.h"
#include "tests/support/UninstrumentedLibraries.h"

#if defined(__SANITIZE_THREAD__)
// cpp-httplib is Debian's uninstrumented build: ThreadSanitizer cannot see
// the synchronisation inlined in it and reports its server threads' own
// memory use. Its interceptor calls are left out (with those of the other
// uninstrumented libraries a test program may also run on); ours are still
// checked.
extern "C" const char* __tsan_default_suppressions() { return KovoTest::kUninstrumentedLibraries; }
#endif

namespace KovoTest {
namespace {

using Fields = SchoolPlatformServer::Fields;
using Reply = SchoolPlatformServer::Reply;
using Request = SchoolPlatformServer::Request;
using Part = SchoolPlatformServer::Part;

// Linear scan, so with repeated names the earliest pair wins ("a=1&a=2" gives "1"); an absent name
// gives nullopt rather than an empty string.
std::optional<std::string> FirstValue(const Fields& fields, const std::string& name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Splits on '&', then on the first '=', decoding both halves with percentDecode(..., true); a
// value may itself contain '=', and a piece without '=' gets an empty value, so "a=1&&b" yields
// (a,1) and (b,"").
Fields ParseUrlEncoded(const std::string& text) {
  Fields out;
  size_t start = 0;
  // The <= lets the piece after the last '&' be read; for "a=1&" start reaches 4, the piece is
  // empty and skipped, and start becomes 5, ending the loop. Empty text runs once and returns
  // nothing.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      size_t equals = pair.find('=');
      std::string name = pair.substr(0, equals);
      std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
      out.emplace_back(kovo::UrlEncoding::percentDecode(name, true),
                       kovo::UrlEncoding::percentDecode(value, true));
    }
    start = end + 1;
  }
  return out;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  // compare clamps to text's length, so a prefix longer than text simply fails to match.
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Lower(std::string text) {
  // Casts to unsigned char first because std::tolower is undefined for negative char values, which
  // bytes above 127 are where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Text for HTML element content and attribute values.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  // Escapes both quote kinds, so the result fits single- or double-quoted attributes as well as
  // element text; for example a"b becomes a&quot;b.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The command buttons of the start page: a label and the message it sends.
struct Command {
  const char* label;
  // Serialised into the button's data-message attribute; its "key" also forms the button id.
  nlohmann::json message;
};

}  // namespace

std::optional<std::string> Request::queryValue(const std::string& name) const {
  return FirstValue(queryFields, name);
}
std::optional<std::string> Request::formValue(const std::string& name) const {
  return FirstValue(form, name);
}
// Names match case-insensitively by lowering both sides, so header("content-type") finds
// "Content-Type"; the first match wins.
std::optional<std::string> Request::header(const std::string& name) const {
  std::string wanted = Lower(name);
  for (const auto& [key, value] : headers) {
    if (Lower(key) == wanted) return value;
  }
  return std::nullopt;
}
// Returns a pointer into parts, valid only while this Request and its parts vector are unchanged;
// nullptr when no part has that name.
const SchoolPlatformServer::Part* Request::part(const std::string& name) const {
  for (const Part& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

Reply Reply::Json(std::string body, int status) {
  Reply reply;
  reply.status = status;
  reply.contentType = "application/json; charset=utf-8";
  reply.body = std::move(body);
  return reply;
}

// Keeps Reply's default text/html content type; only status and body are set.
Reply Reply::Html(std::string body, int status) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Owns the httplib server, the listener and watchdog threads and all mutable state; the lambdas
// registered in Start capture it by reference, which holds because impl_ keeps it at one address
// until Stop has joined the threads.
struct SchoolPlatformServer::Impl {
  httplib::Server server;
  std::thread listener;
  std::thread watchdog;
  std::chrono::seconds lifetime{120};

  // State below is protected by mutex.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Set by Stop or the watchdog and never cleared; it ends delayed replies and the watchdog's
  // wait.
  bool stopping = false;
  // A per-path FIFO of one-shot replies; answer pops the front, and an emptied deque falls through
  // to the next source.
  std::map<std::string, std::deque<Reply>> queued;
  std::map<std::string, Handler> handlers;
  std::map<std::string, Reply> fixed;
  std::string token = "tk-standin-0001";
  User user;
  std::vector<std::string> students = {"S2001", "S2002", "S2003"};
  std::string verdict = "ok";
  std::string peripheral;
  std::map<std::string, std::string> userFiles;  // "phone/name" -> bytes
  // Every served request in arrival order, appended by serve after its reply was chosen.
  std::vector<Request> requests;

  // Read without the mutex, which works because Start writes it before the listener thread exists.
  std::string baseUrl;  // set before serving

  Reply answer(const Request& request);
  Reply builtIn(const Request& request);
  std::string startPage(const Request& request);
  std::string resultPage(const std::string& title, const Request& request);
  void serve(const httplib::Request& in, const std::string& body, std::vector<Part> parts,
             httplib::Response& out);
};

std::string SchoolPlatformServer::Impl::startPage(const Request& request) {
  User who;
  {
    // Copies user under the lock and builds the page after releasing it; answer calls this without
    // holding mutex, and the lock is not recursive, so it must never be called with mutex held.
    std::lock_guard<std::mutex> lock(mutex);
    who = user;
  }
  // n=1 marks a return visit, as sent by the result pages' home link "/?m=1&n=1", and switches the
  // heading; a missing n compares unequal to "1".
  const bool returning = request.queryValue("n") == std::string("1");
  // Each entry becomes a button whose id is "cmd-" plus its key, e.g. "cmd-scanner"; the browser
  // command's address points back at this server's /about result page.
  const std::vector<Command> commands = {
      {"扫码", {{"key", "scanner"}}},
      {"扫码签到", {{"key", "scannerstu"}}},
      {"拍照签到", {{"key", "camera"}, {"clid", "12"}}},
      {"人脸复扫", {{"key", "face2scan"}, {"clid", "12"}, {"qaid", "q-21"}}},
      {"定位人脸", {{"key", "faceloc"}, {"clid", "12"}, {"qaid", "q-31"}}},
      {"定位人脸二", {{"key", "facelocNg"}, {"clid", "12"}, {"qaid", "q-41"}}},
      {"人脸考勤", {{"key", "facecheck"}, {"clid", "12"}, {"qaid", "q-51"}}},
      {"代人脸考勤",
       {{"key", "facecheckdai"}, {"clid", "12"}, {"qaid", "q-52"}, {"stu", "S2002"}}},
      {"蓝牙签到", {{"key", "bluetooth"}, {"mac", "T-100"}, {"qaaid", "a-7"}, {"teaid", "t-9"}}},
      {"蓝牙上课", {{"key", "bluetooth2class"}, {"mac", "R-7"}, {"clid", "30"}, {"teaid", "t-9"}}},
      {"识别设备", {{"key", "identify"}, {"val", "T-100"}}},
      {"短信", {{"key", "sms"}, {"n", "10086,10010"}}},
      {"电话", {{"key", "tel"}, {"n", "10086"}}},
      {"浏览器", {{"key", "browser"}, {"n", baseUrl + "/about"}}},
      {"开始录音", {{"key", "onrecord"}}},
      {"停止录音", {{"key", "offrecord"}}},
      {"下载", {{"key", "download"}, {"fname", "notes.txt"}}},
      {"网页退出", {{"key", "logout"}}},
      {"退出", {{"key", "shutdown"}}},
      {"演示", {{"key", "login"}}},
      {"上报页面", {{"key", "pageload"}}},  // the page fills in "url"
  };
  // The page script posts each message through the yxquov message handler and reports in #status
  // whether a handler existed; logIn gathers the five input fields into a classmenu message and
  // returns false so the form never submits.
  std::string html =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\">"
      "<title>课堂考勤</title>\n"
      "<style>body{font-family:sans-serif;margin:12px}button{margin:3px}"
      "label{display:block;margin:2px 0}iframe{width:100%;height:60px;border:1px solid #ccc}"
      "</style>\n<script>\n"
      "function send(message) {\n"
      "  var h = window.webkit && window.webkit.messageHandlers &&\n"
      "          window.webkit.messageHandlers.yxquov;\n"
      "  if (!h) { document.getElementById('status').textContent = '没有原生桥接'; return; }\n"
      "  h.postMessage(message);\n"
      "  document.getElementById('status').textContent = '已发送 ' + message.key;\n"
      "}\n"
      "function field(id) { return document.getElementById(id).value; }\n"
      "function logIn() {\n"
      "  send({key: 'classmenu', quov_user: field('quov_user'),\n"
      "        quov_user_pasw: field('quov_user_pasw'), quov_user_typ: field('quov_user_typ'),\n"
      "        quov_user_number: field('quov_user_number'),\n"
      "        quov_user_phone: field('quov_user_phone')});\n"
      "  return false;\n"
      "}\n"
      "window.addEventListener('DOMContentLoaded', function () {\n"
      "  var buttons = document.querySelectorAll('button[data-message]');\n"
      "  for (var i = 0; i < buttons.length; ++i) {\n"
      "    buttons[i].addEventListener('click', function (event) {\n"
      "      var message = JSON.parse(event.target.getAttribute('data-message'));\n"
      "      if (message.key === 'pageload') message.url = location.href;\n"
      "      send(message);\n"
      "    });\n"
      "  }\n"
      "});\n"
      "</script></head><body>\n";
  html += returning ? "<h1 id=\"title\">课堂考勤 · 首页</h1>\n" : "<h1 id=\"title\">课堂考勤</h1>\n";
  html += "<form id=\"login\" onsubmit=\"return logIn();\">\n";
  // Values go through EscapeHtml because they land in a double-quoted value attribute; a password
  // like a"b is written as a&quot;b.
  auto input = [&html](const char* id, const char* label, const std::string& value,
                       const char* type) {
    html += std::string("<label>") + label + " <input id=\"" + id + "\" type=\"" + type +
            "\" value=\"" + EscapeHtml(value) + "\"></label>\n";
  };
  input("quov_user", "用户", who.id, "text");
  input("quov_user_pasw", "密码", who.password, "password");
  input("quov_user_typ", "类型", who.type, "text");
  input("quov_user_number", "学号/工号", who.number, "text");
  input("quov_user_phone", "手机", who.phone, "text");
  html += "<button id=\"login-button\" type=\"submit\">登录</button>\n</form>\n<div id=\"commands\">\n";
  for (const Command& command : commands) {
    // The JSON is escaped for the attribute and parsed back by the click listener, so each button
    // sends exactly this object, with url added at click time for pageload.
    html += "<button type=\"button\" id=\"cmd-" + command.message["key"].get<std::string>() +
            "\" data-message=\"" + EscapeHtml(command.message.dump()) + "\">" + command.label +
            "</button>\n";
  }
  // The iframe loads /frame from builtIn, whose ios() function writes its argument into #found.
  html +=
      "</div>\n<iframe id=\"topframe\" src=\"/frame\"></iframe>\n"
      "<p id=\"status\"></p>\n</body></html>\n";
  return html;
}

std::string SchoolPlatformServer::Impl::resultPage(const std::string& title,
                                                   const Request& request) {
  // Lists every decoded query field in order under #query, escaped, so tests can read back what
  // the app sent; the title comes from builtIn's kResultPages table.
  std::string html =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + EscapeHtml(title) +
      "</title></head><body>\n<h1 id=\"title\">" + EscapeHtml(title) + "</h1>\n<dl id=\"query\">\n";
  for (const auto& [name, value] : request.queryFields) {
    html += "<dt>" + EscapeHtml(name) + "</dt><dd>" + EscapeHtml(value) + "</dd>\n";
  }
  html += "</dl>\n<p><a id=\"home\" href=\"/?m=1&amp;n=1\">返回首页</a></p>\n</body></html>\n";
  return html;
}

Reply SchoolPlatformServer::Impl::builtIn(const Request& request) {
  const std::string& path = request.path;
  auto json = [](const nlohmann::json& value) {
    // Served as the platform serves its JSON: under text/html.
    Reply reply;
    reply.body = value.dump();
    return reply;
  };
  // Holds mutex for the rest of the function so token, students, verdict, peripheral and userFiles
  // are read together; resultPage takes no lock, so it can be called under it.
  std::lock_guard<std::mutex> lock(mutex);
  if (path == "/gtk") return json({{"vl", "succ"}, {"tk", token}});
  if (path == "/syn/send" || path == "/syn/plant" || path == "/check/baostu_up" ||
      path == "/stu/adm_sta" || path == "/test/login" || path == "/test/upload") {
    return json({{"vl", "succ"}});
  }
  // students serialises as a JSON array: by default {"vl":["S2001","S2002","S2003"]}.
  if (path == "/cl/userList") return json({{"vl", students}});
  if (path == "/fl/teacherUpload" || path == "/fl/studentUpload" ||
      path == "/fl/qaType2Upload" || path == "/fl/stuUpload") {
    return json({{"vl", verdict}});
  }
  if (path == "/check/sbios") return json({{"vl", peripheral}});

  static const std::string kFiles = "/resources/upload/userFiles/";
  // The rest of the path is the userFiles key: "/resources/upload/userFiles/13800000000/a.txt"
  // looks up "13800000000/a.txt", which SetUserFile("13800000000", "a.txt", ...) stores.
  if (StartsWith(path, kFiles)) {
    auto it = userFiles.find(path.substr(kFiles.size()));
    if (it == userFiles.end()) return Reply::Html("<h1>404</h1>", 404);
    Reply reply;
    reply.contentType = "application/octet-stream";
    reply.body = it->second;
    return reply;
  }
  static const std::map<std::string, std::string> kResultPages = {
      {"/clqaa/adm", "考勤结果"},       {"/clqaa/usr_sel", "人脸结果"},
      {"/check/baostu2class", "定位结果"}, {"/check/baostu", "定位复扫结果"},
      {"/check/facestu", "人脸考勤结果"}, {"/stu", "学生页面"},
      {"/about", "关于"},
  };
  // Matched by exact path, so "/stu" does not catch "/stu/adm_sta", which was answered above.
  if (auto it = kResultPages.find(path); it != kResultPages.end()) {
    return Reply::Html(resultPage(it->second, request));
  }
  if (path == "/frame") {
    return Reply::Html(
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><script>\n"
        "function ios(identifier) {\n"
        "  document.getElementById('found').textContent = identifier;\n"
        "}\n</script></head><body>附近设备：<span id=\"found\"></span></body></html>\n");
  }
  // Anything unmatched, unknown JSON paths included, gets an HTML 404.
  return Reply::Html("<h1>404</h1>", 404);
}

// Picks the reply in order: the front one-shot reply, then the handler, then the fixed reply, all
// looked up under one lock; then the start page for "/" or an empty path, then builtIn. Scripting
// "/" therefore overrides the start page.
Reply SchoolPlatformServer::Impl::answer(const Request& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto queue = queued.find(request.path);
    if (queue != queued.end() && !queue->second.empty()) {
      Reply reply = std::move(queue->second.front());
      queue->second.pop_front();
      return reply;
    }
    if (auto it = handlers.find(request.path); it != handlers.end()) {
      // Copied so it runs after the lock is released, letting other requests be answered while it
      // works.
      handler = it->second;
    } else if (auto fixedReply = fixed.find(request.path); fixedReply != fixed.end()) {
      return fixedReply->second;
    }
  }
  if (handler) return handler(request);
  if (request.path == "/" || request.path.empty()) return Reply::Html(startPage(request));
  return builtIn(request);
}

// Builds the Request, asks answer for the reply, records the request, then writes the reply.
// Because recording follows answer, a test woken by WaitForRequests sees a request whose reply is
// already chosen but perhaps not yet written.
void SchoolPlatformServer::Impl::serve(const httplib::Request& in, const std::string& body,
                                       std::vector<Part> parts, httplib::Response& out) {
  Request request;
  request.method = in.method;
  request.path = in.path;
  // The query is taken raw from the request target, so Request::query keeps its percent escapes
  // while queryFields holds decoded pairs.
  if (size_t mark = in.target.find('?'); mark != std::string::npos) {
    request.query = in.target.substr(mark + 1);
  }
  request.queryFields = ParseUrlEncoded(request.query);
  for (const auto& [name, value] : in.headers) request.headers.emplace_back(name, value);
  request.body = body;
  // Lowered and prefix-matched so "Application/x-www-form-urlencoded; charset=UTF-8" still parses
  // into form; other types leave form empty.
  std::string type = Lower(in.get_header_value("Content-Type"));
  if (StartsWith(type, "application/x-www-form-urlencoded")) {
    request.form = ParseUrlEncoded(body);
  }
  request.parts = std::move(parts);

  Reply reply = answer(request);
  {
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(request);
  }
  // Wakes WaitForRequests callers after the lock is released so they can take it at once.
  changed.notify_all();

  // Waits on changed until the delay passes or stopping is set, so Stop or the watchdog cut a long
  // delay short and the reply is then written immediately.
  if (reply.delay.count() > 0) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, reply.delay, [this] { return stopping; });
  }
  out.status = reply.status;
  for (const auto& [name, value] : reply.headers) out.set_header(name, value);
  if (reply.chunked) {
    // Moved into a shared_ptr because httplib stores the provider lambda and calls it after serve
    // returns, when reply is gone.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    out.set_chunked_content_provider(reply.contentType,
                                     [body](size_t, httplib::DataSink& sink) {
                                       const size_t kPiece = 16 * 1024;
                                       // Writes the whole body in one call in 16 KiB pieces,
                                       // ignoring the offset argument: 40000 bytes go out as
                                       // 16384, 16384 and 7232. A failed write returns false so
                                       // httplib stops sending.
                                       for (size_t at = 0; at < body->size(); at += kPiece) {
                                         if (!sink.write(body->data() + at,
                                                         std::min(kPiece, body->size() - at))) {
                                           return false;
                                         }
                                       }
                                       sink.done();
                                       return true;
                                     });
  } else {
    out.set_content(reply.body, reply.contentType.c_str());
  }
}

SchoolPlatformServer::SchoolPlatformServer(std::chrono::seconds lifetime)
    : impl_(std::make_unique<Impl>()) {
  impl_->lifetime = lifetime;
}

// Also runs when Start was never called; then it only sets stopping, since neither thread is
// joinable.
SchoolPlatformServer::~SchoolPlatformServer() { Stop(); }

bool SchoolPlatformServer::Start() {
  Impl& impl = *impl_;
  // GET bodies are not streamed; this uses the body httplib has already read.
  auto handler = [&impl](const httplib::Request& in, httplib::Response& out) {
    impl.serve(in, in.body, {}, out);
  };
  // Bodies are read as they stream in; multipart parts are kept in the
  // order sent, byte for byte.
  auto reading = [&impl](const httplib::Request& in, httplib::Response& out,
                         const httplib::ContentReader& reader) {
    std::string body;
    std::vector<Part> parts;
    // For multipart, each header callback opens a new Part and each data chunk is appended to the
    // latest one, so body stays empty; data before any header is dropped.
    if (in.is_multipart_form_data()) {
      reader(
          [&parts](const httplib::MultipartFormData& header) {
            parts.push_back({header.name, header.filename, header.content_type, {}});
            return true;
          },
          [&parts](const char* data, size_t length) {
            if (!parts.empty()) parts.back().bytes.append(data, length);
            return true;
          });
    } else {
      reader([&body](const char* data, size_t length) {
        body.append(data, length);
        return true;
      });
    }
    impl.serve(in, body, std::move(parts), out);
  };
  impl.server.Get(".*", handler);
  // The ".*" patterns send every path of these methods to the same streaming entry point.
  impl.server.Post(".*", reading);
  impl.server.Put(".*", reading);
  impl.server.Delete(".*", reading);
  // One request per connection: a kept-alive idle connection would hold a
  // server thread, and Stop() would wait for it.
  impl.server.set_keep_alive_max_count(1);
  // Five-second read and write timeouts keep a stalled client from holding a server thread
  // indefinitely.
  impl.server.set_read_timeout(std::chrono::seconds(5));
  impl.server.set_write_timeout(std::chrono::seconds(5));
  // 64 << 20 is 67108864 bytes (64 MiB), the largest body accepted.
  impl.server.set_payload_max_length(size_t{64} << 20);
  int port = impl.server.bind_to_any_port("127.0.0.1");
  // A failed bind gives a non-positive port; Start then returns false before any thread is
  // created.
  if (port <= 0) return false;
  port_ = static_cast<uint16_t>(port);
  impl.baseUrl = "http://127.0.0.1:" + std::to_string(port);
  impl.listener = std::thread([&impl] { impl.server.listen_after_bind(); });
  // stop() only takes effect once the server runs: wait for that.
  for (int i = 0; i < 500 && !impl.server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Sleeps on changed until lifetime passes or stopping is set, then sets stopping, wakes any
  // delayed replies and stops the server, so a forgotten server still ends.
  impl.watchdog = std::thread([&impl] {
    std::unique_lock<std::mutex> lock(impl.mutex);
    impl.changed.wait_for(lock, impl.lifetime, [&impl] { return impl.stopping; });
    impl.stopping = true;
    lock.unlock();
    impl.changed.notify_all();
    impl.server.stop();
  });
  // False when the accept loop did not come up within the polling window; the threads are still
  // running and Stop joins them.
  return impl.server.is_running();
}

// Sets stopping and wakes everything first so the watchdog returns at once, stops the server and
// can be joined; then the listener is stopped and joined. A second call finds neither thread
// joinable.
void SchoolPlatformServer::Stop() {
  Impl& impl = *impl_;
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    impl.stopping = true;
  }
  impl.changed.notify_all();
  if (impl.watchdog.joinable()) impl.watchdog.join();
  if (impl.listener.joinable()) {
    impl.server.stop();
    impl.listener.join();
  }
}

bool SchoolPlatformServer::IsRunning() const { return impl_->server.is_running(); }

std::string SchoolPlatformServer::BaseUrl() const { return impl_->baseUrl; }

// Replaces any earlier fixed reply for the path; it is served on every request once the path's
// queue is empty and it has no handler.
void SchoolPlatformServer::SetReply(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->fixed[path] = std::move(reply);
}

// Appends to the path's queue; each queued reply is served once, in the order added.
void SchoolPlatformServer::QueueReply(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->queued[path].push_back(std::move(reply));
}

void SchoolPlatformServer::SetHandler(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->handlers[path] = std::move(handler);
}

// Removes all three scripted sources for the path so the built-in answer applies again; recorded
// requests stay.
void SchoolPlatformServer::ClearScript(const std::string& path) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->queued.erase(path);
  impl_->handlers.erase(path);
  impl_->fixed.erase(path);
}

void SchoolPlatformServer::SetToken(std::string token) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->token = std::move(token);
}

void SchoolPlatformServer::SetUser(User user) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->user = std::move(user);
}

void SchoolPlatformServer::SetStudentList(std::vector<std::string> numbers) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->students = std::move(numbers);
}

void SchoolPlatformServer::SetUploadVerdict(std::string verdict) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->verdict = std::move(verdict);
}

void SchoolPlatformServer::SetExpectedPeripheral(std::string identifier) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->peripheral = std::move(identifier);
}

// Stored under "phone/fileName", the part of the path the app fetches below
// /resources/upload/userFiles/.
void SchoolPlatformServer::SetUserFile(const std::string& phone, const std::string& fileName,
                                       std::string bytes) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->userFiles[phone + "/" + fileName] = std::move(bytes);
}

// Returns a copy so callers can read it while requests keep arriving.
std::vector<Request> SchoolPlatformServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

std::vector<Request> SchoolPlatformServer::RequestsTo(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<Request> out;
  for (const Request& request : impl_->requests) {
    if (request.path == path) out.push_back(request);
  }
  return out;
}

// The predicate is rechecked each time changed is notified, which serve does after every recorded
// request; returns false if the count is not reached within timeout. Requests recorded before the
// call count too, so call ClearRequests first to wait only for new ones.
bool SchoolPlatformServer::WaitForRequests(const std::string& path, size_t count,
                                           std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    size_t seen = path.empty() ? impl_->requests.size()
                               : static_cast<size_t>(std::count_if(
                                     impl_->requests.begin(), impl_->requests.end(),
                                     [&](const Request& r) { return r.path == path; }));
    return seen >= count;
  });
}

void SchoolPlatformServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->requests.clear();
}

}  // namespace KovoTest
