// QoS 1 publishes to their acknowledgement on 127.0.0.1, side by side in one
// run:
//  - the loopback floor: a plain TCP ping-pong between two threads with the
//    frame sizes of a 100-byte publish and its PUBACK;
//  - publishes through the channel (CreateAChannel, SendPublish) against the
//    loopback test server, or against a lean responder thread (so that the
//    server's own cost can be told from the client's);
//  - libmosquitto against a mosquitto broker that the benchmark starts on an
//    ephemeral loopback port and stops, once with the library's network
//    thread (its callbacks on that thread, as the channel's are on its work
//    thread) and once driven from the caller's thread.
// Each benchmark sets all of them up and then runs them turn about, a block
// of publishes each, until each has done 20,000: neighbours on a shared
// machine then slow them all alike. Waiters block on a condition variable,
// as an application would. Counters: median round trip (1 in flight) and
// messages per second of each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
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

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

bool SendAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
    if (n == -1 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool RecvAll(int fd, uint8_t* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = ::recv(fd, bytes, length, 0);
    if (n == -1 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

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

// One way of publishing, set up once and then asked for blocks of
// publishes. With one in flight each round trip is timed (from the send to
// the waiting caller's wake-up; and to the result's delivery on the thread
// that delivers it, where that is another thread).
class Contender {
 public:
  virtual ~Contender() = default;
  // An empty text when ready, else what went wrong.
  virtual std::string Start() = 0;
  // `count` publishes with at most `window` in flight; false on a failure.
  virtual bool Run(int count, int window, std::vector<double>& roundTrips,
                   std::vector<double>& toResult) = 0;
};

// --- The floor ------------------------------------------------------------------

class Floor : public Contender {
 public:
  ~Floor() override {
    if (fd_ != -1) ::close(fd_);
    if (echo_.joinable()) echo_.join();
    if (listener_ != -1) ::close(listener_);
  }
  std::string Start() override {
    request_ = PublishFrameSize();
    uint16_t port = 0;
    listener_ = KovoTest::OpenLoopbackListener(&port);
    if (listener_ == -1) return "no listener";
    echo_ = std::thread([this] {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::vector<uint8_t> in(request_), out(kPubAckFrameSize, 0x40);
      while (fd != -1 && RecvAll(fd, in.data(), in.size()) && SendAll(fd, out.data(), out.size())) {
      }
      if (fd != -1) ::close(fd);
    });
    fd_ = ConnectLoopback(port);
    return fd_ == -1 ? "no connection" : "";
  }
  bool Run(int count, int window, std::vector<double>& roundTrips, std::vector<double>&) override {
    std::vector<uint8_t> out(request_, 0x30), in(kPubAckFrameSize);
    int sent = 0, done = 0;
    while (done < count) {
      const auto start = Clock::now();
      while (sent < count && sent - done < window) {
        if (!SendAll(fd_, out.data(), out.size())) return false;
        ++sent;
      }
      if (!RecvAll(fd_, in.data(), in.size())) return false;
      ++done;
      if (window == 1) roundTrips.push_back(Micros(Clock::now() - start));
    }
    return true;
  }

 private:
  size_t request_ = 0;
  int listener_ = -1;
  int fd_ = -1;
  std::thread echo_;
};

// --- A lean Kmtp responder --------------------------------------------------------

// Answers CONNECT with CONNACK 0, PUBLISH with PUBACK 0 and PINGREQ with
// PINGRESP on one connection, with one recv and one send per batch of
// frames; it records nothing.
class LeanResponder {
 public:
  bool Start() {
    listener_ = KovoTest::OpenLoopbackListener(&port_);
    if (listener_ == -1) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  ~LeanResponder() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (listener_ != -1) ::close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  void Run() {
    int fd = -1;
    while (!stop_.load() && fd == -1) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    const auto& key = BodyScrambleKey();
    std::vector<uint8_t> in, out;
    uint8_t buffer[65536];
    while (!stop_.load() && fd != -1) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      in.insert(in.end(), buffer, buffer + n);
      size_t at = 0;
      out.clear();
      while (in.size() - at >= 3) {
        size_t length = 0, multiplier = 1, cursor = at + 2;
        bool complete = false;
        while (cursor < in.size() && cursor < at + 6) {
          length += (in[cursor] & 0x7F) * multiplier;
          multiplier *= 128;
          if ((in[cursor++] & 0x80) == 0) {
            complete = true;
            break;
          }
        }
        if (!complete || in.size() < cursor + length) break;
        const int type = in[at] >> 4;
        const uint8_t* body = in.data() + cursor;
        if (type == 1) {  // CONNECT
          std::vector<uint8_t> clear;
          KovoTest::KmtpTestServer::PutU16(clear, 0);
          KovoTest::KmtpTestServer::PutString(clear, "user1");
          auto frame = KovoTest::KmtpTestServer::Frame(2, 0, clear);
          out.insert(out.end(), frame.begin(), frame.end());
        } else if (type == 3 && length >= 14) {  // PUBLISH: the id follows two strings
          size_t s = 8;
          auto u16 = [&](size_t i) {
            return static_cast<uint16_t>((body[i] ^ key[i % 8]) << 8 | (body[i + 1] ^ key[(i + 1) % 8]));
          };
          s += 2 + u16(s);
          if (s + 2 > length) break;
          s += 2 + u16(s);
          if (s + 2 > length) break;
          const uint16_t id = u16(s);
          uint8_t ack[kPubAckFrameSize] = {0x40, 0x40 ^ 10, 10, static_cast<uint8_t>(id >> 8),
                                           static_cast<uint8_t>(id), 0x65, 0x53, 0xF1, 0x00, 0, 0, 0, 7};
          for (size_t i = 0; i < 10; ++i) ack[3 + i] ^= key[i % 8];
          out.insert(out.end(), ack, ack + sizeof ack);
        } else if (type == 12) {  // PINGREQ
          auto frame = KovoTest::KmtpTestServer::Frame(13, 0, {});
          out.insert(out.end(), frame.begin(), frame.end());
        }
        at = cursor + length;
      }
      in.erase(in.begin(), in.begin() + static_cast<long>(at));
      if (!out.empty() && !SendAll(fd, out.data(), out.size())) break;
    }
    if (fd != -1) ::close(fd);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Counts acknowledgements; a caller waits for room in its window or for
// all of them.
class Acks : public ICallback {
 public:
  bool OnData(const unsigned char*, uint64_t) override { return true; }
  void Error(int32_t code, const char*) override {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (code != 0) failed_ = true;
    --inFlight_;
    ++done_;
    lastResult_ = now;
    changed_.notify_all();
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

// Publishes through the process's one channel, logged in at a server whose
// navigation the test server answers: itself, or the lean responder.
class Channel : public Contender {
 public:
  explicit Channel(bool lean) : lean_(lean), navigation_(std::chrono::seconds(600)) {}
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
    if (lean_) {
      if (!responder_.Start()) return "responder did not start";
      std::string xml = "<navi><server>127.0.0.1:" + std::to_string(responder_.port()) +
                        "</server><uploadServer>127.0.0.1:1</uploadServer></navi>";
      navigation_.SetNaviReply("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                               std::to_string(xml.size()) + "\r\n\r\n" + xml);
    }
    saved_ = GetCoreSettings();
    CoreSettings settings = saved_;
    settings.defaultNaviUrl = navigation_.NaviUrl();
    SetCoreSettingsForTesting(settings);
    restoreSettings_ = true;
    channel_ = CreateAChannel("bench", "", "device", "appkey", "token", &login_);
    return login_.Wait() == 0 ? "" : "no login";
  }
  bool Run(int count, int window, std::vector<double>& roundTrips,
           std::vector<double>& toResult) override {
    Acks acks;
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      if (!acks.Take(window)) return false;
      SendPublish(channel_, kTopic, kTarget, 1, false, payload_.data(), payload_.size(), &acks);
      if (window == 1) {
        if (!acks.WaitAll(i + 1)) return false;
        roundTrips.push_back(Micros(Clock::now() - start));
        toResult.push_back(Micros(acks.LastResult() - start));
      }
    }
    return acks.WaitAll(count);
  }

 private:
  bool lean_;
  KovoTest::KmtpTestServer navigation_;
  LeanResponder responder_;
  CoreSettings saved_;
  bool restoreSettings_ = false;
  Login login_;  // the channel keeps it as its connect callback
  CWork* channel_ = nullptr;
  std::vector<unsigned char> payload_ = std::vector<unsigned char>(kPayload, 'p');
};

// --- libmosquitto against a mosquitto broker ------------------------------------------

#ifdef KOVO_HAVE_MOSQUITTO

// A mosquitto broker on 127.0.0.1 at a free port, with its own
// configuration in a temporary folder; stopped (SIGTERM) when destroyed.
class Broker {
 public:
  bool Start() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kovo-broker-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    folder_ = pattern;
    for (int attempt = 0; attempt < 5 && pid_ == -1; ++attempt) {
      // The port of a listener just closed: free unless someone takes it
      // meanwhile, in which case the broker exits and the next try starts.
      int probe = KovoTest::OpenLoopbackListener(&port_);
      if (probe == -1) return false;
      ::close(probe);
      const std::string config = folder_ + "/mosquitto.conf";
      std::ofstream(config) << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\n"
                            << "persistence false\nlog_dest none\nmax_inflight_messages 20\n";
      const char* binary = std::filesystem::exists("/usr/sbin/mosquitto") ? "/usr/sbin/mosquitto" : "mosquitto";
      std::vector<char*> argv = {const_cast<char*>(binary), const_cast<char*>("-c"),
                                 const_cast<char*>(config.c_str()), nullptr};
      pid_t pid = -1;
      if (posix_spawnp(&pid, binary, nullptr, nullptr, argv.data(), environ) != 0) return false;
      for (int i = 0; i < 250; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) break;  // exited: port taken
        int fd = ConnectLoopback(port_);
        if (fd != -1) {
          ::close(fd);
          pid_ = pid;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (pid_ == -1) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    return pid_ != -1;
  }
  ~Broker() {
    if (pid_ != -1) {
      ::kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  uint16_t port() const { return port_; }

 private:
  std::string folder_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// The same payload size; the topic names the same two texts.
const char* const kMqttTopic = "ppMsgP/target";

// One libmosquitto client of the broker. With `threaded` the library's
// network thread runs the socket and the callbacks; without it the caller
// drives mosquitto_loop and the callbacks run on the caller's thread.
class Mosquitto : public Contender {
 public:
  Mosquitto(std::shared_ptr<Broker> broker, bool threaded, int window)
      : broker_(std::move(broker)), threaded_(threaded), window_(window) {}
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
      static_cast<Mosquitto*>(object)->acks_->Error(0, "");
    });
    if (mosquitto_connect(client_, "127.0.0.1", broker_->port(), 60) != MOSQ_ERR_SUCCESS) {
      return "no connection to the broker";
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
    return Connected() == 0 ? "" : "the broker refused the connection";
  }
  bool Run(int count, int window, std::vector<double>& roundTrips,
           std::vector<double>& toResult) override {
    Acks acks;
    acks_ = &acks;
    const bool done = threaded_ ? RunThreaded(acks, count, window, roundTrips, toResult)
                                : RunOnCaller(acks, count, window, roundTrips);
    acks_ = nullptr;
    return done;
  }

 private:
  int Connected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
  }
  bool RunThreaded(Acks& acks, int count, int window, std::vector<double>& roundTrips,
                   std::vector<double>& toResult) {
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      if (!acks.Take(window)) return false;
      mosquitto_publish(client_, nullptr, kMqttTopic, kPayload, payload_.data(), 1, false);
      if (window == 1) {
        if (!acks.WaitAll(i + 1)) return false;
        roundTrips.push_back(Micros(Clock::now() - start));
        toResult.push_back(Micros(acks.LastResult() - start));
      }
    }
    return acks.WaitAll(count);
  }
  bool RunOnCaller(Acks& acks, int count, int window, std::vector<double>& roundTrips) {
    int sent = 0;
    while (acks.Done() < count) {
      const auto start = Clock::now();
      const int before = acks.Done();
      while (sent < count && sent - before < window) {
        mosquitto_publish(client_, nullptr, kMqttTopic, kPayload, payload_.data(), 1, false);
        ++sent;
      }
      while (acks.Done() == before) {
        if (mosquitto_loop(client_, 1000, 1) != MOSQ_ERR_SUCCESS) return false;
      }
      if (window == 1) roundTrips.push_back(Micros(Clock::now() - start));
    }
    return true;
  }

  std::shared_ptr<Broker> broker_;
  bool threaded_;
  int window_;
  mosquitto* client_ = nullptr;
  Acks* acks_ = nullptr;  // the block under way
  std::vector<unsigned char> payload_ = std::vector<unsigned char>(kPayload, 'p');
  std::mutex mutex_;
  std::condition_variable changed_;
  int connected_ = -1;
};

#endif  // KOVO_HAVE_MOSQUITTO

// --- The comparisons ----------------------------------------------------------------

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Sets every contender up, then runs them turn about in blocks until each
// has published kPublishes; reports, per contender, messages per second and
// (one in flight) the median round trip and time to the result.
void RunSideBySide(benchmark::State& state, bool lean, int window) {
  struct Entry {
    std::string name;
    std::unique_ptr<Contender> contender;
    std::vector<double> roundTrips, toResult;
    double seconds = 0;
  };
  std::vector<Entry> entries;
  entries.push_back({"floor", std::make_unique<Floor>(), {}, {}, 0});
  entries.push_back({"channel", std::make_unique<Channel>(lean), {}, {}, 0});
#ifdef KOVO_HAVE_MOSQUITTO
  mosquitto_lib_init();
  auto broker = std::make_shared<Broker>();
  if (!broker->Start()) {
    state.SkipWithError("mosquitto broker did not start");
    return;
  }
  entries.push_back({"mosq_thread", std::make_unique<Mosquitto>(broker, true, window), {}, {}, 0});
  entries.push_back({"mosq_loop", std::make_unique<Mosquitto>(broker, false, window), {}, {}, 0});
#endif
  for (Entry& entry : entries) {
    const std::string problem = entry.contender->Start();
    if (!problem.empty()) {
      state.SkipWithError((entry.name + ": " + problem).c_str());
      return;
    }
  }
  const int block = window == 1 ? 500 : 2000;
  for (auto _ : state) {
    for (int done = 0; done < kPublishes; done += block) {
      for (Entry& entry : entries) {
        const auto start = Clock::now();
        if (!entry.contender->Run(block, window, entry.roundTrips, entry.toResult)) {
          state.SkipWithError((entry.name + ": a publish failed or timed out").c_str());
          return;
        }
        entry.seconds += std::chrono::duration<double>(Clock::now() - start).count();
      }
    }
  }
  for (Entry& entry : entries) {
    state.counters[entry.name + "_per_s"] = kPublishes * static_cast<double>(state.iterations()) / entry.seconds;
    if (window != 1) continue;
    state.counters[entry.name + "_us"] = Median(entry.roundTrips);
    if (!entry.toResult.empty()) state.counters[entry.name + "_result_us"] = Median(entry.toResult);
  }
  entries.clear();  // every client gone before the library closes
#ifdef KOVO_HAVE_MOSQUITTO
  broker.reset();
  mosquitto_lib_cleanup();
#endif
}

void BM_OneInFlight_TestServer(benchmark::State& state) { RunSideBySide(state, false, 1); }
void BM_OneInFlight_LeanResponder(benchmark::State& state) { RunSideBySide(state, true, 1); }
void BM_TwentyInFlight_TestServer(benchmark::State& state) { RunSideBySide(state, false, 20); }
void BM_TwentyInFlight_LeanResponder(benchmark::State& state) { RunSideBySide(state, true, 20); }
BENCHMARK(BM_OneInFlight_TestServer)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneInFlight_LeanResponder)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentyInFlight_TestServer)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentyInFlight_LeanResponder)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string one = "BM_OneInFlight_TestServer/iterations:1/real_time#";
  const std::string oneLean = "BM_OneInFlight_LeanResponder/iterations:1/real_time#";
  const std::string twenty = "BM_TwentyInFlight_TestServer/iterations:1/real_time#";
  const std::string twentyLean = "BM_TwentyInFlight_LeanResponder/iterations:1/real_time#";
  // Rates are compared as times per message: mosquitto's rate over ours.
  return KovoBench::RunWithRatios(
      argc, argv,
      {
          {"1 in flight, test server: channel/floor (median)", one + "channel_us", one + "floor_us", 1.5},
          {"1 in flight, lean: channel/floor (median)", oneLean + "channel_us", oneLean + "floor_us", 1.5},
          {"1 in flight, test server: mosq_thread/channel rate", one + "mosq_thread_per_s", one + "channel_per_s", 1.0},
          {"1 in flight, test server: mosq_loop/channel rate", one + "mosq_loop_per_s", one + "channel_per_s", 1.0},
          {"1 in flight, lean: mosq_thread/channel rate", oneLean + "mosq_thread_per_s", oneLean + "channel_per_s", 1.0},
          {"1 in flight, lean: mosq_loop/channel rate", oneLean + "mosq_loop_per_s", oneLean + "channel_per_s", 1.0},
          {"20 in flight, test server: mosq_thread/channel rate", twenty + "mosq_thread_per_s", twenty + "channel_per_s", 1.0},
          {"20 in flight, test server: mosq_loop/channel rate", twenty + "mosq_loop_per_s", twenty + "channel_per_s", 1.0},
          {"20 in flight, lean: mosq_thread/channel rate", twentyLean + "mosq_thread_per_s", twentyLean + "channel_per_s", 1.0},
          {"20 in flight, lean: mosq_loop/channel rate", twentyLean + "mosq_loop_per_s", twentyLean + "channel_per_s", 1.0},
      });
}
