/*
 * Reports network reachability on Linux. scanLinks reads the interfaces from getifaddrs and
 * /sys/class/net, and statusFor ranks them into one status. currentStatus combines both and also
 * rewrites the device's Wi-Fi-reachable fact. open creates a netlink socket and a wake pipe, then
 * starts a reader thread. readLoop drains each burst of kernel messages and calls refresh, which
 * reports the new status to the handler. The destructor writes to the pipe to end the loop, joins
 * the thread, and only then closes the descriptors.
 */
#include "platform/NetlinkReachabilitySource.h"

// <net/if.h> and <net/if_arp.h> first: the kernel's own <linux/if.h> clashes.
#include <net/if.h>
#include <net/if_arp.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/DeviceInfo.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace kovo {
namespace {

bool PathExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

int ArpType(const std::string& name) {
  // Reads at most 64 bytes. The file holds the interface's ARP hardware type in decimal.
  const std::optional<std::vector<uint8_t>> bytes = Files::read("/sys/class/net/" + name + "/type", 64);
  if (!bytes) return -1;
  const std::string text(bytes->begin(), bytes->end());
  char* end = nullptr;
  const long type = std::strtol(text.c_str(), &end, 10);
  // Returns -1 when the file is unreadable, has no leading number, or the number is outside 0 to
  // 0xFFFF. Example: "1\n" gives 1, which is ARPHRD_ETHER.
  return end != text.c_str() && type >= 0 && type <= 0xFFFF ? static_cast<int>(type) : -1;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool UsableAddress(const struct sockaddr* address) {
  // getifaddrs lists interfaces with no address as a null ifa_addr; those count as unusable.
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) != 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(address);
    return !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) &&
           !IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr);
  }
  // Other families, such as the AF_PACKET entries getifaddrs also lists, are never usable.
  return false;
}

}  // namespace

int NetlinkReachabilitySource::statusFor(const std::vector<Link>& links) {
  bool wired = false, wifi = false, other = false, cellular = false;
  for (const Link& link : links) {
    // Links that are down, not running, loopback or without a usable address are ignored whatever
    // their kind.
    if (!link.up || !link.running || link.loopback || !link.hasUsableAddress) continue;
    // Cellular is tested first, so a link flagged both cellular and wireless counts as cellular.
    if (link.cellular) {
      cellular = true;
    } else if (link.wireless) {
      wifi = true;
    } else if (link.ethernet) {
      wired = true;
    } else {
      other = true;
    }
  }
  // Example: a usable Wi-Fi link plus a usable wwan link gives 2. No usable link, or an empty
  // list, gives 0.
  if (wired) return 3;
  if (wifi) return 2;
  if (other) return 4;
  if (cellular) return 1;
  return 0;
}

std::vector<NetlinkReachabilitySource::Link> NetlinkReachabilitySource::scanLinks() {
  std::vector<Link> links;
  struct ifaddrs* list = nullptr;
  // On failure the result is empty, which statusFor turns into 0.
  if (::getifaddrs(&list) != 0) return links;
  // getifaddrs repeats an interface once per address, so its kind is read from /sys only at its
  // first entry.
  std::map<std::string, Link> kinds;  // the /sys facts of each interface, read once
  for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    const std::string name = entry->ifa_name;
    auto known = kinds.find(name);
    if (known == kinds.end()) {
      Link kind;
      kind.name = name;
      const std::string sys = "/sys/class/net/" + name;
      const int type = ArpType(name);
      kind.wireless = PathExists(sys + "/wireless") || PathExists(sys + "/phy80211");
      // Cellular is either a PPP hardware type or a "wwan" or "rmnet" name prefix.
      kind.cellular = type == ARPHRD_PPP || StartsWith(name, "wwan") || StartsWith(name, "rmnet");
      // Bridges and tun/tap devices report the Ethernet type too; their /sys markers exclude them.
      kind.ethernet = type == ARPHRD_ETHER && !kind.wireless && !PathExists(sys + "/bridge") &&
                      !PathExists(sys + "/tun_flags");
      known = kinds.emplace(name, kind).first;
    }
    // The kind is shared per name, while the flags and address come from this entry.
    Link link = known->second;
    link.up = (entry->ifa_flags & IFF_UP) != 0;
    link.running = (entry->ifa_flags & IFF_RUNNING) != 0;
    link.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    link.hasUsableAddress = UsableAddress(entry->ifa_addr);
    links.push_back(link);
  }
  ::freeifaddrs(list);
  return links;
}

std::shared_ptr<NetlinkReachabilitySource> NetlinkReachabilitySource::open() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    LogFormat(__FILE__, __LINE__, "network monitor unavailable: %s", std::strerror(errno));
    return nullptr;
  }
  struct sockaddr_nl local;
  std::memset(&local, 0, sizeof(local));
  local.nl_family = AF_NETLINK;
  // Subscribes to link, IPv4 and IPv6 address, and IPv4 and IPv6 route change groups.
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                    RTMGRP_IPV6_ROUTE;
  // The pipe lets the destructor wake the reader out of its blocking poll.
  int pipeFds[2];
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0 ||
      ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    LogFormat(__FILE__, __LINE__, "network monitor unavailable: %s", std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  // The constructor is private, so new is used instead of make_shared.
  std::shared_ptr<NetlinkReachabilitySource> source(
      new NetlinkReachabilitySource(fd, pipeFds[0], pipeFds[1]));
  try {
    // The thread gets a raw pointer, so it does not keep the source alive. The destructor joins it
    // before any member is destroyed.
    source->reader_ = std::thread([raw = source.get()] { raw->readLoop(); });
  } catch (const std::system_error& e) {
    LogFormat(__FILE__, __LINE__, "network monitor unavailable: %s", e.what());
    // Dropping the source here runs the destructor, which skips the join because the thread never
    // started, and closes all three descriptors.
    return nullptr;
  }
  return source;
}

NetlinkReachabilitySource::NetlinkReachabilitySource(int socket, int wakeRead, int wakeWrite)
    : socket_(socket), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}

NetlinkReachabilitySource::~NetlinkReachabilitySource() {
  if (reader_.joinable()) {
    const char stop = 1;
    // Retries only when interrupted; the byte's value is never read.
    while (::write(wakeWrite_, &stop, 1) < 0 && errno == EINTR) {
    }
    // The descriptors are closed only after the join, so the reader never polls a closed
    // descriptor.
    reader_.join();
  }
  ::close(socket_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

int NetlinkReachabilitySource::currentStatus() {
  const std::vector<Link> links = scanLinks();
  const int status = statusFor(links);
  DeviceInfo::NetworkFacts facts = DeviceInfo::networkFacts();
  // Starts from false and is set by any wireless entry that is up, running and has a usable
  // address; the other facts are kept as they were.
  facts.localWifiReachable = false;
  for (const Link& link : links) {
    if (link.wireless && link.up && link.running && link.hasUsableAddress) {
      facts.localWifiReachable = true;
    }
  }
  DeviceInfo::setNetworkFacts(facts);
  return status;
}

void NetlinkReachabilitySource::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

int NetlinkReachabilitySource::refresh() {
  const int status = currentStatus();
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The handler is copied under the lock and called outside it, so a handler may call setHandler
    // without deadlocking.
    handler = handler_;
  }
  if (handler) handler(status);
  return status;
}

void NetlinkReachabilitySource::readLoop() {
  // Kernel messages are read only to learn that something changed; the
  // interfaces are then looked at as a whole, once per burst.
  alignas(struct nlmsghdr) char buffer[16384];
  for (;;) {
    struct pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // Waits with no timeout; only kernel messages or the wake pipe end the wait.
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      LogFormat(__FILE__, __LINE__, "network monitor stopped: %s", std::strerror(errno));
      return;
    }
    // Any event on the wake pipe ends the thread, whether it carries a byte or an error.
    if (fds[1].revents != 0) return;
    // An error with no pending data ends the loop. An error that comes with data still lets that
    // data be drained.
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
      LogFormat(__FILE__, __LINE__, "network monitor stopped: socket error");
      return;
    }
    bool changed = false;
    for (;;) {
      // Non-blocking, so the inner loop drains everything queued and stops at EAGAIN, at another
      // error, or when recv returns 0.
      ssize_t got = ::recv(socket_, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (got > 0) {
        changed = true;
        continue;
      }
      // ENOBUFS: the kernel dropped messages; a fresh look covers them.
      if (got < 0 && errno == ENOBUFS) {
        changed = true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    // One refresh per burst, however many messages arrived in it.
    if (changed) refresh();
  }
}

}  // namespace kovo
