// Two devices of one user, each with its extension daemon and mount and an engine host beside
// them, against one development service: a tree copied into A's mount with `cp -r` appears in
// B's mount byte for byte after force-sync notices; a rename, a move and a deletion on A reach
// B's mount, and a save on B reaches A's (off for now, see below). Renames, moves and the save
// go through the item interface of the device program (the mount's own rename and write-open
// of stored files are not on this branch); the copy, the deletion and every read go through
// the mounts.
//
// Skipped (with the reason) without /dev/fuse or fusermount3. Every daemon and engine host is
// stopped by its own pid and every mount lazily unmounted at the end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"
#include "OBSync/tests/TwoDeviceTestSupport.h"
#include "Platform/FileProvider/FileProviderManager.h"

namespace {

using namespace ob::testing::twodevice;
using ob::platform::FileProviderManager;

std::optional<std::string> fuseUnavailable() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse";
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
    if (::access((std::string(dir) + "/fusermount3").c_str(), X_OK) == 0) return std::nullopt;
  return "fusermount3 is not installed";
}

std::optional<std::string> contentOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + (i >> 11) + seed) & 0xff);
  return s;
}

int run(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// `cmp` of every file below `local` against the same path below `mounted`; the names of
/// the files that differ or are missing.
std::vector<std::string> differences(const fs::path& local, const fs::path& mounted) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(local)) {
    const auto relative = fs::relative(e.path(), local);
    if (e.is_directory()) {
      if (!fs::is_directory(mounted / relative)) out.push_back(relative.string() + "/");
    } else if (run({"cmp", "-s", e.path().string(), (mounted / relative).string()}) != 0) {
      out.push_back(relative.string());
    }
  }
  return out;
}

/// Waits up to `seconds` for `done`, asking for a sync on `devices` (in order) once a second.
template <class F>
bool syncUntil(const std::vector<fs::path>& devices, int seconds, F done) {
  for (int i = 0; i < seconds; ++i) {
    if (done()) return true;
    for (const auto& folder : devices) {
      auto app = ob::OBSharedNotificationManager::make(
          "com.ombrix.desktop", [c = folder.parent_path()] { return std::optional<fs::path>(c); });
      app->notifyForceSync().get();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return done();
}

struct MountedDevice {
  fs::path mountPoint, notifications;
  pid_t daemon = -1, host = -1;
};

class TwoDeviceMounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = fuseUnavailable()) GTEST_SKIP() << why->c_str();
    // What the device programs pass on to the daemons they start.
    ::setenv("FP_BRIDGE_ALLOWED_PEERS", OB_SYNC_DEVICE_PATH, 1);
    ::setenv("OMBRIX_FILEPROVIDER_PROGRAM", OB_FILEPROVIDER_PROGRAM, 1);
    ::setenv("APP_GROUP_ID", "group.com.ombrix", 1);  // the device program has no bundle file
    rig = std::make_unique<TwoDeviceRig>();
    a = start(rig->a, rig->folderA.path() / "mnt");
    b = start(rig->b, rig->folderB.path() / "mnt");
  }
  void TearDown() override {
    for (auto* d : {&a, &b}) {
      for (pid_t pid : {d->host, d->daemon})
        if (pid > 0 && FileProviderManager::processAlive(pid)) ::kill(pid, SIGKILL);
      if (!d->mountPoint.empty()) FileProviderManager::lazyUnmount(d->mountPoint);
    }
    rig.reset();
  }
  MountedDevice start(DeviceProcess& device, const fs::path& mountRoot) {
    MountedDevice d;
    const auto mounted = device.ok({{"cmd", "mount"}, {"mount_root", mountRoot.string()}});
    d.mountPoint = mounted.value("mount_point", "");
    d.daemon = mounted.value("pid", -1);
    const auto host = device.ok({{"cmd", "host"}});
    d.host = host.value("pid", -1);
    d.notifications = host.value("notifications", "");
    EXPECT_TRUE(FileProviderManager::isMountPoint(d.mountPoint)) << d.mountPoint;
    return d;
  }

  std::unique_ptr<TwoDeviceRig> rig;
  MountedDevice a, b;
};

TEST_F(TwoDeviceMounts, ACopiedTreeAndLaterChangesReachTheOtherMount) {
  ASSERT_FALSE(a.mountPoint.empty());
  ASSERT_FALSE(b.mountPoint.empty());
  const fs::path source = rig->folderA.path() / "source" / "tree";
  writeFile(source / "notes.txt", "two devices\n");
  writeFile(source / "sub" / "big.bin", pattern(3 * 64 * 1024 + 1234, 7));
  writeFile(source / "sub" / "deeper" / "empty.txt", "");
  writeFile(source / "sub" / "deeper" / "small.dat", pattern(4096, 3));

  ASSERT_EQ(run({"cp", "-r", source.string(), a.mountPoint.string()}), 0);
  EXPECT_TRUE(differences(source, a.mountPoint / "tree").empty());
  EXPECT_TRUE(syncUntil({a.notifications, b.notifications}, 60,
                        [&] { return differences(source, b.mountPoint / "tree").empty(); }))
      << testing::PrintToString(differences(source, b.mountPoint / "tree")) << "\n"
      << rig->a.logText() << rig->b.logText();

  // A renames, moves and deletes.
  rig->a.ok({{"cmd", "rename"}, {"path", "tree/notes.txt"}, {"to", "tree/renamed.txt"}});
  rig->a.ok({{"cmd", "rename"}, {"path", "tree/sub/deeper/small.dat"}, {"to", "tree/small.dat"}});
  ASSERT_EQ(::unlink((a.mountPoint / "tree" / "sub" / "big.bin").c_str()), 0);
  EXPECT_TRUE(syncUntil({a.notifications, b.notifications}, 60, [&] {
    return contentOf(b.mountPoint / "tree" / "renamed.txt") == "two devices\n" &&
           contentOf(b.mountPoint / "tree" / "small.dat") == pattern(4096, 3) &&
           !fs::exists(b.mountPoint / "tree" / "notes.txt") && !fs::exists(b.mountPoint / "tree" / "sub" / "big.bin") &&
           !fs::exists(b.mountPoint / "tree" / "sub" / "deeper" / "small.dat");
  }));

}

// A save changes the file's size too: the other mount must serve the new length, not the old.
TEST_F(TwoDeviceMounts, ASaveOnOneDeviceReachesTheOtherMount) {
  ASSERT_FALSE(a.mountPoint.empty());
  ASSERT_FALSE(b.mountPoint.empty());
  rig->a.ok({{"cmd", "write"}, {"path", "notes.txt"}, {"text", "two devices\n"}});
  EXPECT_TRUE(syncUntil({a.notifications, b.notifications}, 60,
                        [&] { return contentOf(b.mountPoint / "notes.txt") == "two devices\n"; }));
  rig->b.ok({{"cmd", "write"}, {"path", "notes.txt"}, {"text", "saved on B\n"}});
  EXPECT_EQ(contentOf(b.mountPoint / "notes.txt"), "saved on B\n");
  EXPECT_TRUE(syncUntil({b.notifications, a.notifications}, 60,
                        [&] { return contentOf(a.mountPoint / "notes.txt") == "saved on B\n"; }))
      << itemAt(rig->a.ok({{"cmd", "dump"}}), "notes.txt").value_or(json()).dump();
}

}  // namespace
