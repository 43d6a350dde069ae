// QoS 1 publishes of 100 bytes to their acknowledgement on 127.0.0.1, side
// by side in one run:
//  - the loopback floor ("floor"): a plain blocking client in this process
//    sends frames of a publish's size to an echo in a process of its own,
//    which answers each with the size of a PUBACK;
//  - publishes through the channel (CreateAChannel, SendPublish) against
//    the minimal Kmtp responder, by a caller that waits for its results
//    ("channel") and sent from the result callbacks ("channel_cb");
//  - libmosquitto against the minimal MQTT 3.1.1 responder, once with the
//    library's network thread (its callbacks on that thread, as the
//    channel's are on its work thread: "mosq_thread") and once driven from
//    the caller's thread ("mosq_loop");
//  - the same two libmosquitto clients against a mosquitto broker, for
//    reference (a broker is not the channel's peer).
// The responders and the echo are one program (bench/MinimalResponder.cpp),
// each client with its own process: answers one send each, as a broker
// writes them, or all answers of a read in one send ("batched"). The broker
// is started on an ephemeral loopback port and stopped.
//
// Only equal structures are compared: "channel" with "mosq_thread" (the
// caller publishes and waits on a condition variable for a result that a
// network thread delivers), "channel_cb" with "mosq_loop" (the thread that
// receives a result sends the next publish: the channel's work thread, or
// the caller that is its own network loop). The table gives each pair's
// lead (the peer's time over the channel's: at least 1.0, aim 1.2) and the
// waiting caller's round trip over the floor's (at most 2).
//
// Each benchmark sets all of them up and then runs them turn about until
// each has done 20,000: neighbours on a shared machine then slow them all
// alike. A turn is a block (500 publishes with one in flight, 2,000 with
// twenty, all waited for at its end, the drain counted) or a continuous run
// (5,000 with the window kept full, counted until the last one is handed
// over, before the drain). Waiters block on a condition variable, as an
// application would. Counters: messages per second of each and, with one in
// flight, the median round trip to the waiting caller's wake-up (_us) and
// to the result's delivery on the thread that delivers it (_result_us).
// KOVO_PUBLISH_ONLY="channel,mosq_loop" runs only the contenders named (for
// profiling one of them).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/BenchSocket.h"
#include "core/transport/CWork.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreSettings.h"
#include "core/transport/KmtpPackage.h"
#include "core/transport/Transport.h"
#include "tests/support/KmtpTestServer.h"
#include "tests/support/LoopbackListener.h"

#ifdef KOVO_HAVE_MOSQUITTO
#include <mosquitto.h>
#endif

extern char** environ;

namespace {

using namespace KovoCloud;
using Clock = std::chrono::steady_clock;

constexpr int kPublishes = 20000;
constexpr size_t kPayload = 100;
const char* const kTopic = "ppMsgP";
const char* const kTarget = "target";

using KovoBench::RecvAll;
using KovoBench::SendAll;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

int ConnectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd != -1 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

size_t PublishFrameSize() {
  std::vector<unsigned char> payload(kPayload, 'p');
  CKmtpPublish packet(1, payload.data(), payload.size(), kTopic, kTarget, 1, false, nullptr);
  return packet.GetLength();
}
constexpr size_t kPubAckFrameSize = 13;  // header, checksum, length, 10-byte body

// What a contender's turns record. With one in flight each round trip is
// timed (from the send to the waiting caller's wake-up; and to the result's
// delivery on the thread that delivers it, where that is another thread).
// Each turn also notes when its last publish was handed over, while the
// window was still full, and how many results had come by then: a
// continuous run counts up to there, leaving out the turn's final drain.
struct Record {
  std::vector<double> roundTrips, toResult;
  Clock::time_point lastSent;
  int doneAtLastSent = 0;
};

// One way of publishing, set up once and then asked for turns of
// publishes.
class Contender {
 public:
  virtual ~Contender() = default;
  // An empty text when ready, else what went wrong.
  virtual std::string Start() = 0;
  // `count` publishes with at most `window` in flight; false on a failure.
  virtual bool Run(int count, int window, Record& record) = 0;
};

// --- Peers in processes of their own -----------------------------------------------

// A child process, ended (SIGTERM) and reaped when destroyed. Its standard
// input is a pipe that the parent holds open: a child that watches it ends
// when the parent is gone, whatever way it went.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }

  // Starts `argv`; with `output` its standard output is a pipe whose read
  // end is returned there.
  bool Spawn(const std::vector<std::string>& argv, int* output) {
    int input[2], out[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0) return false;
    if (output != nullptr && ::pipe2(out, O_CLOEXEC) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    if (output != nullptr) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    stdin_ = input[1];
    if (output != nullptr) {
      ::close(out[1]);
      *output = out[0];
    }
    if (spawned != 0) {
      pid_ = -1;
      if (output != nullptr) ::close(*output);
      return false;
    }
    return true;
  }
  // True while it runs.
  bool Running() {
    int status = 0;
    if (pid_ == -1 || waitpid(pid_, &status, WNOHANG) == 0) return pid_ != -1;
    pid_ = -1;  // reaped: its number may be given to another process
    return false;
  }
  void Stop() {
    if (stdin_ != -1) ::close(stdin_);
    stdin_ = -1;
    if (pid_ == -1) return;
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// The minimal responder (bench/MinimalResponder.cpp) for Kmtp or MQTT, or
// its echo.
class Responder {
 public:
  bool Start(const char* protocol, bool batched) {
    std::vector<std::string> arguments = {protocol};
    if (batched) arguments.push_back("--batched");
    return Start(arguments);
  }
  bool StartEcho(size_t request, size_t answer) {
    return Start({"echo", std::to_string(request), std::to_string(answer)});
  }
  uint16_t port() const { return port_; }

 private:
  bool Start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {KOVO_MINIMAL_RESPONDER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int output = -1;
    if (!process_.Spawn(argv, &output)) return false;
    char line[16] = {};
    size_t used = 0;
    while (used + 1 < sizeof line && std::memchr(line, '\n', used) == nullptr) {
      ssize_t n = ::read(output, line + used, sizeof line - 1 - used);
      if (n <= 0) break;
      used += static_cast<size_t>(n);
    }
    ::close(output);
    port_ = static_cast<uint16_t>(std::atoi(line));
    return port_ != 0;
  }

  ChildProcess process_;
  uint16_t port_ = 0;
};

// --- The floor ------------------------------------------------------------------

// A blocking client of the echo process: the round trip of a publish's and
// a PUBACK's bytes between two processes, and nothing else.
class Floor : public Contender {
 public:
  ~Floor() override {
    if (fd_ != -1) ::close(fd_);
  }
  std::string Start() override {
    request_ = PublishFrameSize();
    if (!echo_.StartEcho(request_, kPubAckFrameSize)) return "echo did not start";
    fd_ = ConnectLoopback(echo_.port());
    return fd_ == -1 ? "no connection" : "";
  }
  bool Run(int count, int window, Record& record) override {
    std::vector<uint8_t> out(request_, 0x30), in(kPubAckFrameSize);
    int sent = 0, done = 0;
    while (done < count) {
      const auto start = Clock::now();
      while (sent < count && sent - done < window) {
        if (!SendAll(fd_, out.data(), out.size())) return false;
        if (++sent == count) record.lastSent = Clock::now(), record.doneAtLastSent = done;
      }
      if (!RecvAll(fd_, in.data(), in.size())) return false;
      ++done;
      if (window == 1) record.roundTrips.push_back(Micros(Clock::now() - start));
    }
    return true;
  }

 private:
  size_t request_ = 0;
  Responder echo_;
  int fd_ = -1;  // closed before the echo ends
};

// Counts acknowledgements; a caller waits for room in its window or for
// all of them. It outlives every publish made with it (waiters are woken
// after the lock is released, so it must).
class Acks : public ICallback {
 public:
  bool OnData(const unsigned char*, uint64_t) override { return true; }
  void Error(int32_t code, const char*) override {
    const auto now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (code != 0) failed_ = true;
      --inFlight_;
      ++done_;
      lastResult_ = now;
    }
    changed_.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_ = 0;
    done_ = 0;
  }
  // When the latest result arrived, on the thread that delivered it.
  Clock::time_point LastResult() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastResult_;
  }
  // Waits until fewer than `window` are in flight and takes a place.
  bool Take(int window) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return inFlight_ < window; })) return false;
    ++inFlight_;
    return !failed_;
  }
  bool WaitAll(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done_ >= count; }) && !failed_;
  }
  int Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }
  // A turn of a caller that publishes and waits, its results delivered on
  // another thread.
  template <typename Publish>
  bool RunWaiting(int count, int window, Record& record, Publish publish) {
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      if (!Take(window)) return false;
      publish();
      if (window == 1) {
        if (!WaitAll(i + 1)) return false;
        record.roundTrips.push_back(Micros(Clock::now() - start));
        record.toResult.push_back(Micros(LastResult() - start));
      }
    }
    record.lastSent = Clock::now();
    record.doneAtLastSent = Done();
    return WaitAll(count);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inFlight_ = 0;
  int done_ = 0;
  bool failed_ = false;
  Clock::time_point lastResult_;
};

// One connect callback: waits for the login's result.
class Login : public ICallback {
 public:
  bool OnData(const unsigned char*, uint64_t) override { return true; }
  void Error(int32_t code, const char*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    code_ = code;
    done_ = true;
    changed_.notify_all();
  }
  int32_t Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; });
    return done_ ? code_ : -1;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  int32_t code_ = 0;
};

// --- Through the channel ------------------------------------------------------------

// Publishes through the process's one channel, logged in at the Kmtp
// responder; the test server answers only the navigation, naming the
// responder.
class Channel : public Contender {
 public:
  explicit Channel(bool batched) : batched_(batched), navigation_(std::chrono::seconds(600)) {}
  ~Channel() override {
    if (channel_ != nullptr) {
      DestroyChannel(3);
      while (ChannelExistsForTesting()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    navigation_.Stop();
    if (restoreSettings_) SetCoreSettingsForTesting(saved_);
  }
  std::string Start() override {
    SetLogSinkForTesting([](std::string_view) {});
    SetSegvHandlerEnabledForTesting(false);
    if (!navigation_.Start()) return "test server did not start";
    if (!responder_.Start("kmtp", batched_)) return "Kmtp responder did not start";
    std::string xml = "<navi><server>127.0.0.1:" + std::to_string(responder_.port()) +
                      "</server><uploadServer>127.0.0.1:1</uploadServer></navi>";
    navigation_.SetNaviReply("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                             std::to_string(xml.size()) + "\r\n\r\n" + xml);
    saved_ = GetCoreSettings();
    CoreSettings settings = saved_;
    settings.defaultNaviUrl = navigation_.NaviUrl();
    SetCoreSettingsForTesting(settings);
    restoreSettings_ = true;
    channel_ = CreateAChannel("bench", "", "device", "appkey", "token", &login_);
    return login_.Wait() == 0 ? "" : "no login";
  }
  bool Run(int count, int window, Record& record) override {
    acks_.Reset();
    return acks_.RunWaiting(count, window, record, [&] { Publish(&acks_); });
  }
  void Publish(ICallback* callback) {
    SendPublish(channel_, kTopic, kTarget, 1, false, payload_.data(), payload_.size(), callback);
  }

 private:
  bool batched_;
  KovoTest::KmtpTestServer navigation_;
  Responder responder_;
  CoreSettings saved_;
  bool restoreSettings_ = false;
  Login login_;  // the channel keeps it as its connect callback
  Acks acks_;    // declared before the channel ends, so it outlives its results
  CWork* channel_ = nullptr;
  std::vector<unsigned char> payload_ = std::vector<unsigned char>(kPayload, 'p');
};

// The same channel, driven from its result callbacks: each result (on the
// work thread) sends the next publish, as mosquitto_loop's callbacks can on
// the caller's thread; the caller only waits for the turn's end. Round
// trips run from a send to its result.
class ChannelFromResults : public Contender, public ICallback {
 public:
  // `channel` is the contender whose channel this uses; it must outlive
  // this one and start first.
  explicit ChannelFromResults(Channel& channel) : channel_(channel) {}
  std::string Start() override { return ""; }
  bool Run(int count, int window, Record& record) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      count_ = count;
      sent_ = std::min(window, count);
      done_ = 0;
      failed_ = false;
      oneInFlight_ = window == 1;
      record_ = &record;
      sentAt_ = Clock::now();
      if (sent_ == count) record.lastSent = sentAt_, record.doneAtLastSent = 0;
    }
    for (int i = 0; i < std::min(window, count); ++i) channel_.Publish(this);
    std::unique_lock<std::mutex> lock(mutex_);
    const bool ended = changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done_ >= count_; });
    record_ = nullptr;
    return ended && !failed_;
  }
  bool OnData(const unsigned char*, uint64_t) override { return true; }
  void Error(int32_t code, const char*) override {
    const auto now = Clock::now();
    bool send = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (record_ == nullptr) return;  // a late result after a failed turn
      if (code != 0) failed_ = true;
      ++done_;
      if (oneInFlight_) {
        record_->roundTrips.push_back(Micros(now - sentAt_));
        record_->toResult.push_back(record_->roundTrips.back());
      }
      if (sent_ < count_ && !failed_) {
        send = true;
        sentAt_ = now;
        if (++sent_ == count_) record_->lastSent = now, record_->doneAtLastSent = done_;
      }
    }
    if (send) {
      channel_.Publish(this);
    } else {
      changed_.notify_all();
    }
  }

 private:
  Channel& channel_;
  // State below is protected by mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0, sent_ = 0, done_ = 0;
  bool failed_ = false, oneInFlight_ = false;
  Record* record_ = nullptr;
  Clock::time_point sentAt_;
};

// --- libmosquitto ------------------------------------------------------------------

#ifdef KOVO_HAVE_MOSQUITTO

// A mosquitto broker on 127.0.0.1 at a free port, with its own
// configuration in a temporary folder.
class Broker {
 public:
  bool Start() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kovo-broker-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    folder_ = pattern;
    for (int attempt = 0; attempt < 5; ++attempt) {
      // The port of a listener just closed: free unless someone takes it
      // meanwhile, in which case the broker exits and the next try starts.
      int probe = KovoTest::OpenLoopbackListener(&port_);
      if (probe == -1) return false;
      ::close(probe);
      const std::string config = folder_ + "/mosquitto.conf";
      std::ofstream(config) << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\n"
                            << "persistence false\nlog_dest none\nmax_inflight_messages 20\n";
      const char* binary = std::filesystem::exists("/usr/sbin/mosquitto") ? "/usr/sbin/mosquitto" : "mosquitto";
      auto process = std::make_unique<ChildProcess>();
      if (!process->Spawn({binary, "-c", config}, nullptr)) return false;
      for (int i = 0; i < 250 && process->Running(); ++i) {
        int fd = ConnectLoopback(port_);
        if (fd != -1) {
          ::close(fd);
          process_ = std::move(process);
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return false;
  }
  ~Broker() {
    process_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  uint16_t port() const { return port_; }

 private:
  std::string folder_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// The same payload size; the topic names the same two texts.
const char* const kMqttTopic = "ppMsgP/target";

// One libmosquitto client of a broker or MQTT responder at `port`. With
// `threaded` the library's network thread runs the socket and the
// callbacks; without it the caller drives mosquitto_loop and the callbacks
// run on the caller's thread.
class Mosquitto : public Contender {
 public:
  Mosquitto(uint16_t port, bool threaded, int window) : port_(port), threaded_(threaded), window_(window) {}
  ~Mosquitto() override {
    if (client_ == nullptr) return;
    mosquitto_disconnect(client_);
    if (threaded_) mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }
  std::string Start() override {
    const std::string id = threaded_ ? "bench-threaded" : "bench-caller";
    client_ = mosquitto_new(id.c_str(), true, this);
    if (client_ == nullptr) return "no mosquitto client";
    mosquitto_int_option(client_, MOSQ_OPT_SEND_MAXIMUM, window_);
    mosquitto_connect_callback_set(client_, [](mosquitto*, void* object, int code) {
      auto* self = static_cast<Mosquitto*>(object);
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->connected_ = code;
      self->changed_.notify_all();
    });
    mosquitto_publish_callback_set(client_, [](mosquitto*, void* object, int) {
      static_cast<Mosquitto*>(object)->acks_.Error(0, "");
    });
    if (mosquitto_connect(client_, "127.0.0.1", port_, 60) != MOSQ_ERR_SUCCESS) {
      return "no connection";
    }
    if (threaded_) {
      if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) return "no network thread";
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(5), [&] { return connected_ != -1; });
    } else {
      for (int i = 0; i < 100 && Connected() == -1; ++i) {
        if (mosquitto_loop(client_, 50, 1) != MOSQ_ERR_SUCCESS) break;
      }
    }
    return Connected() == 0 ? "" : "the connection was refused";
  }
  bool Run(int count, int window, Record& record) override {
    acks_.Reset();
    return threaded_ ? RunThreaded(count, window, record) : RunOnCaller(count, window, record);
  }

 private:
  int Connected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
  }
  bool RunThreaded(int count, int window, Record& record) {
    return acks_.RunWaiting(count, window, record, [&] {
      mosquitto_publish(client_, nullptr, kMqttTopic, kPayload, payload_.data(), 1, false);
    });
  }
  bool RunOnCaller(int count, int window, Record& record) {
    int sent = 0;
    while (acks_.Done() < count) {
      const auto start = Clock::now();
      const int before = acks_.Done();
      while (sent < count && sent - before < window) {
        mosquitto_publish(client_, nullptr, kMqttTopic, kPayload, payload_.data(), 1, false);
        if (++sent == count) record.lastSent = Clock::now(), record.doneAtLastSent = before;
      }
      while (acks_.Done() == before) {
        if (mosquitto_loop(client_, 1000, 1) != MOSQ_ERR_SUCCESS) return false;
      }
      if (window == 1) record.roundTrips.push_back(Micros(Clock::now() - start));
    }
    return true;
  }

  uint16_t port_;
  bool threaded_;
  int window_;
  Acks acks_;  // outlives the client
  mosquitto* client_ = nullptr;
  std::vector<unsigned char> payload_ = std::vector<unsigned char>(kPayload, 'p');
  std::mutex mutex_;
  std::condition_variable changed_;
  int connected_ = -1;
};

// libmosquitto against its own MQTT responder.
class MosquittoAtResponder : public Contender {
 public:
  MosquittoAtResponder(bool batched, bool threaded, int window)
      : batched_(batched), threaded_(threaded), window_(window) {}
  std::string Start() override {
    if (!responder_.Start("mqtt", batched_)) return "MQTT responder did not start";
    client_ = std::make_unique<Mosquitto>(responder_.port(), threaded_, window_);
    return client_->Start();
  }
  bool Run(int count, int window, Record& record) override { return client_->Run(count, window, record); }

 private:
  bool batched_, threaded_;
  int window_;
  Responder responder_;
  std::unique_ptr<Mosquitto> client_;  // ends before its responder
};

#endif  // KOVO_HAVE_MOSQUITTO

// --- The comparisons ----------------------------------------------------------------

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Setup {
  int window;       // publishes in flight at most
  int turn;         // publishes of one contender's turn
  bool continuous;  // counted while the window is kept full (else whole blocks)
  bool batched;     // the responders answer a read with one send
  bool withBroker;  // the mosquitto broker's clients run too
};

// Sets every contender up, then runs them turn about until each has
// published kPublishes; reports, per contender, messages per second and
// (one in flight) the median round trip and time to the result.
void RunSideBySide(benchmark::State& state, Setup setup) {
  struct Entry {
    std::string name;
    std::unique_ptr<Contender> contender;
    Record record;
    double seconds = 0;  // counted time
    double counted = 0;  // results in it
    bool runs = true;
  };
  std::vector<Entry> entries;
  entries.push_back({"floor", std::make_unique<Floor>(), {}, 0, 0});
  auto channel = std::make_unique<Channel>(setup.batched);
  auto fromResults = std::make_unique<ChannelFromResults>(*channel);
  entries.push_back({"channel", std::move(channel), {}, 0, 0});
  entries.push_back({"channel_cb", std::move(fromResults), {}, 0, 0});
#ifdef KOVO_HAVE_MOSQUITTO
  mosquitto_lib_init();
  entries.push_back({"mosq_thread", std::make_unique<MosquittoAtResponder>(setup.batched, true, setup.window), {}, 0, 0});
  entries.push_back({"mosq_loop", std::make_unique<MosquittoAtResponder>(setup.batched, false, setup.window), {}, 0, 0});
  auto broker = std::make_shared<Broker>();
  if (setup.withBroker) {
    if (!broker->Start()) {
      state.SkipWithError("mosquitto broker did not start");
      return;
    }
    entries.push_back({"broker_thread", std::make_unique<Mosquitto>(broker->port(), true, setup.window), {}, 0, 0});
    entries.push_back({"broker_loop", std::make_unique<Mosquitto>(broker->port(), false, setup.window), {}, 0, 0});
  }
#endif
  // Every contender is set up (one may serve another); those not named do
  // not run.
  if (const char* only = std::getenv("KOVO_PUBLISH_ONLY")) {
    const std::string wanted = std::string(",") + only + ",";
    for (Entry& e : entries) e.runs = wanted.find("," + e.name + ",") != std::string::npos;
  }
  for (Entry& entry : entries) {
    const std::string problem = entry.contender->Start();
    if (!problem.empty()) {
      state.SkipWithError((entry.name + ": " + problem).c_str());
      return;
    }
  }
  for (auto _ : state) {
    for (int done = 0; done < kPublishes; done += setup.turn) {
      for (Entry& entry : entries) {
        if (!entry.runs) continue;
        const auto start = Clock::now();
        if (!entry.contender->Run(setup.turn, setup.window, entry.record)) {
          state.SkipWithError((entry.name + ": a publish failed or timed out").c_str());
          return;
        }
        const auto end = setup.continuous ? entry.record.lastSent : Clock::now();
        entry.seconds += std::chrono::duration<double>(end - start).count();
        entry.counted += setup.continuous ? entry.record.doneAtLastSent : setup.turn;
      }
    }
  }
  for (Entry& entry : entries) {
    if (!entry.runs) continue;
    state.counters[entry.name + "_per_s"] = entry.counted / entry.seconds;
    if (setup.window != 1) continue;
    state.counters[entry.name + "_us"] = Median(entry.record.roundTrips);
    if (!entry.record.toResult.empty()) state.counters[entry.name + "_result_us"] = Median(entry.record.toResult);
  }
  entries.clear();  // every client gone before the library closes
#ifdef KOVO_HAVE_MOSQUITTO
  broker.reset();
  mosquitto_lib_cleanup();
#endif
}

struct Run {
  const char* name;
  Setup setup;
};

const Run kRuns[] = {
    {"OneInFlight_Blocks_EachSend", {1, 500, false, false, true}},
    {"OneInFlight_Blocks_Batched", {1, 500, false, true, false}},
    {"OneInFlight_Continuous_EachSend", {1, 5000, true, false, true}},
    {"OneInFlight_Continuous_Batched", {1, 5000, true, true, false}},
    {"TwentyInFlight_Blocks_EachSend", {20, 2000, false, false, true}},
    {"TwentyInFlight_Blocks_Batched", {20, 2000, false, true, false}},
    {"TwentyInFlight_Continuous_EachSend", {20, 5000, true, false, true}},
    {"TwentyInFlight_Continuous_Batched", {20, 5000, true, true, false}},
};

// The comparison table: each pair of equal structures as the channel's
// lead (the peer's round trip or time per message over the channel's, so
// above 1 the channel is faster), and the waiting caller's round trip over
// the floor's. The broker's clients face another peer and are left out.
std::vector<KovoBench::Ratio> Ratios() {
  std::vector<KovoBench::Ratio> ratios;
  for (const Run& run : kRuns) {
    const std::string m = std::string(run.name) + "/iterations:1/real_time#";
    std::string label = std::string(run.setup.window == 1 ? "1" : "20") + " in flight, " +
                        (run.setup.continuous ? "cont." : "blocks") + ", " +
                        (run.setup.batched ? "batched" : "each send") + ": ";
    // `over` is the peer's time or the channel's rate, `under` the other.
    auto lead = [&](const std::string& title, const std::string& over, const std::string& under) {
      ratios.push_back({label + title, m + over, m + under, 1.0, 0, true, 1.2});
    };
    if (run.setup.window == 1) {
      lead("channel over mosq_thread, wake-up", "mosq_thread_us", "channel_us");
      lead("channel over mosq_thread, result", "mosq_thread_result_us", "channel_result_us");
      lead("channel_cb over mosq_loop, round trip", "mosq_loop_us", "channel_cb_us");
      ratios.push_back({label + "channel wake-up/floor", m + "channel_us", m + "floor_us", 2.0});
    }
    lead("channel over mosq_thread, rate", "channel_per_s", "mosq_thread_per_s");
    lead("channel_cb over mosq_loop, rate", "channel_cb_per_s", "mosq_loop_per_s");
  }
  return ratios;
}

}  // namespace

int main(int argc, char** argv) {
  for (const Run& run : kRuns) {
    const Setup setup = run.setup;
    benchmark::RegisterBenchmark(run.name, [setup](benchmark::State& state) { RunSideBySide(state, setup); })
        ->UseRealTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return KovoBench::RunWithRatios(argc, argv, Ratios());
}
