#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Reachability.h"

namespace kovo {

// The Linux reachability source: a NETLINK_ROUTE socket subscribed to link,
// address and route changes; after each burst of kernel messages it looks
// at the interfaces again and reports the status. Statuses: 0 no usable
// link; 1 cellular (wwan, ppp); 2 Wi-Fi; 3 wired Ethernet; 4 any other
// link (tunnels, bridges without a known kind). A usable link is up and
// running, not loopback, with an IPv4 address or a global IPv6 address;
// with several, the first kind in the order 3, 2, 4, 1 wins. Every status
// also updates the device's network facts (Wi-Fi reachable).
//
// One reader thread per source, started with it and stopped by the
// destructor; the handler runs on that thread. Members are safe from any
// thread.
class NetlinkReachabilitySource : public ReachabilitySource {
 public:
  // A running source, or null when the socket or its thread cannot be set
  // up (the reason is logged).
  static std::shared_ptr<NetlinkReachabilitySource> open();
  ~NetlinkReachabilitySource() override;

  int currentStatus() override;
  void setHandler(Handler handler) override;

  // What the status is made of, one entry per interface address (or per
  // interface without one).
  struct Link {
    std::string name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool wireless = false;
    bool cellular = false;
    bool ethernet = false;
    bool hasUsableAddress = false;
  };
  static int statusFor(const std::vector<Link>& links);
  // The machine's interfaces now (getifaddrs and /sys/class/net).
  static std::vector<Link> scanLinks();

 private:
  NetlinkReachabilitySource(int socket, int wakeRead, int wakeWrite);
  void readLoop();
  int refresh();

  const int socket_;
  const int wakeRead_;
  const int wakeWrite_;
  std::thread reader_;

  // State below is protected by mutex_.
  std::mutex mutex_;
  Handler handler_;
};

}  // namespace kovo
