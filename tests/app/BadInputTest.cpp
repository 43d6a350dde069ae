// What pages, the platform and scanners can send that the app must not take
// as it comes: unknown commands, foreign frames, missing fields, replies
// that are no object or no success, hostile file names and texts.
#include <filesystem>

#include "app/PageCommandHandler.h"
#include "app/PageScripts.h"
#include "app/ScriptBridge.h"
#include "platform/Files.h"
#include "tests/app/AppShellFixture.h"

namespace apptest {
namespace {

using kovo::Json;
using Reply = KovoTest::SchoolPlatformServer::Reply;

// The scripts evaluated since index before, so each case checks only what its own send added.
std::vector<std::string> NewScripts(AppShellTest& t, size_t before) {
  const auto& all = t.page()->evaluatedScripts();
  return std::vector<std::string>(all.begin() + before, all.end());
}

// Every file under the home's Documents, relative to it.
std::vector<std::string> DocumentFiles(const std::string& documents) {
  std::vector<std::string> files;
  // Directories are listed as well as files; the sort makes the comparison independent of
  // directory order.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(documents)) {
    files.push_back(std::filesystem::relative(entry.path(), documents).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Near misses of real command names (case, trailing space, an extra digit), non-text or empty
// keys, a misspelled field and messages that are not objects all take the same path.
TEST_F(AppShellTest, UnknownCommandsGetTheFallbackScriptAndNothingElse) {
  launch();
  const std::vector<Json> messages = {
      {{"key", "Login"}},  {{"key", "classmenu "}}, {{"key", "CLASSMENU"}}, {{"key", "scanner2"}},
      {{"key", ""}},       {{"key", 5}},            {{"key", nullptr}},      Json::object(),
      {{"Key", "scanner"}}, Json::array({"scanner"}), Json("scanner"),      Json(42),
      Json(nullptr)};
  for (const Json& message : messages) {
    SCOPED_TRACE(message.dump());
    size_t before = page()->evaluatedScripts().size();
    send(message);
    // Each one adds exactly the fallback definition and a call to it, nothing more.
    EXPECT_EQ(NewScripts(*this, before),
              (std::vector<std::string>{PageScripts::fallbackScript(), "noiosFunc();"}));
  }
  // Pins the fallback text itself, so a change to it shows here too.
  EXPECT_EQ(PageScripts::fallbackScript(),
            "var script = document.createElement('script');script.type = 'text/javascript';script.text = "
            "\"function noiosFunc() { alert('请下载新版app');}\";"
            "document.getElementsByTagName('head')[0].appendChild(script);");
  // No UserDefaults file, no server request, no pushed screen and no extra page load: unknown
  // input has no side effects.
  EXPECT_FALSE(kovo::Files::exists(kovo::UserDefaults::standardPath()));
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(navigation()->viewControllers().size(), 1u);
  EXPECT_EQ(loadedUrls().size(), 1u);
}

TEST_F(AppShellTest, OnlyThePlatformsFramesReachTheCommands) {
  launch();
  struct Case {
    const char* name;
    std::string origin;
    bool mainFrame;
  };
  const std::string port = std::to_string(server_.port());
  // Each case differs from the platform's origin in one respect: host, port, scheme, host
  // spelling, an opaque or empty origin, or a trailing path.
  const std::vector<Case> refused = {
      {"another host", "http://evil.example", true},
      {"another host's sub-frame", "http://evil.example", false},
      {"another port", "http://127.0.0.1:1", true},
      {"the scheme's default port, not the base's", "http://127.0.0.1", true},
      {"https on the default port", "https://127.0.0.1", false},
      {"another scheme", "ftp://127.0.0.1:" + port, true},
      {"localhost for 127.0.0.1", "http://localhost:" + port, true},
      {"an opaque origin", "null", true},
      {"no origin", "", true},
      {"the origin with a path", origin() + "/", true},
  };
  // A real command and an unknown one are both sent, showing the refusal comes before dispatch:
  // neither the camera nor the fallback script runs.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    sendFrom({{"key", "camera"}, {"clid", "12"}}, c.origin, c.mainFrame);
    sendFrom({{"key", "unknown"}}, c.origin, c.mainFrame);
  }
  EXPECT_TRUE(page()->evaluatedScripts().empty());
  EXPECT_FALSE(kovo::Files::exists(kovo::UserDefaults::standardPath()));
  EXPECT_EQ(navigation()->viewControllers().size(), 1u);
  // One line for each origin, however often it posts.
  EXPECT_EQ(logCount("bridge: message for yxquov refused"), 9u);
  // Two messages came from evil.example's main frame; its line appears once.
  EXPECT_EQ(logCount("refused: from the main frame of http://evil.example"), 1u);

  // The platform's pages, in any frame, on http or https (a start address
  // that moved to https on the same host).
  const std::vector<Case> taken = {
      {"the main frame", origin(), true},
      {"a sub-frame", origin(), false},
      {"https, same host and port", "https://127.0.0.1:" + port, true},
  };
  // Each case stores a new value (21, 22, then 23), so matching the latest shows that case's own
  // message was taken.
  int clid = 20;
  for (const Case& c : taken) {
    SCOPED_TRACE(c.name);
    const std::string value = std::to_string(++clid);
    sendFrom({{"key", "identify"}, {"val", value}}, c.origin, c.mainFrame);
    EXPECT_EQ(stored("baomac"), value);
  }
}

// A base address without a port: each scheme's default.
TEST(PlatformSenders, TheBasesHostOnHttpAndHttps) {
  struct Case {
    const char* base;
    std::vector<std::string> origins;
  };
  // Hosts are lowercased, paths dropped and an explicit default port (443 on https) omitted;
  // either base scheme admits both http and https, while other schemes and a bare host admit no
  // one.
  const Case cases[] = {
      {"http://school.example", {"http://school.example", "https://school.example"}},
      {"https://School.Example/app/", {"http://school.example", "https://school.example"}},
      {"http://school.example:8080/x", {"http://school.example:8080", "https://school.example:8080"}},
      {"https://school.example:443", {"http://school.example", "https://school.example"}},
      {"ftp://school.example", {}},
      {"school.example", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScriptBridge::platformSenders(c.base).origins, c.origins) << c.base;
  }
}

TEST_F(AppShellTest, LogInWithoutUserOrNumberStoresWhatCameButRequestsNoToken) {
  launch();
  struct Case {
    const char* name;
    Json message;
    std::optional<std::string> user;
  };
  const std::vector<Case> cases = {
      {"no fields", {{"key", "classmenu"}}, std::nullopt},
      {"no number", {{"key", "classmenu"}, {"quov_user", "u1"}, {"quov_user_phone", "138"}}, "u1"},
      {"no user", {{"key", "classmenu"}, {"quov_user_number", "T1"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared each case so a value left by an earlier case cannot pass for this one.
    kovo::UserDefaults::standard().removeObjectForKey("quov_user");
    send(c.message);
    // quov_user is stored whenever it came, even though no token is requested without a number.
    EXPECT_EQ(stored("quov_user"), c.user);
  }
  // None of the three cases reaches /gtk or connects.
  EXPECT_TRUE(server_.RequestsTo("/gtk").empty());
  EXPECT_TRUE(messaging_->connects.empty());
  EXPECT_TRUE(logged("classmenu without quov_user or quov_user_number: no token requested"));
}

TEST_F(AppShellTest, OnlyASuccessfulTokenReplyConnects) {
  launch();
  struct Case {
    const char* name;
    Reply reply;
    bool connects;
  };
  // A valid success body with an image content type: the type alone has to refuse it.
  Reply image = Reply::Json(R"({"vl":"succ","tk":"t"})");
  image.contentType = "image/png";
  // Only an object whose vl is the text succ and whose tk is text connects; status code, content
  // type and body shape are each checked. A text/html type is still read as JSON.
  const std::vector<Case> cases = {
      {"success", Reply::Json(R"({"vl":"succ","tk":"tk-1"})"), true},
      {"success as text/html", Reply::Html(R"({"vl":"succ","tk":"tk-1"})"), true},
      {"no token", Reply::Json(R"({"vl":"succ"})"), false},
      {"token no text", Reply::Json(R"({"vl":"succ","tk":{"a":1}})"), false},
      {"failure", Reply::Json(R"({"vl":"fail","tk":"tk-1"})"), false},
      {"vl no text", Reply::Json(R"({"vl":1,"tk":"tk-1"})"), false},
      {"array", Reply::Json(R"([{"vl":"succ","tk":"tk-1"}])"), false},
      {"text", Reply::Json(R"("succ")"), false},
      {"no JSON", Reply::Html("<html>succ</html>"), false},
      {"empty", Reply::Json(""), false},
      {"server error", Reply::Json(R"({"vl":"succ","tk":"tk-1"})", 500), false},
      {"not found", Reply::Html("<h1>404</h1>", 404), false},
      {"not JSON's type", image, false},
  };
  const Json logIn = {{"key", "classmenu"}, {"quov_user", "u1001"}, {"quov_user_number", "T1001"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared each case so the size check counts only this send.
    messaging_->connects.clear();
    server_.QueueReply("/gtk", c.reply);
    send(logIn);
    // ASSERT stops the loop at the first mismatch, so later cases never run on a wrong state.
    ASSERT_EQ(messaging_->connects.size(), c.connects ? 1u : 0u);
    if (c.connects) {
      EXPECT_EQ(messaging_->connects[0].token, "tk-1");
    }
  }
  // Every case made exactly one request, failing or not: thirteen cases, thirteen requests.
  EXPECT_EQ(server_.RequestsTo("/gtk").size(), cases.size());
  // Failed token replies show no alert.
  EXPECT_TRUE(alertTitles().empty());
}

TEST_F(AppShellTest, DownloadSavesOnlyASuccessfulBodyUnderDocuments) {
  launch();
  // The phone number picks the userFiles folder the download is fetched from.
  kovo::UserDefaults::standard().setObject("quov_user_phone", "13800000000");
  server_.SetUserFile("13800000000", "notes.txt", "class notes");
  server_.SetUserFile("13800000000", "课表 1&2.txt", "timetable");
  struct Case {
    const char* name;
    Json fileName;
    std::optional<Reply> reply;  // else the built-in answer
    const char* title;
    bool requested;
  };
  // Names that could leave Documents or are unusable are refused before any request; names that
  // reach the server save only a successful body, and an empty successful body still saves.
  const std::vector<Case> cases = {
      {"saved", "notes.txt", std::nullopt, "保存成功.", true},
      {"name encoded in the address", "课表 1&2.txt", std::nullopt, "保存成功.", true},
      {"not found", "missing.txt", std::nullopt, "下载失败.", true},
      {"server error with a body", "error.txt", Reply::Html("<h1>error page</h1>", 500), "下载失败.", true},
      {"redirect loop", "loop.txt", std::nullopt, "下载失败.", true},
      {"empty body", "empty.txt", Reply::Html(""), "保存成功.", true},
      {"parent folder", "../escape.txt", std::nullopt, "保存失败.", false},
      {"deeper", "../../escape.txt", std::nullopt, "保存失败.", false},
      {"sub-folder", "a/b.txt", std::nullopt, "保存失败.", false},
      {"absolute", "/tmp/escape.txt", std::nullopt, "保存失败.", false},
      {"dot", ".", std::nullopt, "保存失败.", false},
      {"dot dot", "..", std::nullopt, "保存失败.", false},
      {"empty", "", std::nullopt, "保存失败.", false},
      {"NUL", std::string("x\0y", 3), std::nullopt, "保存失败.", false},
      {"too long", std::string(256, 'a'), std::nullopt, "保存失败.", false},
      {"missing", nullptr, std::nullopt, "保存失败.", false},
  };
  // A redirect to itself, so this download can only end by giving up on redirects.
  server_.SetHandler("/resources/upload/userFiles/13800000000/loop.txt",
                     [this](const KovoTest::SchoolPlatformServer::Request&) {
                       Reply reply = Reply::Html("", 302);
                       reply.headers = {{"Location", server_.Url("/resources/upload/userFiles/13800000000/loop.txt")}};
                       return reply;
                     });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests and alerts are reset each case so the checks see only this send.
    server_.ClearRequests();
    kovo::AlertPanel::resetForTesting();
    if (c.reply) {
      // Only cases with a text name queue a reply, so get<std::string> never meets null here.
      server_.QueueReply("/resources/upload/userFiles/13800000000/" + c.fileName.get<std::string>(), *c.reply);
    }
    Json message = {{"key", "download"}};
    // The missing case sends no fname field at all rather than a null one.
    if (!c.fileName.is_null()) message["fname"] = c.fileName;
    send(message);
    EXPECT_EQ(alertTitles(), std::vector<std::string>{c.title});
    EXPECT_EQ(!server_.Requests().empty(), c.requested);
  }
  // Only the three saved downloads land beside first.plist; nothing escaped Documents and failures
  // left no file.
  EXPECT_EQ(DocumentFiles(documents()),
            (std::vector<std::string>{"empty.txt", "first.plist", "notes.txt", "课表 1&2.txt"}));
  auto saved = kovo::Files::read(documents() + "/课表 1&2.txt");
  ASSERT_TRUE(saved);
  // The name with spaces, an ampersand and non-ASCII text is saved under that raw name with the
  // body intact.
  EXPECT_EQ(std::string(saved->begin(), saved->end()), "timetable");
}

TEST_F(AppShellTest, AScannedCodeEntersThePageOnlyAsAnEncodedCookieValue) {
  launch();
  struct Case {
    const char* code;
    const char* cookie;  // what the page's cookie text holds
  };
  // Each code tries to break out of the cookie string, the script literal or the cookie's
  // attributes; percent-encoding turns quotes, semicolons, equals signs, slashes, parentheses and
  // line breaks into escapes.
  const std::vector<Case> cases = {
      {"C-42", "quov_syn_code=C-42;expires=360000"},
      {"x';document.cookie='evil=1", "quov_syn_code=x%27%3Bdocument.cookie%3D%27evil%3D1;expires=360000"},
      {"\"}\";alert(1);//", "quov_syn_code=%22%7D%22%3Balert%281%29%3B%2F%2F;expires=360000"},
      {"a;path=/;domain=evil", "quov_syn_code=a%3Bpath%3D%2F%3Bdomain%3Devil;expires=360000"},
      {"签到\u2028\n</script>", "quov_syn_code=%E7%AD%BE%E5%88%B0%E2%80%A8%0A%3C%2Fscript%3E;expires=360000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    kovo::UserDefaults::standard().setObject("quov_syn_code", std::string(c.code));
    size_t before = page()->evaluatedScripts().size();
    send({{"key", "pageload"}, {"url", "http://p.q/"}});
    std::vector<std::string> scripts = NewScripts(*this, before);
    // One script defines jsFunc and the second calls it.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[1], "jsFunc();");
    // The script element's text is one JSON string literal holding the
    // function, whose cookie text is the percent-encoded code.
    const std::string prefix =
        "var script = document.createElement('script');script.type = 'text/javascript';script.text = ";
    const std::string suffix = ";document.getElementsByTagName('head')[0].appendChild(script);";
    // rfind from 0 checks that the script starts with prefix.
    ASSERT_EQ(scripts[0].rfind(prefix, 0), 0u);
    // Checked first so the substr calls below cannot start past the end.
    ASSERT_GE(scripts[0].size(), prefix.size() + suffix.size());
    ASSERT_EQ(scripts[0].substr(scripts[0].size() - suffix.size()), suffix);
    std::string literal = scripts[0].substr(prefix.size(), scripts[0].size() - prefix.size() - suffix.size());
    // Wrapping the literal in brackets lets the JSON parser read a bare string; a literal that
    // broke out of its quotes would fail to parse or fail to match.
    std::optional<Json> text = kovo::JsonText::parse("[" + literal + "]");
    ASSERT_TRUE(text);
    EXPECT_EQ((*text)[0], std::string("function jsFunc() { document.cookie = '") + c.cookie + "'}");
    // The report carries the code as a form field.
    EXPECT_EQ(server_.RequestsTo("/syn/send").back().formValue("code"), std::string(c.code));
  }
}

TEST_F(AppShellTest, PageTextsBecomeJsonStringLiterals) {
  struct Case {
    std::string text;
    std::string literal;
  };
  for (const Case& c : std::vector<Case>{
           {"ios", "\"ios\""},
           {"a'b\"c\\d", "\"a'b\\\"c\\\\d\""},
           {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
           {"sep\u2028par\u2029", "\"sep\\u2028par\\u2029\""},
           {"签到", "\"签到\""},
           {std::string("bad\xff", 4), "\"bad\xEF\xBF\xBD\""},
           {std::string("nul\0x", 5), "\"nul\\u0000x\""},
       }) {
    EXPECT_EQ(PageScripts::stringLiteral(c.text), c.literal);
  }
}

TEST_F(AppShellTest, PageReportNeedsAScannedCodeAndAnAddress) {
  launch();
  // First pageload: an address but no scanned code yet.
  send({{"key", "pageload"}, {"url", "http://p.q/"}});
  kovo::UserDefaults::standard().setObject("quov_syn_code", "C-1");
  // Second: a code is stored but there is no url; neither reports.
  send({{"key", "pageload"}});
  EXPECT_TRUE(server_.RequestsTo("/syn/send").empty());
  // The page's cookie function is still set, with what is stored.
  EXPECT_EQ(page()->evaluatedScripts().size(), 4u);
  // The first cookie script was built before any code existed, so it holds the empty code.
  EXPECT_EQ(page()->evaluatedScripts()[0], PageScripts::cookieScript(""));
  EXPECT_TRUE(logged("pageload without url or before any scanned code: nothing reported"));
}

TEST_F(AppShellTest, TelephoneAndBrowserOpenOnlyNumbersAndWebAddresses) {
  launch();
  // Shell metacharacters, spaces, a missing number, non-web schemes and option-like text are all
  // refused.
  const std::vector<Json> refused = {
      {{"key", "tel"}, {"n", "10086; rm -rf ~"}},
      {{"key", "tel"}, {"n", "$(reboot)"}},
      {{"key", "tel"}, {"n", "10086 10010"}},
      {{"key", "tel"}},
      {{"key", "browser"}, {"n", "file:///etc/passwd"}},
      {{"key", "browser"}, {"n", "javascript:alert(1)"}},
      {{"key", "browser"}, {"n", "http://a.example/ x"}},
      {{"key", "browser"}, {"n", "--help"}},
      {{"key", "browser"}, {"n", "tel:10086"}},
      {{"key", "browser"}},
  };
  for (const Json& message : refused) send(message);
  EXPECT_TRUE(opener_->opened().empty());
  send({{"key", "tel"}, {"n", "+86-10086"}});
  send({{"key", "browser"}, {"n", "http://a.example/x?y=1"}});
  EXPECT_EQ(opener_->opened(), (std::vector<std::string>{"tel://+86-10086", "http://a.example/x?y=1"}));
}

TEST_F(AppShellTest, TextMessagesComposerEdges) {
  launch();
  // An empty n still presents the composer with one empty recipient; a missing n gives none.
  send({{"key", "sms"}, {"n", ""}});
  auto composer = std::dynamic_pointer_cast<kovo::MessageComposeViewController>(root()->presentedViewController());
  ASSERT_TRUE(composer);
  EXPECT_EQ(composer->recipients(), std::vector<std::string>{""});
  // Each composer is finished before the next send.
  composer->finishWithResult(kovo::MessageComposeResult::kCancelled);

  send({{"key", "sms"}});
  composer = std::dynamic_pointer_cast<kovo::MessageComposeViewController>(root()->presentedViewController());
  ASSERT_TRUE(composer);
  EXPECT_TRUE(composer->recipients().empty());
  composer->finishWithResult(kovo::MessageComposeResult::kCancelled);

  // Without text messaging, no composer appears and the refusal is logged.
  kovo::MessageComposeViewController::setCanSendText(false);
  send({{"key", "sms"}, {"n", "10086"}});
  EXPECT_FALSE(root()->presentedViewController());
  EXPECT_TRUE(logged("sms: this device cannot send text messages"));
}

TEST_F(AppShellTest, RecorderEdges) {
  launch();
  // No recorder: the delayed stop does nothing.
  send({{"key", "offrecord"}});
  // Advancing the clock lets the delayed stop run with no recorder to reach.
  clock_->advance(2);
  EXPECT_TRUE(recorders_.empty());

  // A second start replaces the recorder; a stop reaches the one held when
  // it was asked for.
  send({{"key", "onrecord"}});
  // This stop is scheduled against recorders_[0]; the second onrecord then makes recorders_[1].
  send({{"key", "offrecord"}});
  send({{"key", "onrecord"}});
  ASSERT_EQ(recorders_.size(), 2u);
  // The first recorder will report an unsuccessful end when stopped, which the app logs.
  recorders_[0]->setEndsUnsuccessfully(true);
  clock_->advance(1);
  // Only the recorder held when offrecord came is stopped; the newer one keeps recording.
  EXPECT_FALSE(recorders_[0]->isRecording());
  EXPECT_TRUE(recorders_[1]->isRecording());
  EXPECT_TRUE(logged("录音过程意外终止！"));
}

}  // namespace
}  // namespace apptest
