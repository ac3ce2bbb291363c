// Real mounts: the daemon started by the domain manager, keys handed over through the key
// bridge, rows written by the test shown through the kernel. Skipped (with the reason) where
// the machine has no /dev/fuse or fusermount3. Every daemon is stopped by its own pid and
// every mount lazily unmounted on teardown.
#include "OmbrixFileProvider/tests/FileProviderTestSupport.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <set>
#include <thread>

#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/FileProvider/FPBridgeClient.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/Secrets/LibsecretSecretStore.h"

#include <fcntl.h>
#include <fstream>

#include "OBCore/Utilities/Base64.h"
#include "OBStorage/Chunks/ChunkAEAD.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "tests/support/DeviceKeyLock.h"

using namespace ob;
using namespace ob::fileprovider;
using namespace ob::fileprovider::testing;
using ob::platform::FileProviderManager;

namespace {

std::optional<std::string> fuseUnavailable() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse";
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
    if (::access((std::string(dir) + "/fusermount3").c_str(), X_OK) == 0) return std::nullopt;
  return "fusermount3 is not installed";
}

// Waits for another process's effect, checking every 20 ms, at most 5 s.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 250; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

struct Listing {
  int error = 0;
  std::set<std::string> names;
};
Listing list(const std::filesystem::path& dir) {
  Listing out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    out.error = errno;
    return out;
  }
  while (auto* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.names.insert(e->d_name);
  ::closedir(d);
  return out;
}

std::string xattr(const std::filesystem::path& p, const char* name) {
  char buf[256];
  auto n = ::getxattr(p.c_str(), name, buf, sizeof buf);
  return n < 0 ? "<errno " + std::to_string(errno) + ">" : std::string(buf, static_cast<std::size_t>(n));
}

std::filesystem::path slotOf(const std::string& domain) {
  return DomainIdentity::parse(domain).slotDirectory(SlotDirectoryResolver::live());
}

void writeRows(const std::string& domain, const std::vector<FileManifest>& rows, const SecureBytes& key) {
  auto repo = LiveSQLCipherRepository::open((slotOf(domain) / slotDataFileName).string(), key);
  repo->ensureTableExists<FileManifest>();
  for (const auto& r : rows) repo->createOrReplace(r);
}

/// Seals `plain` into 64 KiB chunk files and rows of the domain's slot under a raw file key,
/// and answers the manifest (already stored).
FileManifest storeSealedFile(const std::string& domain, const std::string& id, const std::string& name,
                             const Bytes& plain, const SecureBytes& slotKey) {
  constexpr std::size_t chunk = 64 * 1024;
  const SecureBytes dek(32, 0x4d);
  const auto slot = slotOf(domain);
  std::filesystem::create_directories(slot / "Data");
  auto repo = LiveSQLCipherRepository::open((slot / slotDataFileName).string(), slotKey);
  repo->ensureTableExists<ChunkMetadata>();
  FileManifest m = manifestRow(id, std::nullopt, name);
  m.originalSize = static_cast<std::int64_t>(plain.size());
  m.dek = base64Encode(dek);
  for (std::size_t off = 0, i = 0; off < plain.size(); off += chunk, ++i) {
    const std::string cname = chunkName(id, static_cast<std::int64_t>(i));
    const Bytes sealed =
        ChunkAEAD::encrypt(ByteView(plain).subspan(off, std::min(chunk, plain.size() - off)), dek, cname);
    std::ofstream(slot / "Data" / (cname + ".enc"), std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
    ChunkMetadata row;
    row.id = cname;
    row.manifestId = id;
    row.chunkName = cname;
    row.size = static_cast<std::int64_t>(sealed.size());
    row.index = static_cast<std::int64_t>(i);
    row.chunkHash = MerkleTree::hashChunk(sealed, row.index);
    repo->create(row);
  }
  repo->createOrReplace(m);
  return m;
}

struct RealMount : ::testing::Test {
  std::filesystem::path base = freshFolder("mount");
  std::vector<std::string> added;
  std::unique_ptr<FileProviderManager> manager;
  // A user of its own per test, so every test has fresh slot folders.
  std::string user = "u" + base.filename().string().substr(base.filename().string().find('-') + 1);
  std::string domainA = "com.dulmar.lum.ombrix.vault." + user + ".w1.Docs.0123456789abcdef.slotA.vid1";
  std::string domainB = "com.dulmar.lum.ombrix.vault." + user + ".w1.Team.0123456789abcdef.slotB.vid2";

  void SetUp() override {
    if (auto why = fuseUnavailable()) GTEST_SKIP() << why->c_str();
    ::setenv("APP_GROUP_ID", "group.com.ombrix", 1);  // the test program has no bundle file
    ::setenv("FP_BRIDGE_ALLOWED_PEERS", std::filesystem::read_symlink("/proc/self/exe").c_str(), 1);
    manager = std::make_unique<FileProviderManager>(options());
  }
  FileProviderManager::Options options() const {
    FileProviderManager::Options o;
    o.registryFile = base / "fileprovider" / "domains.json";
    o.mountRoot = base / "Ombrix";
    o.daemonProgram = OB_FILEPROVIDER_PROGRAM;
    return o;
  }
  void TearDown() override {
    if (!manager) return;
    for (const auto& d : manager->domains()) {
      if (FileProviderManager::processAlive(d.pid)) ::kill(d.pid, SIGKILL);
      FileProviderManager::lazyUnmount(d.mountPoint);
    }
  }
  platform::FileProviderDomain add(const std::string& id, const std::string& name) {
    auto d = manager->add(id, name);
    added.push_back(id);
    return d;
  }
};


}  // namespace

TEST_F(RealMount, ListsRefreshesOnNoticeAndForgetsAfterClearKeys) {
  auto d = add(domainA, "Docs");
  EXPECT_EQ(d.mountPoint, base / "Ombrix" / "Docs");
  struct stat st {};
  ASSERT_EQ(::stat(d.mountPoint.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(list(d.mountPoint).error, EACCES);  // no keys yet

  auto client = platform::FPBridgeClient::forDomain(domainA);
  auto applied = client.setKeys(key32(0x61), seed64(), slotRecord());
  ASSERT_TRUE(applied.ok) << applied.message;
  auto file = manifestRow("a", std::nullopt, "a.txt");
  file.originalSize = 12345;
  file.decorationState = FileDecorationState::waitingSync;
  auto dup1 = manifestRow("dup-1", std::nullopt, "Dup");
  auto dup2 = manifestRow("dup-2", std::nullopt, "Dup");
  writeRows(domainA, {file, manifestRow("f", std::nullopt, "Folder", FileType::directory),
                      manifestRow("s", std::nullopt, "x/y"), dup1, dup2,
                      manifestRow("inner", std::string("f"), "inner.txt")},
            key32(0x61));

  auto root = list(d.mountPoint);
  EXPECT_EQ(root.error, 0);
  EXPECT_EQ(root.names, (std::set<std::string>{"a.txt", "Folder", "x\xE2\x88\x95y", "Dup", "Dup (2)"}));
  ASSERT_EQ(::stat((d.mountPoint / "a.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 12345);
  struct stat again {};
  ASSERT_EQ(::stat((d.mountPoint / "a.txt").c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, st.st_ino);
  EXPECT_EQ(xattr(d.mountPoint / "a.txt", "user.ombrix.status"), "waitingSync");
  EXPECT_EQ(xattr(d.mountPoint / "a.txt", "user.ombrix.id"), "a");
  EXPECT_EQ(xattr(d.mountPoint / "a.txt", "user.ombrix.isSupportQuickLock"), "true");
  EXPECT_EQ(::setxattr((d.mountPoint / "a.txt").c_str(), "user.ombrix.status", "x", 1, 0), -1);
  EXPECT_EQ(list(d.mountPoint / "Folder").names, (std::set<std::string>{"inner.txt"}));

  // The application finishes a pull: one row came, one went.
  writeRows(domainA, {manifestRow("n", std::nullopt, "new.txt")}, key32(0x61));
  auto gone = file;
  gone.status = FileStatus::deleted;
  writeRows(domainA, {gone}, key32(0x61));
  auto host = OBSharedNotificationManager::make(
      "com.ombrix.desktop", [] { return platform::groupContainerPath("group.com.ombrix"); });
  ASSERT_TRUE(host->notifyFileChanged("Docs", "slotA", "/", "metadata_sync_completed", {}).get());
  EXPECT_TRUE(eventually([&] { return list(d.mountPoint).names.count("new.txt") == 1; }));
  EXPECT_TRUE(eventually([&] { return ::stat((d.mountPoint / "a.txt").c_str(), &st) != 0 && errno == ENOENT; }));

  // Locking: the keys go, and so does everything shown.
  ASSERT_TRUE(client.clearKeys().ok);
  EXPECT_EQ(list(d.mountPoint).error, EACCES);
  EXPECT_TRUE(eventually([&] { return ::stat((d.mountPoint / "Folder").c_str(), &st) != 0 && errno == EACCES; }));

  manager->remove(domainA);
  EXPECT_FALSE(FileProviderManager::isMountPoint(d.mountPoint));
  EXPECT_FALSE(std::filesystem::exists(d.mountPoint));
  EXPECT_FALSE(FileProviderManager::processAlive(d.pid));
  EXPECT_TRUE(manager->domains().empty());
}

TEST_F(RealMount, DomainsStaySeparateAndNamesClash) {
  auto a = add(domainA, "Same/Name");
  auto b = add(domainB, "Same/Name");
  EXPECT_EQ(a.mountPoint.filename(), "Same\xE2\x88\x95Name");
  EXPECT_EQ(b.mountPoint.filename(), "Same\xE2\x88\x95Name (2)");
  EXPECT_THROW(manager->add("com.dulmar.lum.ombrix.vault.u1.w1.X.h.s.v", ".."), platform::FileProviderManagerError);
  ASSERT_TRUE(platform::FPBridgeClient::forDomain(domainA).setKeys(key32(0x71), seed64(), slotRecord()).ok);
  ASSERT_TRUE(platform::FPBridgeClient::forDomain(domainB).setKeys(key32(0x72), seed64(), slotRecord()).ok);
  writeRows(domainA, {manifestRow("ra", std::nullopt, "only-a.txt")}, key32(0x71));
  writeRows(domainB, {manifestRow("rb", std::nullopt, "only-b.txt")}, key32(0x72));
  EXPECT_EQ(list(a.mountPoint).names, (std::set<std::string>{"only-a.txt"}));
  EXPECT_EQ(list(b.mountPoint).names, (std::set<std::string>{"only-b.txt"}));
  // A bad identifier never mounts.
  EXPECT_THROW(manager->add("com.dulmar.lum.ombrix.vault.u1.w1.V.h.%2E%2E", "Bad"), platform::FileProviderManagerError);
  manager->remove(domainA);
  manager->remove(domainB);
}

TEST_F(RealMount, KilledDaemonsDeadMountIsClearedByTheNextAdd) {
  auto d = add(domainA, "Docs");
  ASSERT_EQ(::kill(d.pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !FileProviderManager::processAlive(d.pid); }));
  struct stat st {};
  EXPECT_NE(::stat(d.mountPoint.c_str(), &st), 0);
  EXPECT_TRUE(errno == ENOTCONN || errno == ECONNABORTED) << errno;
  auto again = add(domainA, "Docs");
  EXPECT_EQ(again.mountPoint, d.mountPoint);
  EXPECT_NE(again.pid, d.pid);
  EXPECT_EQ(::stat(again.mountPoint.c_str(), &st), 0);
  manager->remove(domainA);
}

TEST_F(RealMount, TwoProcessesAddingAtOnceGetOneDaemon) {
  pid_t children[2];
  for (auto& child : children) {
    child = ::fork();
    if (child == 0) {
      try {
        FileProviderManager m(options());
        m.add(domainB, "Team");
        ::_exit(0);
      } catch (...) {
        ::_exit(1);
      }
    }
  }
  for (auto child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto domains = manager->domains();
  ASSERT_EQ(domains.size(), 1u);
  EXPECT_EQ(domains[0].mountPoint.filename(), "Team");
  EXPECT_TRUE(FileProviderManager::processAlive(domains[0].pid));
  manager->remove(domainB);
  EXPECT_FALSE(FileProviderManager::processAlive(domains[0].pid));
}

TEST_F(RealMount, KeysFromTheKeychainBundleAreTakenOnceAtStart) {
  ob::testing::DeviceKeyLock deviceKey;
  platform::LibsecretSecretStore probe;
  ASSERT_TRUE(probe.isAvailable()) << "no Secret Service: run under scripts/with-secret-service.sh";
  security::VaultKeyBundle bundle;
  bundle.vaultKey = key32(0x81);
  bundle.encapSeed = seed64();
  bundle.slotEncrypted = Bytes(48, 0x33);
  bundle.lockAtDate = std::chrono::system_clock::now() + std::chrono::hours(1);
  std::filesystem::create_directories(slotOf(domainA));
  writeRows(domainA, {manifestRow("k", std::nullopt, "from-bundle.txt")}, key32(0x81));
  security::FPKeychainCache::save(bundle, domainA);

  auto d = add(domainA, "Docs");
  EXPECT_TRUE(eventually([&] { return list(d.mountPoint).names == std::set<std::string>{"from-bundle.txt"}; }));
  EXPECT_FALSE(security::FPKeychainCache::load(domainA));  // consumed by the daemon
  manager->remove(domainA);
  security::FPKeychainCache::deleteAll();
}

namespace {
/// Runs the daemon in the foreground and returns its exit status (it must end by itself).
int runDaemon(const std::string& domain, const std::filesystem::path& mountPoint) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(OB_FILEPROVIDER_PROGRAM, OB_FILEPROVIDER_PROGRAM, "--domain", domain.c_str(), "--mountpoint",
            mountPoint.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST_F(RealMount, OneDaemonPerSlotAndNoMountForAnUnreadableDomain) {
  auto d = add(domainA, "Docs");
  const auto spare = base / "spare";
  std::filesystem::create_directories(spare);
  EXPECT_EQ(runDaemon(domainA, spare), 3);  // the slot is served already
  EXPECT_EQ(runDaemon("com.dulmar.lum.ombrix.domain", spare), 2);
  EXPECT_EQ(runDaemon("com.dulmar.lum.ombrix.drivesharing." + user + ".w1", spare), 2);
  EXPECT_FALSE(FileProviderManager::isMountPoint(spare));
  EXPECT_FALSE(std::filesystem::exists("/tmp/unknown"));
  manager->remove(domainA);
}

TEST_F(RealMount, RemoveFallsBackToSigtermWhichUnmounts) {
  ::setenv("FP_BRIDGE_ALLOWED_PEERS", "/nonexistent/ombrix", 1);  // the bridge refuses this test
  auto d = add(domainA, "Docs");
  EXPECT_THROW(platform::FPBridgeClient::forDomain(domainA).ping(), std::system_error);
  manager->remove(domainA);
  EXPECT_FALSE(FileProviderManager::processAlive(d.pid));
  EXPECT_FALSE(FileProviderManager::isMountPoint(d.mountPoint));
  EXPECT_FALSE(std::filesystem::exists(d.mountPoint));
}

TEST_F(RealMount, FilesReadBackVerifiedAndDamageServesNothing) {
  auto d = add(domainA, "Docs");
  auto client = platform::FPBridgeClient::forDomain(domainA);
  ASSERT_TRUE(client.setKeys(key32(0x61), seed64(), slotRecord()).ok);
  Bytes big(2 * 64 * 1024 + 1);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  storeSealedFile(domainA, "big", "big file ä.bin", big, key32(0x61));
  storeSealedFile(domainA, "one", "one", Bytes{0x42}, key32(0x61));
  auto empty = manifestRow("empty", std::nullopt, "empty");
  empty.originalSize = 0;
  writeRows(domainA, {empty}, key32(0x61));

  auto slurp = [](const std::filesystem::path& p, int& error) {
    Bytes out;
    error = 0;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      return out;
    }
    std::uint8_t buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        error = errno;
        break;
      }
      if (n == 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
  };
  // Rows written behind the daemon's back show after a fresh listing (a lookup trusts a
  // listing younger than a second).
  EXPECT_EQ(list(d.mountPoint).names, (std::set<std::string>{"big file ä.bin", "one", "empty"}));
  int error = 0;
  EXPECT_EQ(slurp(d.mountPoint / "one", error), Bytes{0x42}) << "errno " << error;
  EXPECT_EQ(slurp(d.mountPoint / "big file ä.bin", error), big);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(slurp(d.mountPoint / "empty", error).empty());
  EXPECT_EQ(error, 0);
  // Writing is refused for now; nothing is created.
  EXPECT_EQ(::open((d.mountPoint / "one").c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, EROFS);

  // A flipped byte in the first chunk: the very first read fails and serves nothing.
  const auto first = slotOf(domainA) / "Data" / (chunkName("big", 0) + ".enc");
  {
    std::fstream f(first, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(100);
    char c = 0;
    f.read(&c, 1);
    c ^= 0x10;
    f.seekp(100);
    f.write(&c, 1);
  }
  const int fd = ::open((d.mountPoint / "big file ä.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char buf[4096];
  EXPECT_EQ(::read(fd, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EIO);
  ::close(fd);
}
