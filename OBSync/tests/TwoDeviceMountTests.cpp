// Two devices of one user, each with its extension daemon and mount and an engine host beside
// them, against one development service: a tree copied into A's mount with `cp -r` appears in
// B's mount byte for byte after force-sync notices; a rename (rename(2)), a move (`mv`) and a
// deletion (unlink) in A's mount reach B's mount, and saves in B's mount (a rewrite of the
// stored file, then an editor-style save over it) reach A's. Every change and every read goes
// through the mounts.
//
// Skipped (with the reason) without /dev/fuse or fusermount3. Every daemon and engine host is
// stopped by its own pid and every mount lazily unmounted at the end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"
#include "OBSync/tests/TwoDeviceTestSupport.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "tests/support/FuseTestSupport.h"

namespace {

using namespace ob::testing::twodevice;
using ob::platform::FileProviderManager;

using ob::test::fuseUnavailable;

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

  // The items' ids before: the rename and the move must arrive as such, not as new files.
  const auto before = rig->a.ok({{"cmd", "dump"}, {"folder", "-"}});  // rows only, no reads
  const auto idOf = [](const json& dump, const std::string& path) {
    return itemAt(dump, path).value_or(json::object()).value("id", std::string());
  };
  const std::string notesId = idOf(before, "tree/notes.txt"), smallId = idOf(before, "tree/sub/deeper/small.dat");
  ASSERT_FALSE(notesId.empty());
  ASSERT_FALSE(smallId.empty());

  // A renames in place (rename(2)), moves across folders (mv) and deletes (unlink), all in its mount.
  const fs::path tree = a.mountPoint / "tree";
  ASSERT_EQ(::rename((tree / "notes.txt").c_str(), (tree / "renamed.txt").c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(run({"mv", (tree / "sub" / "deeper" / "small.dat").string(), (tree / "small.dat").string()}), 0);
  ASSERT_EQ(::unlink((tree / "sub" / "big.bin").c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(contentOf(tree / "renamed.txt"), "two devices\n");
  EXPECT_EQ(contentOf(tree / "small.dat"), pattern(4096, 3));

  // The same changes on the local tree: afterwards B's copy compares equal to it, and nothing
  // of the old names is left there.
  fs::rename(source / "notes.txt", source / "renamed.txt");
  fs::rename(source / "sub" / "deeper" / "small.dat", source / "small.dat");
  fs::remove(source / "sub" / "big.bin");
  const fs::path other = b.mountPoint / "tree";
  const auto arrived = [&] {
    return differences(source, other).empty() && !fs::exists(other / "notes.txt") &&
           !fs::exists(other / "sub" / "big.bin") && !fs::exists(other / "sub" / "deeper" / "small.dat");
  };
  EXPECT_TRUE(syncUntil({a.notifications, b.notifications}, 60, arrived))
      << testing::PrintToString(differences(source, other)) << "\n"
      << rig->a.logText() << rig->b.logText();
  const auto after = rig->b.ok({{"cmd", "dump"}, {"folder", "-"}});
  EXPECT_EQ(idOf(after, "tree/renamed.txt"), notesId);
  EXPECT_EQ(idOf(after, "tree/small.dat"), smallId);
}

/// Writes `content` into the stored file `p` through an open of it for writing: no O_TRUNC, the
/// rest cut off with ftruncate, as an in-place save does.
void rewriteInPlace(const fs::path& p, const std::string& content) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()))
      << std::strerror(errno);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(content.size())), 0) << std::strerror(errno);
  ASSERT_EQ(::close(fd), 0) << std::strerror(errno);
}

// A save changes the file's size too: the other mount must serve the new length, not the old.
TEST_F(TwoDeviceMounts, ASaveOnOneDeviceReachesTheOtherMount) {
  ASSERT_FALSE(a.mountPoint.empty());
  ASSERT_FALSE(b.mountPoint.empty());
  const std::string first = pattern(2 * 64 * 1024 + 77, 11);
  writeFile(a.mountPoint / "notes.bin", first);
  EXPECT_TRUE(syncUntil({a.notifications, b.notifications}, 60,
                        [&] { return contentOf(b.mountPoint / "notes.bin") == first; }));

  // B rewrites the stored file in place, shorter than before: the same item in a new version.
  const auto idOf = [](const json& dump) {
    return itemAt(dump, "notes.bin").value_or(json::object()).value("id", std::string());
  };
  const std::string id = idOf(rig->b.ok({{"cmd", "dump"}, {"folder", "-"}}));
  ASSERT_FALSE(id.empty());
  const std::string saved = "saved on B\n" + pattern(5000, 12);
  rewriteInPlace(b.mountPoint / "notes.bin", saved);
  EXPECT_EQ(contentOf(b.mountPoint / "notes.bin"), saved);
  EXPECT_TRUE(syncUntil({b.notifications, a.notifications}, 60,
                        [&] { return contentOf(a.mountPoint / "notes.bin") == saved; }))
      << itemAt(rig->a.ok({{"cmd", "dump"}, {"folder", "-"}}), "notes.bin").value_or(json()).dump();
  EXPECT_EQ(idOf(rig->a.ok({{"cmd", "dump"}, {"folder", "-"}})), id);

  // Then an editor's save: a temporary file in the mount, renamed over the original.
  const std::string edited = pattern(3 * 64 * 1024 + 5, 13);
  writeFile(b.mountPoint / ".notes.bin.swp", edited);
  ASSERT_EQ(::rename((b.mountPoint / ".notes.bin.swp").c_str(), (b.mountPoint / "notes.bin").c_str()), 0)
      << std::strerror(errno);
  EXPECT_EQ(contentOf(b.mountPoint / "notes.bin"), edited);
  EXPECT_TRUE(syncUntil({b.notifications, a.notifications}, 60, [&] {
    return contentOf(a.mountPoint / "notes.bin") == edited && !fs::exists(a.mountPoint / ".notes.bin.swp");
  })) << itemAt(rig->a.ok({{"cmd", "dump"}, {"folder", "-"}}), "notes.bin").value_or(json()).dump();
}

}  // namespace
