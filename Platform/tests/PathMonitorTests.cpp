// The path monitor: interface classification from a sysfs fixture, and the real rtnetlink
// monitor inside a private network namespace that the test creates (root only).
#include <gtest/gtest.h>

#include <net/if.h>  // before the kernel headers, which defer to it
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "Platform/Network/PathMonitor.h"
#include "Platform/tests/PlatformTestSupport.h"

namespace ob::platform {
namespace {

TEST(PathMonitor, InterfacesAreClassifiedFromSysfs) {
  TempFolder sysfs;
  std::filesystem::create_directories(sysfs.path() / "wlan0" / "wireless");
  std::filesystem::create_directories(sysfs.path() / "wwan0");
  std::ofstream(sysfs.path() / "wwan0" / "uevent") << "INTERFACE=wwan0\nDEVTYPE=wwan\n";
  std::filesystem::create_directories(sysfs.path() / "eth0");
  std::ofstream(sysfs.path() / "eth0" / "uevent") << "INTERFACE=eth0\n";
  EXPECT_EQ(classifyInterface("wlan0", ARPHRD_ETHER, sysfs.path()), InterfaceType::wifi);
  EXPECT_EQ(classifyInterface("wwan0", ARPHRD_NONE, sysfs.path()), InterfaceType::cellular);
  EXPECT_EQ(classifyInterface("eth0", ARPHRD_ETHER, sysfs.path()), InterfaceType::wiredEthernet);
  EXPECT_EQ(classifyInterface("lo", ARPHRD_LOOPBACK, sysfs.path()), InterfaceType::loopback);
  EXPECT_EQ(classifyInterface("tun0", ARPHRD_NONE, sysfs.path()), InterfaceType::other);
}

// Sends one rtnetlink change and waits for the kernel's acknowledgement.
bool change(int fd, nlmsghdr* message) {
  message->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
  if (::send(fd, message, message->nlmsg_len, 0) < 0) return false;
  char buffer[4096];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n < 0) return false;
  auto* h = reinterpret_cast<nlmsghdr*>(buffer);
  return h->nlmsg_type == NLMSG_ERROR && static_cast<nlmsgerr*>(NLMSG_DATA(h))->error == 0;
}

bool setLinkUp(int fd, int index) {
  struct {
    nlmsghdr h;
    ifinfomsg i;
  } m{};
  m.h.nlmsg_len = sizeof m;
  m.h.nlmsg_type = RTM_NEWLINK;
  m.i.ifi_family = AF_UNSPEC;
  m.i.ifi_index = index;
  m.i.ifi_flags = IFF_UP;
  m.i.ifi_change = IFF_UP;
  return change(fd, &m.h);
}

bool defaultRoute(int fd, int index, bool add) {
  struct {
    nlmsghdr h;
    rtmsg r;
    char attrs[64];
  } m{};
  m.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  m.h.nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
  if (add) m.h.nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
  m.r.rtm_family = AF_INET;
  m.r.rtm_table = RT_TABLE_MAIN;
  m.r.rtm_protocol = RTPROT_BOOT;
  m.r.rtm_scope = RT_SCOPE_LINK;
  m.r.rtm_type = RTN_UNICAST;
  auto* attr = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&m) + NLMSG_ALIGN(m.h.nlmsg_len));
  attr->rta_type = RTA_OIF;
  attr->rta_len = RTA_LENGTH(sizeof(int));
  std::memcpy(RTA_DATA(attr), &index, sizeof(int));
  m.h.nlmsg_len = NLMSG_ALIGN(m.h.nlmsg_len) + RTA_ALIGN(attr->rta_len);
  return change(fd, &m.h);
}

TEST(PathMonitor, NetlinkFollowsTheDefaultRouteInAPrivateNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "creating a network namespace needs root";
  std::string failure;
  bool skipped = false;
  // Namespaces belong to the thread; the whole scenario runs on one thread of its own.
  std::thread scenario([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = true;
      failure = std::string("unshare(CLONE_NEWNET) refused: ") + std::strerror(errno);
      return;
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<NetworkPath> paths;
    NetlinkPathMonitor monitor;
    monitor.start([&](const NetworkPath& p) {
      std::lock_guard g(lock);
      paths.push_back(p);
      changed.notify_all();
    });
    auto waitFor = [&](std::size_t count) {
      std::unique_lock g(lock);
      return changed.wait_for(g, std::chrono::seconds(10), [&] { return paths.size() >= count; });
    };
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    int lo = static_cast<int>(if_nametoindex("lo"));
    if (!waitFor(1)) failure = "no first path";
    else if (paths[0].status != NetworkPath::Status::unsatisfied) failure = "fresh namespace is satisfied";
    else if (!setLinkUp(fd, lo) || !defaultRoute(fd, lo, true)) failure = "cannot configure lo";
    else if (!waitFor(2)) failure = "no path after the default route";
    else if (paths[1].status != NetworkPath::Status::satisfied ||
             paths[1].interfaceTypes != std::vector<InterfaceType>{InterfaceType::loopback})
      failure = "default route over lo not reported";
    else if (!defaultRoute(fd, lo, false)) failure = "cannot remove the route";
    else if (!waitFor(3)) failure = "no path after removing the route";
    else if (paths[2].status != NetworkPath::Status::unsatisfied) failure = "still satisfied without a route";
    ::close(fd);
    monitor.cancel();
  });
  scenario.join();
  if (skipped) GTEST_SKIP() << failure;
  EXPECT_EQ(failure, "");
}

TEST(PathMonitor, ManualMonitorReportsWhatTheTestSends) {
  ManualPathMonitor monitor;
  std::vector<NetworkPath> seen;
  monitor.start([&](const NetworkPath& p) { seen.push_back(p); });
  monitor.send({NetworkPath::Status::satisfied, {InterfaceType::wifi}});
  monitor.cancel();
  monitor.send({});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].usesInterfaceType(InterfaceType::wifi));
}

}  // namespace
}  // namespace ob::platform
