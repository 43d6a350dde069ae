// QoS 1 publishes to their acknowledgement on 127.0.0.1, side by side:
//  - the loopback floor: a plain TCP ping-pong between two threads with
//    the frame sizes of a 100-byte publish and its PUBACK;
//  - 20,000 publishes through the channel (CreateAChannel, SendPublish) with
//    one and with 20 in flight, against the loopback test server and
//    against a lean responder thread (so the server's own cost can be told
//    from the client's);
//  - the same with libmosquitto against a mosquitto broker that the
//    benchmark starts on an ephemeral loopback port and stops, both with
//    the library's network thread (its callbacks on that thread, as the
//    channel's are on its work thread) and driven from the caller's thread.
// Every waiter blocks on a condition variable, as an application would.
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

void Quiet() { SetLogSinkForTesting([](std::string_view) {}); }

// Median and 99th percentile of round trips, in microseconds.
void ReportRoundTrips(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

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

// --- The floor ------------------------------------------------------------------

void BM_LoopbackFloor(benchmark::State& state) {
  const size_t request = PublishFrameSize();
  uint16_t port = 0;
  int listener = KovoTest::OpenLoopbackListener(&port);
  std::thread echo([&] {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<uint8_t> in(request), out(kPubAckFrameSize, 0x40);
    while (fd != -1 && RecvAll(fd, in.data(), in.size()) && SendAll(fd, out.data(), out.size())) {
    }
    if (fd != -1) ::close(fd);
  });
  int fd = ConnectLoopback(port);
  std::vector<uint8_t> out(request, 0x30), in(kPubAckFrameSize);
  std::vector<double> micros;
  micros.reserve(kPublishes);
  for (auto _ : state) {
    for (int i = 0; i < kPublishes; ++i) {
      auto start = Clock::now();
      if (!SendAll(fd, out.data(), out.size()) || !RecvAll(fd, in.data(), in.size())) {
        state.SkipWithError("loopback exchange failed");
        break;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  ::close(fd);
  echo.join();
  ::close(listener);
  ReportRoundTrips(state, micros);
  state.SetItemsProcessed(state.iterations() * kPublishes);
}
BENCHMARK(BM_LoopbackFloor)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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

// --- Through the channel ------------------------------------------------------------

// Counts acknowledgements; a caller waits for room in its window or for
// all of them.
class Acks : public ICallback {
 public:
  bool OnData(const unsigned char*, uint64_t) override { return true; }
  void Error(int32_t code, const char*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code != 0) failed_ = true;
    --inFlight_;
    ++done_;
    changed_.notify_all();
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

// Publishes `kPublishes` with at most `window` in flight through a channel
// logged in at `server` (whose navigation names the Kmtp port to use).
void PublishThroughChannel(benchmark::State& state, KovoTest::KmtpTestServer& navigation, int window) {
  Quiet();
  SetSegvHandlerEnabledForTesting(false);
  CoreSettings saved = GetCoreSettings();
  CoreSettings settings = saved;
  settings.defaultNaviUrl = navigation.NaviUrl();
  SetCoreSettingsForTesting(settings);
  Login login;
  CWork* channel = CreateAChannel("bench", "", "device", "appkey", "token", &login);
  if (login.Wait() != 0) {
    state.SkipWithError("no login");
  } else {
    std::vector<unsigned char> payload(kPayload, 'p');
    std::vector<double> micros;
    micros.reserve(kPublishes);
    for (auto _ : state) {
      Acks acks;
      for (int i = 0; i < kPublishes; ++i) {
        auto start = Clock::now();
        if (!acks.Take(window)) {
          state.SkipWithError("an acknowledgement failed or timed out");
          break;
        }
        SendPublish(channel, kTopic, kTarget, 1, false, payload.data(), payload.size(), &acks);
        if (window == 1) {
          if (!acks.WaitAll(i + 1)) {
            state.SkipWithError("an acknowledgement failed or timed out");
            break;
          }
          micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
      }
      if (!acks.WaitAll(kPublishes)) state.SkipWithError("acknowledgements missing");
    }
    ReportRoundTrips(state, micros);
    state.SetItemsProcessed(state.iterations() * kPublishes);
  }
  DestroyChannel(3);
  while (ChannelExistsForTesting()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  SetCoreSettingsForTesting(saved);
}

void BM_Channel_TestServer(benchmark::State& state) {
  KovoTest::KmtpTestServer server(std::chrono::seconds(300));
  if (!server.Start()) return state.SkipWithError("server did not start");
  PublishThroughChannel(state, server, static_cast<int>(state.range(0)));
  server.Stop();
}
BENCHMARK(BM_Channel_TestServer)->Arg(1)->Arg(20)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Channel_LeanResponder(benchmark::State& state) {
  KovoTest::KmtpTestServer navigation(std::chrono::seconds(300));
  LeanResponder responder;
  if (!navigation.Start() || !responder.Start()) return state.SkipWithError("server did not start");
  std::string xml = "<navi><server>127.0.0.1:" + std::to_string(responder.port()) +
                    "</server><uploadServer>127.0.0.1:1</uploadServer></navi>";
  navigation.SetNaviReply("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                          std::to_string(xml.size()) + "\r\n\r\n" + xml);
  PublishThroughChannel(state, navigation, static_cast<int>(state.range(0)));
  navigation.Stop();
}
BENCHMARK(BM_Channel_LeanResponder)->Arg(1)->Arg(20)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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

struct MosquittoState {
  Acks acks;
  std::mutex mutex;
  std::condition_variable changed;
  int connected = -1;
};

// Publishes `kPublishes` with at most `window` in flight. With `threaded`
// the library's network thread runs the socket and the callbacks; without
// it the caller drives mosquitto_loop and the callbacks run on its thread.
void PublishThroughMosquitto(benchmark::State& state, int window, bool threaded) {
  Broker broker;
  if (!broker.Start()) return state.SkipWithError("mosquitto broker did not start");
  mosquitto_lib_init();
  MosquittoState shared;
  mosquitto* client = mosquitto_new("bench", true, &shared);
  mosquitto_int_option(client, MOSQ_OPT_SEND_MAXIMUM, window);
  mosquitto_connect_callback_set(client, [](mosquitto*, void* object, int code) {
    auto* s = static_cast<MosquittoState*>(object);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->connected = code;
    s->changed.notify_all();
  });
  mosquitto_publish_callback_set(client, [](mosquitto*, void* object, int) {
    static_cast<MosquittoState*>(object)->acks.Error(0, "");
  });
  bool ok = mosquitto_connect(client, "127.0.0.1", broker.port(), 60) == MOSQ_ERR_SUCCESS;
  if (ok && threaded) {
    ok = mosquitto_loop_start(client) == MOSQ_ERR_SUCCESS;
    std::unique_lock<std::mutex> lock(shared.mutex);
    ok = ok && shared.changed.wait_for(lock, std::chrono::seconds(5), [&] { return shared.connected != -1; }) &&
         shared.connected == 0;
  } else if (ok) {
    for (int i = 0; i < 100 && ok; ++i) {
      ok = mosquitto_loop(client, 50, 1) == MOSQ_ERR_SUCCESS;
      std::lock_guard<std::mutex> lock(shared.mutex);
      if (shared.connected != -1) break;
    }
    ok = ok && shared.connected == 0;
  }
  if (!ok) {
    state.SkipWithError("no connection to the broker");
  } else {
    std::vector<unsigned char> payload(kPayload, 'p');
    std::vector<double> micros;
    micros.reserve(kPublishes);
    for (auto _ : state) {
      if (threaded) {
        for (int i = 0; i < kPublishes; ++i) {
          auto start = Clock::now();
          if (!shared.acks.Take(window)) {
            state.SkipWithError("an acknowledgement timed out");
            break;
          }
          mosquitto_publish(client, nullptr, kMqttTopic, kPayload, payload.data(), 1, false);
          if (window == 1) {
            shared.acks.WaitAll(i + 1);
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
          }
        }
        if (!shared.acks.WaitAll(kPublishes)) state.SkipWithError("acknowledgements missing");
        continue;
      }
      int sent = 0;
      while (shared.acks.Done() < kPublishes) {
        auto start = Clock::now();
        const int before = shared.acks.Done();
        while (sent < kPublishes && sent - before < window) {
          mosquitto_publish(client, nullptr, kMqttTopic, kPayload, payload.data(), 1, false);
          ++sent;
        }
        while (shared.acks.Done() == before) {
          if (mosquitto_loop(client, 1000, 1) != MOSQ_ERR_SUCCESS) break;
        }
        if (shared.acks.Done() == before) {
          state.SkipWithError("the connection to the broker failed");
          break;
        }
        if (window == 1) micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    }
    ReportRoundTrips(state, micros);
    state.SetItemsProcessed(state.iterations() * kPublishes);
  }
  mosquitto_disconnect(client);
  if (threaded) mosquitto_loop_stop(client, false);
  mosquitto_destroy(client);
  mosquitto_lib_cleanup();
}

void BM_Mosquitto_Threaded(benchmark::State& state) {
  PublishThroughMosquitto(state, static_cast<int>(state.range(0)), true);
}
BENCHMARK(BM_Mosquitto_Threaded)->Arg(1)->Arg(20)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Mosquitto_CallerLoop(benchmark::State& state) {
  PublishThroughMosquitto(state, static_cast<int>(state.range(0)), false);
}
BENCHMARK(BM_Mosquitto_CallerLoop)->Arg(1)->Arg(20)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

#endif  // KOVO_HAVE_MOSQUITTO

}  // namespace

int main(int argc, char** argv) {
  const std::string one = "/1/iterations:1/real_time", twenty = "/20/iterations:1/real_time";
  const std::string floor = "BM_LoopbackFloor/iterations:1/real_time";
  return KovoBench::RunWithRatios(
      argc, argv,
      {
          {"1 in flight, channel/floor (median round trip)", "BM_Channel_TestServer" + one + "#median_us",
           floor + "#median_us", 1.5},
          {"1 in flight, channel (lean responder)/floor (median)", "BM_Channel_LeanResponder" + one + "#median_us",
           floor + "#median_us", 1.5},
          {"1 in flight, channel/mosquitto threaded (time per msg)", "BM_Channel_TestServer" + one,
           "BM_Mosquitto_Threaded" + one, 1.0},
          {"1 in flight, channel/mosquitto caller loop", "BM_Channel_TestServer" + one,
           "BM_Mosquitto_CallerLoop" + one, 1.0},
          {"1 in flight, channel (lean)/mosquitto threaded", "BM_Channel_LeanResponder" + one,
           "BM_Mosquitto_Threaded" + one, 1.0},
          {"1 in flight, channel (lean)/mosquitto caller loop", "BM_Channel_LeanResponder" + one,
           "BM_Mosquitto_CallerLoop" + one, 1.0},
          {"20 in flight, channel/mosquitto threaded", "BM_Channel_TestServer" + twenty,
           "BM_Mosquitto_Threaded" + twenty, 1.0},
          {"20 in flight, channel/mosquitto caller loop", "BM_Channel_TestServer" + twenty,
           "BM_Mosquitto_CallerLoop" + twenty, 1.0},
          {"20 in flight, channel (lean)/mosquitto threaded", "BM_Channel_LeanResponder" + twenty,
           "BM_Mosquitto_Threaded" + twenty, 1.0},
          {"20 in flight, channel (lean)/mosquitto caller loop", "BM_Channel_LeanResponder" + twenty,
           "BM_Mosquitto_CallerLoop" + twenty, 1.0},
      });
}
