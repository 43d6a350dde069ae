/*
 * Checks the netlink-backed reachability source in three ways. statusFor is fed hand-built link
 * lists, which fix the status number each mix of link kinds gives. currentStatus is read on the
 * real machine and checked only for its range. In a private network namespace, a veth link brought
 * up and then down must produce matching handler reports. Usable and Kind build links that pass
 * the up, running and address checks with a chosen kind.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/NetlinkReachabilitySource.h"

namespace kovo {
namespace {

using Link = NetlinkReachabilitySource::Link;

Link Usable(const char* name) {
  Link link;
  link.name = name;
  // The link starts by passing every usability check, so each case changes only the field it means
  // to test.
  link.up = link.running = link.hasUsableAddress = true;
  return link;
}
Link Kind(Link link, bool wireless, bool cellular, bool ethernet) {
  link.wireless = wireless;
  link.cellular = cellular;
  link.ethernet = ethernet;
  return link;
}

TEST(NetlinkReachabilityStatus, KindsAndPreference) {
  const Link wired = Kind(Usable("eth0"), false, false, true);
  const Link wifi = Kind(Usable("wlan0"), true, false, false);
  const Link cell = Kind(Usable("wwan0"), false, true, false);
  const Link tunnel = Kind(Usable("tun0"), false, false, false);
  Link loop = Usable("lo");
  loop.loopback = true;
  Link down = wired;
  down.running = false;
  Link bare = wifi;
  bare.hasUsableAddress = false;
  // Per this table, loopback, not-running and address-less links give 0. The status is not simply
  // the largest of the links' values: a tunnel alone or with cellular gives 4, yet cell, tunnel,
  // wifi and wired together give 3.
  struct Case {
    std::vector<Link> links;
    int status;
  } cases[] = {
      {{}, 0},
      {{loop}, 0},
      {{down, bare}, 0},
      {{cell}, 1},
      {{wifi, cell}, 2},
      {{wired}, 3},
      {{cell, tunnel, wifi, wired}, 3},
      {{tunnel}, 4},
      {{tunnel, cell}, 4},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Streaming i names the failing case.
    EXPECT_EQ(NetlinkReachabilitySource::statusFor(cases[i].links), cases[i].status) << i;
  }
}

TEST(NetlinkReachabilityStatus, TheMachineIsReadAsAStatus) {
  auto source = NetlinkReachabilitySource::open();
  ASSERT_NE(source, nullptr);
  const int status = source->currentStatus();
  EXPECT_GE(status, 0);
  EXPECT_LE(status, 4);
}

// In a network namespace of its own (root only), a link that comes up with
// an address is reported, and so is its going down. Nothing is sent on it.
TEST(NetlinkReachabilityStatus, ReportsLinkChangesInAPrivateNamespace) {
  std::string skip, failure;
  std::vector<int> reported;
  // The work runs on its own thread because unshare(CLONE_NEWNET) moves only the calling thread
  // into the new namespace. This leaves the rest of the test process where it was.
  std::thread inside([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skip = "no network namespace here";
      return;
    }
    auto source = NetlinkReachabilitySource::open();
    if (!source) {
      failure = "no source";
      return;
    }
    // last starts at -1, so waitFor ignores the time before the first report. The handler may run
    // on another thread, so last is atomic and reported is guarded by the mutex.
    std::atomic<int> last{-1};
    std::mutex mutex;
    source->setHandler([&](int status) {
      std::lock_guard<std::mutex> lock(mutex);
      reported.push_back(status);
      last = status;
    });
    // Polls every 10 ms for up to 10 s until the latest report is nonzero when waiting for
    // reachable, or zero when waiting for unreachable.
    auto waitFor = [&](bool reachable) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < end) {
        int now = last.load();
        if (now >= 0 && (now != 0) == reachable) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    };
    if (source->currentStatus() != 0) failure = "a fresh namespace is unreachable";
    // If the link pair cannot be created, the tool or the privilege is missing here, so the test
    // skips instead of failing.
    if (std::system("ip link add kv0 type veth peer name kv1 2>/dev/null") != 0) {
      skip = "cannot make a link";
      return;
    }
    // Bringing both ends up and giving kv0 an address is what makes the link pass the
    // usable-address check.
    if (std::system("ip link set kv0 up && ip link set kv1 up && "
                    "ip addr add 198.18.0.1/24 dev kv0") != 0) {
      failure += " link not configured;";
    }
    if (!waitFor(true)) failure += " no reachable report;";
    if (std::system("ip link set kv0 down") != 0) failure += " link not taken down;";
    if (!waitFor(false)) failure += " no unreachable report;";
    // The handler is cleared before the thread returns, because it refers to this lambda's locals.
    source->setHandler(nullptr);
  });
  inside.join();
  // GTEST_SKIP must run in the test body, so the skip reason is carried out of the thread in a
  // string.
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_TRUE(failure.empty()) << failure;
}

}  // namespace
}  // namespace kovo
