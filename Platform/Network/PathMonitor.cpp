#include "Platform/Network/PathMonitor.h"

#include <net/if.h>  // before the kernel headers, which defer to it
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

namespace ob::platform {

bool NetworkPath::usesInterfaceType(InterfaceType type) const {
  return std::find(interfaceTypes.begin(), interfaceTypes.end(), type) != interfaceTypes.end();
}

InterfaceType classifyInterface(const std::string& name, unsigned short arphrdType,
                                const std::filesystem::path& sysfsNetRoot) {
  std::error_code ec;
  auto dir = sysfsNetRoot / name;
  if (std::filesystem::exists(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec))
    return InterfaceType::wifi;
  std::ifstream uevent(dir / "uevent");
  std::string line;
  while (std::getline(uevent, line))
    if (line == "DEVTYPE=wwan") return InterfaceType::cellular;
  if (arphrdType == ARPHRD_LOOPBACK) return InterfaceType::loopback;
  if (arphrdType == ARPHRD_ETHER) return InterfaceType::wiredEthernet;
  return InterfaceType::other;
}

namespace {

int openRouteSocket(unsigned groups) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = groups;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Link {
  std::string name;
  unsigned flags = 0;
  unsigned short type = 0;
};

// Sends one dump request and hands every answer message to `each` until the dump ends.
bool dump(int fd, unsigned short type, unsigned char family, unsigned seq,
          const std::function<void(const nlmsghdr*)>& each) {
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  request.body.rtgen_family = family;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return false;
  std::vector<char> buffer(32768);
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, static_cast<unsigned>(len));
         h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      each(h);
    }
  }
}

}  // namespace

NetlinkPathMonitor::NetlinkPathMonitor(std::filesystem::path sysfsNetRoot) : sysfsRoot_(std::move(sysfsNetRoot)) {}

NetlinkPathMonitor::~NetlinkPathMonitor() {
  cancel();
}

NetworkPath NetlinkPathMonitor::readPath(int fd) const {
  static unsigned sequence = 1;
  std::map<int, Link> links;
  dump(fd, RTM_GETLINK, AF_UNSPEC, __atomic_add_fetch(&sequence, 1, __ATOMIC_RELAXED), [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWLINK) return;
    auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
    Link link;
    link.flags = info->ifi_flags;
    link.type = info->ifi_type;
    int len = static_cast<int>(IFLA_PAYLOAD(h));
    for (auto* a = IFLA_RTA(info); RTA_OK(a, len); a = RTA_NEXT(a, len))
      if (a->rta_type == IFLA_IFNAME) link.name = static_cast<const char*>(RTA_DATA(a));
    links[info->ifi_index] = link;
  });
  std::set<int> defaultInterfaces;
  for (unsigned char family : {static_cast<unsigned char>(AF_INET), static_cast<unsigned char>(AF_INET6)}) {
    dump(fd, RTM_GETROUTE, family, __atomic_add_fetch(&sequence, 1, __ATOMIC_RELAXED), [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWROUTE) return;
      auto* route = static_cast<const rtmsg*>(NLMSG_DATA(h));
      if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
      unsigned table = route->rtm_table;
      int len = static_cast<int>(RTM_PAYLOAD(h));
      std::vector<int> interfaces;
      for (auto* a = RTM_RTA(route); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type == RTA_TABLE) table = *static_cast<const unsigned*>(RTA_DATA(a));
        if (a->rta_type == RTA_OIF) interfaces.push_back(*static_cast<const int*>(RTA_DATA(a)));
        if (a->rta_type == RTA_MULTIPATH) {
          auto* hop = static_cast<const rtnexthop*>(RTA_DATA(a));
          int left = static_cast<int>(RTA_PAYLOAD(a));
          while (RTNH_OK(hop, left)) {
            interfaces.push_back(hop->rtnh_ifindex);
            left -= RTNH_ALIGN(hop->rtnh_len);
            hop = RTNH_NEXT(hop);
          }
        }
      }
      if (table != RT_TABLE_MAIN) return;
      defaultInterfaces.insert(interfaces.begin(), interfaces.end());
    });
  }
  NetworkPath path;
  for (int index : defaultInterfaces) {
    auto it = links.find(index);
    if (it == links.end() || !(it->second.flags & IFF_UP)) continue;
    path.status = NetworkPath::Status::satisfied;
    auto type = classifyInterface(it->second.name, it->second.type, sysfsRoot_);
    if (!path.usesInterfaceType(type)) path.interfaceTypes.push_back(type);
  }
  return path;
}

NetworkPath NetlinkPathMonitor::currentPath() const {
  int fd = openRouteSocket(0);
  if (fd < 0) return {};
  NetworkPath path = readPath(fd);
  ::close(fd);
  return path;
}

void NetlinkPathMonitor::start(Handler handler) {
  std::lock_guard g(lock_);
  if (thread_.joinable()) return;
  eventSocket_ = openRouteSocket(RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
  requestSocket_ = openRouteSocket(0);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventSocket_ < 0 || requestSocket_ < 0 || wakeFd_ < 0) {
    for (int* fd : {&eventSocket_, &requestSocket_, &wakeFd_})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
    throw std::runtime_error(std::string("path monitor: rtnetlink unavailable: ") + std::strerror(errno));
  }
  handler_ = std::move(handler);
  thread_ = std::thread([this] { run(); });
}

void NetlinkPathMonitor::run() {
  auto report = [this] {
    NetworkPath path = readPath(requestSocket_);
    if (last_ && *last_ == path) return;
    last_ = path;
    handler_(path);
  };
  report();
  std::vector<char> buffer(32768);
  for (;;) {
    pollfd fds[2] = {{eventSocket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      // Drain the burst of change messages, then look at the whole picture once.
      while (::recv(eventSocket_, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
      }
      report();
    } else if (fds[0].revents) {
      return;
    }
  }
}

void NetlinkPathMonitor::cancel() {
  std::thread thread;
  {
    std::lock_guard g(lock_);
    if (!thread_.joinable()) return;
    std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    thread = std::move(thread_);
  }
  thread.join();
  std::lock_guard g(lock_);
  for (int* fd : {&eventSocket_, &requestSocket_, &wakeFd_})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
}

void ManualPathMonitor::start(Handler handler) {
  std::lock_guard g(lock_);
  handler_ = std::move(handler);
}

void ManualPathMonitor::cancel() {
  std::lock_guard g(lock_);
  handler_ = nullptr;
}

bool ManualPathMonitor::isStarted() const {
  std::lock_guard g(lock_);
  return static_cast<bool>(handler_);
}

void ManualPathMonitor::send(const NetworkPath& path) {
  Handler h;
  {
    std::lock_guard g(lock_);
    h = handler_;
  }
  if (h) h(path);
}

}  // namespace ob::platform
