/*
 * Drives HttpClient against a local SchoolPlatformServer and checks both what goes over the wire
 * and how completions come back. Each test issues requests through get, post, postMultipart or
 * send, then turns the main RunLoop until idle; the assertions rely on that call returning only
 * after the completions have run. The server records each request, so a test can read back its
 * method, headers, body and parsed form. Completions fill an Outcome by reference, so each Outcome
 * must live until the loop has run. SetUp starts the server and claims the test thread as the main
 * thread, and TearDown stops the server before resetting the loop.
 */
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/HttpClient.h"
#include "platform/HttpCookieJar.h"
#include "platform/MultipartForm.h"
#include "platform/RunLoop.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/SchoolPlatformServer.h"

namespace kovo {
namespace {

using KovoTest::SchoolPlatformServer;
using Reply = SchoolPlatformServer::Reply;
using KovoTest::Eventually;

// What one JSON request ended with, as seen by its completion.
struct Outcome {
  // Either callback sets this, so false after the loop has run means no completion ran at all,
  // which is what the cancellation test checks.
  bool called = false;
  bool onMainThread = false;
  std::optional<Json> value;  // success
  HttpResult result;          // the reply (success) or the failure
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp ends the test before its body, so no test runs against a server that
    // failed to start.
    ASSERT_TRUE(server_.Start());
    RunLoop::main().runUntilIdle();  // the test thread is the main thread
  }
  void TearDown() override {
    // The server stops before the loop is reset, which cuts short delayed replies such as the
    // 20-second one in SlowRepliesTimeOut instead of waiting them out.
    server_.Stop();
    RunLoop::main().resetForTesting();
  }

  // Bounds every request so that a stuck exchange fails the test within seconds; the timeout test
  // shortens the timeout further on a copy of these options.
  static HttpClient::Options Fast() {
    HttpClient::Options options;
    options.timeout = std::chrono::seconds(10);
    options.connectTimeout = std::chrono::seconds(5);
    return options;
  }

  // Callbacks that fill `outcome`.
  static HttpClient::JsonSuccess Success(Outcome& outcome) {
    // Captures the Outcome by reference, so the caller must keep it alive until the loop has run
    // the completion. The response goes into result.response so that a test can read the status
    // and body after a success as well as after a failure.
    return [&outcome](const HttpResponse& response, const Json& value) {
      outcome.called = true;
      outcome.onMainThread = RunLoop::isMainThread();
      outcome.value = value;
      outcome.result.response = response;
    };
  }
  static HttpClient::Failure Failure(Outcome& outcome) {
    // Copies the whole failure, which keeps result.error, its description and any reply that did
    // arrive.
    return [&outcome](const HttpResult& result) {
      outcome.called = true;
      outcome.onMainThread = RunLoop::isMainThread();
      outcome.result = result;
    };
  }

  // The fields go into the query string. The returned Outcome is final because runUntilIdle has
  // already run the completion.
  Outcome Get(HttpClient& client, const std::string& path, const FormFields& fields = {}) {
    Outcome outcome;
    client.get(server_.Url(path), fields, Success(outcome), Failure(outcome));
    RunLoop::main().runUntilIdle();
    return outcome;
  }

  // A raw GET through `send`, run to its completion.
  std::optional<HttpResult> Send(HttpClient& client, const std::string& path) {
    std::optional<HttpResult> result;
    HttpRequest request;
    request.url = server_.Url(path);
    // send takes one completion for both success and failure. An empty optional after the loop
    // means that completion never ran.
    client.send(request, [&](const HttpResult& done) { result = done; });
    RunLoop::main().runUntilIdle();
    return result;
  }

  // Members are destroyed in reverse order, so client_ is destroyed before the server it talks to.
  SchoolPlatformServer server_{std::chrono::seconds(60)};
  HttpClient client_{Fast()};
};

TEST_F(HttpClientTest, FormPostEncodesEveryFieldAndDeliversJsonOnTheMainThread) {
  Outcome outcome;
  // The values hold a space, '&', '=', '/', '+' and non-ASCII text, and one field is empty, so
  // every escaping rule and the empty case are tried in one request.
  client_.post(server_.Url("/gtk"),
               {{"uid", "u 1&x=2"}, {"unm", "学号/7+"}, {"empty", ""}},
               Success(outcome), Failure(outcome));
  EXPECT_FALSE(outcome.called);  // never inline
  RunLoop::main().runUntilIdle();

  ASSERT_TRUE(outcome.called);
  EXPECT_TRUE(outcome.onMainThread);
  ASSERT_TRUE(outcome.value.has_value());
  EXPECT_EQ((*outcome.value)["vl"], "succ");
  EXPECT_EQ((*outcome.value)["tk"], "tk-standin-0001");

  auto requests = server_.RequestsTo("/gtk");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // Reserved characters are escaped: 'u 1&x=2' becomes u%201%26x%3D2, with the space as %20 rather
  // than '+'. '/' and '+' become %2F and %2B, non-ASCII text goes out as escaped UTF-8 bytes, and
  // the empty field still appears as empty=.
  EXPECT_EQ(requests[0].body,
            "uid=u%201%26x%3D2&unm=%E5%AD%A6%E5%8F%B7%2F7%2B&empty=");
  // The server's own parse must give back the original values in their original order, so the
  // encoding round-trips.
  EXPECT_EQ(requests[0].form, (SchoolPlatformServer::Fields{
                                  {"uid", "u 1&x=2"}, {"unm", "学号/7+"}, {"empty", ""}}));
  // POST fields travel only in the body and never in the query.
  EXPECT_TRUE(requests[0].queryFields.empty());
}

TEST_F(HttpClientTest, GetAppendsEncodedFieldsToTheAddressQuery) {
  // The address already carries dvi=T-100, so the fields must be appended after it with '&' rather
  // than replace it.
  Outcome outcome = Get(client_, "/check/sbios?dvi=T-100", {{"iph", "a b&c"}, {"uid", "ü"}});
  ASSERT_TRUE(outcome.value.has_value()) << outcome.result.description();
  auto requests = server_.RequestsTo("/check/sbios");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // 'a b&c' becomes a%20b%26c, so its '&' does not split the field, and ü goes out as its two
  // UTF-8 bytes escaped.
  EXPECT_EQ(requests[0].query, "dvi=T-100&iph=a%20b%26c&uid=%C3%BC");
  EXPECT_EQ(requests[0].queryValue("iph"), "a b&c");
  EXPECT_TRUE(requests[0].body.empty());
}

TEST_F(HttpClientTest, MultipartPostSendsFieldsThenTheFileByteForByte) {
  MultipartForm form;
  form.addField("clid", "12");
  form.addField("user_number", "S 2001");
  // The file bytes include a zero byte, a CR LF pair and a double dash. These would break the body
  // if the client scanned, trimmed or altered the bytes instead of copying them.
  std::vector<uint8_t> photo = {0xFF, 0xD8, 0x00, '\r', '\n', '-', '-', 'x', 0xFF, 0xD9};
  form.addFile({"file", "touxiang.png", "image/png", photo});

  Outcome outcome;
  // The query carries user_number as S2001 while the form part carries S 2001, so the checks at
  // the end show that query and parts are kept apart.
  client_.postMultipart(server_.Url("/fl/studentUpload?clid=12&user_number=S2001"), form,
                        Success(outcome), Failure(outcome));
  RunLoop::main().runUntilIdle();
  ASSERT_TRUE(outcome.value.has_value()) << outcome.result.description();
  EXPECT_EQ((*outcome.value)["vl"], "ok");

  auto requests = server_.RequestsTo("/fl/studentUpload");
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  std::string type = request.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=Boundary-";
  // Only the prefix is compared, so this check does not fix the text after Boundary-.
  EXPECT_EQ(type.compare(0, prefix.size(), prefix), 0) << type;

  // The parts must arrive in the order they were added: the fields first, then the file.
  ASSERT_EQ(request.parts.size(), 3u);
  EXPECT_EQ(request.parts[0].name, "clid");
  EXPECT_EQ(request.parts[0].bytes, "12");
  EXPECT_EQ(request.parts[1].name, "user_number");
  EXPECT_EQ(request.parts[1].bytes, "S 2001");
  EXPECT_EQ(request.parts[2].name, "file");
  EXPECT_EQ(request.parts[2].fileName, "touxiang.png");
  EXPECT_EQ(request.parts[2].contentType, "image/png");
  // Built from the vector's range, so the zero byte is compared too.
  EXPECT_EQ(request.parts[2].bytes, std::string(photo.begin(), photo.end()));
  EXPECT_EQ(request.queryValue("user_number"), "S2001");
}

TEST_F(HttpClientTest, JsonRepliesAreAcceptedOnlyUnderTheJsonContentTypes) {
  struct Case {
    const char* contentType;  // "" sends no Content-Type
    const char* body;
    HttpError error;
  };
  // Accepted types match without regard to case and ignore parameters such as charset, but they
  // must match whole, so application/jsonp is refused even though it starts with application/json.
  // The body must be an object or an array, so a bare JSON string gives kBadJson. An empty body
  // succeeds with a null value, even when no Content-Type is sent.
  const Case cases[] = {
      {"application/json", R"({"vl":"a"})", HttpError::kNone},
      {"text/json", R"({"vl":"a"})", HttpError::kNone},
      {"text/javascript", R"({"vl":"a"})", HttpError::kNone},
      {"text/html", R"({"vl":"a"})", HttpError::kNone},
      {"text/html; charset=utf-8", R"(["a"])", HttpError::kNone},
      {"Application/JSON;charset=UTF-8", R"({"vl":"a"})", HttpError::kNone},
      {"text/plain", R"({"vl":"a"})", HttpError::kContentType},
      {"application/octet-stream", R"({"vl":"a"})", HttpError::kContentType},
      {"application/jsonp", R"({"vl":"a"})", HttpError::kContentType},
      {"", R"({"vl":"a"})", HttpError::kContentType},
      {"text/html", "<html>not json</html>", HttpError::kBadJson},
      {"application/json", "\"just a text\"", HttpError::kBadJson},
      {"application/json", R"({"vl":)", HttpError::kBadJson},
      {"application/json", "", HttpError::kNone},  // empty: success with null
      {"", "", HttpError::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.contentType) + " / " + c.body);
    Reply reply;
    reply.contentType = c.contentType;
    reply.body = c.body;
    // Each case replaces the reply for /t, so every iteration reuses one path.
    server_.SetReply("/t", reply);
    Outcome outcome = Get(client_, "/t");
    ASSERT_TRUE(outcome.called);
    EXPECT_EQ(outcome.result.error, c.error) << outcome.result.description();
    // A value is delivered exactly when there is no error, and never alongside one.
    EXPECT_EQ(outcome.value.has_value(), c.error == HttpError::kNone);
    if (outcome.value && std::string(c.body).empty()) {
      EXPECT_TRUE(outcome.value->is_null());
    }
    // The reply stays readable in either case.
    EXPECT_EQ(outcome.result.response.status, 200);
    EXPECT_EQ(outcome.result.response.bodyText(), c.body);
  }
}

TEST_F(HttpClientTest, NonSuccessStatusFailsJsonRequestsButReachesRawSends) {
  // A 301 with nothing to follow is judged like 404 and 500, as a status failure.
  for (int status : {301 /* without Location */, 404, 500}) {
    SCOPED_TRACE(status);
    server_.SetReply("/t", Reply::Json(R"({"vl":"fail"})", status));
    Outcome outcome = Get(client_, "/t");
    EXPECT_FALSE(outcome.value.has_value());
    EXPECT_EQ(outcome.result.error, HttpError::kStatus);
    EXPECT_EQ(outcome.result.response.status, status);
    // The failure still carries the server's body, so callers can read the server's own error
    // text.
    EXPECT_EQ(outcome.result.response.bodyText(), R"({"vl":"fail"})");
  }
  // After the loop, /t still answers 500. send does not judge the status, so ok() holds and the
  // 500 is left to the caller.
  std::optional<HttpResult> raw = Send(client_, "/t");
  ASSERT_TRUE(raw.has_value());
  EXPECT_TRUE(raw->ok());
  EXPECT_EQ(raw->response.status, 500);
  // The lookup uses lower case while the server sends Content-Type, so header lookup ignores case.
  EXPECT_EQ(raw->response.header("content-type"), "application/json; charset=utf-8");
}

TEST_F(HttpClientTest, RepliesOverTheLimitAreRefusedWithoutTheirBody) {
  HttpClient::Options options = Fast();
  // The limit is inclusive: 1024 bytes pass and 1025 fail. Chunked replies declare no length up
  // front, so they must be refused while their bytes are being counted. The 1<<20 (1048576-byte)
  // cases cover both framings.
  options.maxReplyBytes = 1024;
  HttpClient small(options);
  struct Case {
    size_t size;
    bool chunked;
    HttpError error;
  };
  const Case cases[] = {
      {1024, false, HttpError::kNone},     {1025, false, HttpError::kTooLarge},
      {1024, true, HttpError::kNone},      {1 << 20, true, HttpError::kTooLarge},
      {1 << 20, false, HttpError::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : ""));
    Reply reply;
    reply.contentType = "application/octet-stream";
    reply.body.assign(c.size, 'x');
    reply.chunked = c.chunked;
    server_.SetReply("/big", reply);
    std::optional<HttpResult> result = Send(small, "/big");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error, c.error) << result->description();
    // A refused reply hands back an empty body, not the part that was read before the limit.
    EXPECT_EQ(result->response.body.size(), c.error == HttpError::kNone ? c.size : 0u);

    // getSynchronous must apply the same limit, with the same empty body on refusal.
    HttpResult sync = small.getSynchronous(server_.Url("/big"));
    EXPECT_EQ(sync.error, c.error);
    EXPECT_EQ(sync.response.body.size(), c.error == HttpError::kNone ? c.size : 0u);
  }
}

TEST_F(HttpClientTest, SlowRepliesTimeOut) {
  HttpClient::Options options = Fast();
  // 200 ms against a 20-second delay, so only the client's timeout can end the exchange.
  options.timeout = std::chrono::milliseconds(200);
  HttpClient impatient(options);
  Reply slow = Reply::Json(R"({"vl":"late"})");
  slow.delay = std::chrono::seconds(20);  // cut short when the server stops
  server_.SetReply("/slow", slow);

  Outcome outcome = Get(impatient, "/slow");
  EXPECT_EQ(outcome.result.error, HttpError::kTimedOut) << outcome.result.description();
  EXPECT_FALSE(outcome.value.has_value());
  EXPECT_TRUE(impatient.getSynchronous(server_.Url("/slow")).error == HttpError::kTimedOut);
}

TEST_F(HttpClientTest, AddressesThatAreNotHttpAreRefusedAsynchronously) {
  uint16_t closedPort = 0;
  // Binding a free loopback port and closing it at once leaves a port that refuses connections.
  // This yields kCannotConnect without relying on any fixed port number.
  int fd = KovoTest::OpenLoopbackListener(&closedPort);
  ASSERT_GE(fd, 0);
  ::close(fd);  // nothing listens there any more

  Reply toFile;
  toFile.status = 302;
  // A redirect to a non-HTTP address must also be refused, so the scheme rule covers redirect
  // targets as well as the first address.
  toFile.headers = {{"Location", "file:///etc/passwd"}};
  server_.SetReply("/to-file", toFile);

  struct Case {
    std::string url;
    HttpError error;
  };
  // Every address except the closed port is kBadRequest: a wrong or missing scheme, no host, a
  // space in the path, a CR LF in the address, or the redirect to a file address.
  const Case cases[] = {
      {"ftp://127.0.0.1/x", HttpError::kBadRequest},
      {"file:///etc/passwd", HttpError::kBadRequest},
      {"127.0.0.1/no-scheme", HttpError::kBadRequest},
      {"http://", HttpError::kBadRequest},
      {"http://127.0.0.1/a b", HttpError::kBadRequest},
      {"http://127.0.0.1/a\r\nX-Injected: 1", HttpError::kBadRequest},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/", HttpError::kCannotConnect},
      {server_.Url("/to-file"), HttpError::kBadRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Outcome outcome;
    client_.get(c.url, {}, Success(outcome), Failure(outcome));
    // Even an address that is refused at once is reported through the loop, never from inside get.
    EXPECT_FALSE(outcome.called);
    RunLoop::main().runUntilIdle();
    ASSERT_TRUE(outcome.called);
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_EQ(outcome.result.error, c.error) << outcome.result.description();
    // The synchronous call must reach the same verdict for each address.
    EXPECT_EQ(client_.getSynchronous(c.url).error, c.error);
  }
}

TEST_F(HttpClientTest, HeadersWithLineBreaksAreRefused) {
  HttpRequest request;
  request.url = server_.Url("/t");
  // A CR LF inside a value and a space inside a name are both refused.
  request.headers = {{"X-Note", "a\r\nX-Injected: 1"}};
  EXPECT_EQ(client_.sendSynchronous(request).error, HttpError::kBadRequest);
  request.headers = {{"Bad Name", "a"}};
  EXPECT_EQ(client_.sendSynchronous(request).error, HttpError::kBadRequest);
  // The server saw no request at all, so both headers were refused before anything was sent.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HttpClientTest, CancelledRequestsAndThoseOfADestroyedClientNeverComplete) {
  Reply slow = Reply::Json(R"({"vl":"late"})");
  slow.delay = std::chrono::milliseconds(300);
  server_.SetReply("/slow", slow);

  Outcome cancelled;
  HttpClient::TaskId task =
      client_.get(server_.Url("/slow"), {}, Success(cancelled), Failure(cancelled));
  // Cancelled before the 300 ms reply can arrive.
  client_.cancel(task);
  RunLoop::main().runUntilIdle();
  EXPECT_FALSE(cancelled.called);

  // Cancelled after the reply arrived and its completion was queued on the
  // main queue, before the main loop ran it: a driver of the loop hears the
  // completion queued, and leaves it waiting.
  struct QueuedWork : MainLoopDriver {
    std::atomic<int> wakes{0};
    // The loop calls wake when work is posted to it, so counting the calls shows that the
    // completion was queued. run and stop do nothing, so nothing drains the queue meanwhile.
    void wake() override { ++wakes; }
    void run() override {}
    void stop() override {}
  };
  auto queued = std::make_shared<QueuedWork>();
  // The count is read after the driver is installed but before the request, so the wake from this
  // completion cannot be missed.
  RunLoop::main().setDriver(queued);
  const int before = queued->wakes.load();
  Outcome late;
  task = client_.get(server_.Url("/gtk"), {}, Success(late), Failure(late));
  const bool completionQueued = Eventually([&] { return queued->wakes.load() > before; });
  // The driver is removed before the cancel. The queued completion is still waiting when
  // runUntilIdle runs, and the cancel must keep it from calling back.
  RunLoop::main().setDriver(nullptr);
  ASSERT_TRUE(completionQueued) << "no reply";
  client_.cancel(task);
  RunLoop::main().runUntilIdle();
  EXPECT_FALSE(late.called);

  Outcome orphan;
  server_.SetReply("/slow2", slow);
  {
    HttpClient shortLived(Fast());
    shortLived.get(server_.Url("/slow2"), {}, Success(orphan), Failure(orphan));
    // Waiting until the server holds the request means the client is destroyed with the request in
    // flight, not before it was sent.
    ASSERT_TRUE(server_.WaitForRequests("/slow2", 1));
  }
  // The reply arrives after the client is gone, and neither callback may run.
  RunLoop::main().runUntilIdle();
  EXPECT_FALSE(orphan.called);
}

TEST_F(HttpClientTest, SynchronousGetHandsBackStatusAndBodyForTheCallerToJudge) {
  // The length is given explicitly, so the zero byte inside the literal stays part of the file
  // content.
  server_.SetUserFile("13800000000", "notes.txt", std::string("line 1\n\0line 2", 14));
  HttpResult found =
      client_.getSynchronous(server_.Url("/resources/upload/userFiles/13800000000/notes.txt"));
  ASSERT_TRUE(found.ok()) << found.description();
  EXPECT_TRUE(found.response.isSuccess());
  EXPECT_EQ(found.response.bodyText(), std::string("line 1\n\0line 2", 14));
  // The server is expected to label this file as a generic byte stream; the client reports that
  // type as it was received.
  EXPECT_EQ(found.response.mimeType(), "application/octet-stream");

  HttpResult missing =
      client_.getSynchronous(server_.Url("/resources/upload/userFiles/13800000000/none.txt"));
  EXPECT_TRUE(missing.ok());  // a reply arrived ...
  EXPECT_EQ(missing.response.status, 404);
  EXPECT_FALSE(missing.response.isSuccess());  // ... but it is no file
}

// Records what the client asks of its cookie store, and on which thread.
class FakeJar : public HttpCookieJar {
 public:
  std::string cookieHeader(const std::string& url) override {
    // Records each URL it is asked about and always answers with the same header, which the server
    // must then see unchanged.
    asked.push_back(url);
    return "m=1; n=1";
  }
  void storeCookies(const std::string& url, const std::vector<std::string>& values) override {
    // Noted so the test can check that cookies are stored from the main thread, not from the
    // thread that read the reply.
    storedOnMain = RunLoop::isMainThread();
    storedUrl = url;
    stored = values;
  }
  std::vector<std::string> asked;
  std::vector<std::string> stored;
  std::string storedUrl;
  bool storedOnMain = false;
};

TEST_F(HttpClientTest, CookiesComeFromAndGoToTheJarOffTheWorkerThread) {
  auto jar = std::make_shared<FakeJar>();
  HttpClient::Options options = Fast();
  options.cookies = jar;
  HttpClient client(options);
  Reply reply = Reply::Json(R"({"vl":"succ"})");
  reply.headers = {{"Set-Cookie", "session=abc; Path=/"}, {"Set-Cookie", "lang=zh"}};
  server_.SetReply("/syn/send", reply);

  Outcome outcome;
  client.post(server_.Url("/syn/send"), {{"code", "x"}}, Success(outcome), Failure(outcome));
  RunLoop::main().runUntilIdle();
  ASSERT_TRUE(outcome.value.has_value());
  // Asked exactly once, with the full request URL.
  EXPECT_EQ(jar->asked, std::vector<std::string>{server_.Url("/syn/send")});
  EXPECT_EQ(server_.RequestsTo("/syn/send").at(0).header("Cookie"), "m=1; n=1");
  EXPECT_TRUE(jar->storedOnMain);
  EXPECT_EQ(jar->storedUrl, server_.Url("/syn/send"));
  // Both Set-Cookie headers survive, in order, as separate values rather than folded into one.
  EXPECT_EQ(jar->stored, (std::vector<std::string>{"session=abc; Path=/", "lang=zh"}));
}

TEST_F(HttpClientTest, ManyRequestsFromSeveralThreadsAllCompleteOnTheMainLoop) {
  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  std::atomic<int> succeeded{0};
  std::atomic<int> offMain{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread posts kEach requests from off the main thread. t*100+i makes every code
    // distinct; for example, thread 2's fourth request sends 203.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        client_.post(
            server_.Url("/syn/plant"), {{"code", std::to_string(t * 100 + i)}},
            [&](const HttpResponse&, const Json& value) {
              // The counters may change only on the main loop; offMain counts any completion that
              // runs elsewhere.
              if (!RunLoop::isMainThread()) offMain++;
              if (value["vl"] == "succ") succeeded++;
            },
            [&](const HttpResult&) { offMain += 1000; });
      }
    });
  }
  // Joining first means all 32 posts were made before the loop runs, so runUntilIdle has every one
  // of them to wait for.
  for (auto& thread : threads) thread.join();
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(succeeded.load(), kThreads * kEach);
  EXPECT_EQ(offMain.load(), 0);
  EXPECT_EQ(server_.RequestsTo("/syn/plant").size(), size_t{kThreads * kEach});
}

}  // namespace
}  // namespace kovo
