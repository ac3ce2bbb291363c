// Real mounts: the daemon started by the domain manager, keys handed over through the key
// bridge, rows written by the test shown through the kernel. Skipped (with the reason) where
// the machine has no /dev/fuse or fusermount3. Every daemon is stopped by its own pid and
// every mount lazily unmounted on teardown.
#include "OmbrixFileProvider/tests/FileProviderTestSupport.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <set>
#include <thread>

#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/FileProvider/FPBridgeClient.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/Secrets/LibsecretSecretStore.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <fstream>
#include <functional>

#include "OBCore/Utilities/Base64.h"
#include "OBStorage/Chunks/ChunkAEAD.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "tests/support/DeviceKeyLock.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/Support/SecurityEnvironment.h"
#include "OBVault/KeyDatabase/KeyOmbrixDatabaseService.h"
#include "crypto/DEK/DEKManager.h"
#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OmbrixFileProvider/Core/CrashCheckpoint.h"

#include "tests/support/FuseTestSupport.h"

using namespace ob;
using namespace ob::fileprovider;
using namespace ob::fileprovider::testing;
using ob::platform::FileProviderManager;

namespace {

using ob::test::eventually;
using ob::test::fuseUnavailable;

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
  // A stored file opened for writing and closed unchanged keeps its content.
  const int untouched = ::open((d.mountPoint / "one").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(untouched, 0) << "errno " << errno;
  EXPECT_EQ(::close(untouched), 0);
  EXPECT_EQ(slurp(d.mountPoint / "one", error), Bytes{0x42}) << "errno " << error;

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

// MARK: Writing through the mount

namespace {

constexpr std::size_t kSmallChunk = 64 * 1024;

Bytes patterned(std::size_t n, std::uint8_t salt) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + i / 509 + salt) & 0xff);
  return b;
}

void writeFile(const std::filesystem::path& p, const Bytes& b) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

/// Runs a program (no shell) and answers its exit status; its stderr goes to `errors` when given.
int runProgram(const std::vector<std::string>& argv, const std::filesystem::path& errors = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!errors.empty()) {
      const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) ::dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The slot's rows of a name (any status), read with the slot key.
std::vector<FileManifest> manifestsNamed(const std::string& domain, const std::string& name, const SecureBytes& key) {
  auto repo = LiveSQLCipherRepository::open((slotOf(domain) / slotDataFileName).string(), key);
  return repo->getAllWithWhere<FileManifest>("file_name = ?", {name});
}
std::size_t chunkRows(const std::string& domain, const std::string& manifestId, const SecureBytes& key) {
  auto repo = LiveSQLCipherRepository::open((slotOf(domain) / slotDataFileName).string(), key);
  repo->ensureTableExists<ChunkMetadata>();
  return repo->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {manifestId}).size();
}
/// The stored, listed row of a name: active with its chunk rows written by the queue.
bool settled(const std::string& domain, const std::string& name, const SecureBytes& key) {
  for (const auto& m : manifestsNamed(domain, name, key))
    if (m.status == FileStatus::active && m.pullStatus != FileManifestPullStatus::waiting) return true;
  return false;
}

std::vector<std::filesystem::path> filesUnder(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != decltype(it)(); it.increment(ec))
    if (it->is_regular_file()) out.push_back(it->path());
  return out;
}

struct WritableMount : RealMount {
  void SetUp() override {
    ::setenv("FP_CHUNK_SIZE", std::to_string(kSmallChunk).c_str(), 1);
    RealMount::SetUp();
  }
  void TearDown() override {
    RealMount::TearDown();
    ::unsetenv("FP_CHUNK_SIZE");
  }
  // A personal vault's root key lives in the vault's key database (opened with the user's key
  // from the keychain), sealed to the key pair of the encapsulation seed.
  std::unique_ptr<ob::testing::DeviceKeyLock> deviceKey;
  void prepareVaultKeys() {
    deviceKey = std::make_unique<ob::testing::DeviceKeyLock>();
    platform::LibsecretSecretStore probe;
    ASSERT_TRUE(probe.isAvailable()) << "no Secret Service: run under scripts/with-secret-service.sh";
    // The items the extension reads: its bundle identifier names the user's seed.
    security::SecurityEnvironment::setBundleIdentifierProvider([] { return std::string(extensionBundleIdentifier); });
    struct Reset {
      ~Reset() { security::SecurityEnvironment::setBundleIdentifierProvider(nullptr); }
    } reset;
    ASSERT_TRUE(security::OBSecurity::shared().updateUserSeed(user, Bytes(64, 0x5e)));
    const auto slot = slotOf(domainA);
    std::filesystem::create_directories(slot);
    auto keys = vault::KeyOmbrixDatabaseService::openForSlot(slot, user);
    ASSERT_TRUE(keys);
    const auto root = DEKManager::shared().generateAndEncapsulateDEK(
        seed64(), std::nullopt, [](const std::string& text) { return keyVersionHash(text); });
    const auto now = KeySlotConfig::storedTimestamp();
    keys->saveSlotConfigWithDummies(KeySlotConfig("root", now, now, base64Encode(slotRecord()), "", "ML-KEM-768",
                                                  root.encapDekByVault, root.encapCipherTextByVault));
    keys->closeDatabase();
  }
  platform::FileProviderDomain unlocked(const SecureBytes& key) {
    if (!deviceKey) prepareVaultKeys();
    auto d = add(domainA, "Docs");
    auto applied = platform::FPBridgeClient::forDomain(domainA).setKeys(key, seed64(), slotRecord());
    EXPECT_TRUE(applied.ok) << applied.message;
    return d;
  }
  void setReadOnly(bool on) {
    auto defaults = platform::UserDefaults::suite("group.com.ombrix");
    ASSERT_TRUE(defaults);
    defaults->set("vault.readOnly." + user + ".w1.vid1", on);
  }
};

}  // namespace

TEST_F(WritableMount, CopiedTreeComparesEqualBeforeAndAfterItsRowsAreStored) {
  const auto key = key32(0x91);
  auto d = unlocked(key);
  const auto src = base / "src";
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"empty", {}},
      {"one byte", patterned(1, 1)},
      {"big \xC3\xA4.bin", patterned(2 * kSmallChunk + 1, 2)},
      {"nested/deeper/with spaces.txt", patterned(3000, 3)},
      {"nested/\xC3\xBCn\xC3\xAF c\xC3\xB6" "d\xC3\xA9/exact.dat", patterned(kSmallChunk, 4)},
  };
  for (const auto& [rel, bytes] : files) writeFile(src / rel, bytes);
  std::filesystem::create_directories(src / "nested" / "empty folder");

  ASSERT_EQ(runProgram({"cp", "-r", src.string(), (d.mountPoint / "tree").string()}), 0);
  auto compareAll = [&] {
    for (const auto& [rel, bytes] : files) {
      SCOPED_TRACE(rel);
      const auto shown = d.mountPoint / "tree" / rel;
      EXPECT_EQ(runProgram({"cmp", (src / rel).string(), shown.string()}), 0);
      struct stat st {};
      ASSERT_EQ(::stat(shown.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, static_cast<off_t>(bytes.size()));  // the plain size
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  };
  compareAll();  // straight after close(2): rows may still wait in the queue
  EXPECT_EQ(list(d.mountPoint / "tree" / "nested").names,
            (std::set<std::string>{"deeper", "\xC3\xBCn\xC3\xAF c\xC3\xB6" "d\xC3\xA9", "empty folder"}));
  for (const auto& [rel, bytes] : files) {
    const std::string name = std::filesystem::path(rel).filename().string();
    EXPECT_TRUE(eventually([&] { return settled(domainA, name, key); })) << rel;
    if (bytes.empty()) continue;
    const auto rows = manifestsNamed(domainA, name, key);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].originalSize, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(chunkRows(domainA, rows[0].id, key), (bytes.size() + kSmallChunk - 1) / kSmallChunk);
  }
  compareAll();  // now from the database alone
  EXPECT_TRUE(std::filesystem::is_empty(slotOf(domainA) / "Staging"));

  // rm of a file and of a folder tree: gone, and marked deleted for upload.
  EXPECT_EQ(runProgram({"rm", (d.mountPoint / "tree" / "one byte").string()}), 0);
  struct stat st {};
  EXPECT_NE(::stat((d.mountPoint / "tree" / "one byte").c_str(), &st), 0);
  EXPECT_EQ(errno, ENOENT);
  for (const auto& m : manifestsNamed(domainA, "one byte", key)) EXPECT_EQ(m.status, FileStatus::deleted);
  EXPECT_EQ(runProgram({"rm", "-r", (d.mountPoint / "tree" / "nested").string()}), 0);
  EXPECT_EQ(list(d.mountPoint / "tree").names, (std::set<std::string>{"empty", "big \xC3\xA4.bin"}));
  // rmdir never takes a folder's content with it.
  ASSERT_EQ(::mkdir((d.mountPoint / "tree" / "full").c_str(), 0700), 0);
  writeFile(d.mountPoint / "tree" / "full" / "f", patterned(10, 5));
  EXPECT_EQ(::rmdir((d.mountPoint / "tree" / "full").c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_TRUE(std::filesystem::exists(d.mountPoint / "tree" / "full" / "f"));
  manager->remove(domainA);
}

TEST_F(WritableMount, DatesModesOwnersLinksAndTrashFoldersAnswerAsAVaultDoes) {
  const auto key = key32(0x92);
  auto d = unlocked(key);
  const auto file = d.mountPoint / "dated.txt";
  writeFile(file, patterned(100, 6));
  EXPECT_TRUE(eventually([&] { return settled(domainA, "dated.txt", key); }));
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // touch succeeds; the dates shown stay the stored ones.
  EXPECT_EQ(runProgram({"touch", "-d", "2001-02-03 04:05:06", file.string()}), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_NE(after.st_mtim.tv_sec, 981173106);

  EXPECT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(::chown(file.c_str(), ::getuid(), ::getgid()), 0);
  EXPECT_EQ(::chown(file.c_str(), 4242, static_cast<gid_t>(-1)), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(::link(file.c_str(), (d.mountPoint / "hard").c_str()), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(::symlink("dated.txt", (d.mountPoint / "soft").c_str()), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(::mkfifo((d.mountPoint / "fifo").c_str(), 0600), -1);
  EXPECT_EQ(errno, EPERM);
  for (const char* trash : {".Trash", ".Trash-0", ".Trash-1000"}) {
    EXPECT_EQ(::mkdir((d.mountPoint / trash).c_str(), 0700), -1) << trash;
    EXPECT_EQ(errno, EPERM) << trash;
  }
  EXPECT_EQ(list(d.mountPoint).names, (std::set<std::string>{"dated.txt"}));
  manager->remove(domainA);
}

TEST_F(WritableMount, AReadOnlyVaultRefusesEveryChangeAndCreatesNothing) {
  const auto key = key32(0x93);
  auto d = unlocked(key);
  writeFile(d.mountPoint / "kept.txt", patterned(10, 7));
  const auto src = base / "src";
  writeFile(src / "a.txt", patterned(10, 8));
  writeFile(src / "sub" / "b.txt", patterned(10, 9));
  setReadOnly(true);

  EXPECT_NE(runProgram({"cp", "-r", src.string(), (d.mountPoint / "copy").string()}, base / "cp.err"), 0);
  EXPECT_NE(fileText(base / "cp.err").find("Read-only file system"), std::string::npos) << fileText(base / "cp.err");
  EXPECT_EQ(::open((d.mountPoint / "new.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(::mkdir((d.mountPoint / "folder").c_str(), 0700), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(::unlink((d.mountPoint / "kept.txt").c_str()), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(::open((d.mountPoint / "kept.txt").c_str(), O_WRONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(list(d.mountPoint).names, (std::set<std::string>{"kept.txt"}));
  EXPECT_TRUE(manifestsNamed(domainA, "a.txt", key).empty());
  EXPECT_TRUE(manifestsNamed(domainA, "copy", key).empty());
  setReadOnly(false);
  manager->remove(domainA);
}

// MARK: Renames, rewrites and deletion through the mount

namespace {

/// The whole content read through the mount; a failure is reported with its errno.
Bytes readBytes(const std::filesystem::path& p) {
  Bytes out;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "open " << p << ": errno " << errno;
    return out;
  }
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) ADD_FAILURE() << "read " << p << ": errno " << errno;
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

/// The one active (or pending) row of a name, or nothing.
std::optional<FileManifest> liveRow(const std::string& domain, const std::string& name, const SecureBytes& key) {
  std::optional<FileManifest> out;
  for (const auto& m : manifestsNamed(domain, name, key))
    if (m.status != FileStatus::deleted) {
      EXPECT_FALSE(out) << "two live rows named " << name;
      out = m;
    }
  return out;
}

void writeThrough(const std::filesystem::path& p, const Bytes& b) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << p << " errno " << errno;
  ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  ASSERT_EQ(::close(fd), 0) << p << " errno " << errno;
}

int renameat2(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags) {
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
}

}  // namespace

TEST_F(WritableMount, RenamesAndMovesReplaceAsPosixAsks) {
  const auto key = key32(0xa1);
  auto d = unlocked(key);
  const auto m = d.mountPoint;
  ASSERT_EQ(::mkdir((m / "a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((m / "b").c_str(), 0700), 0);
  const Bytes x = patterned(kSmallChunk + 10, 20), y = patterned(500, 21);
  writeThrough(m / "a" / "x", x);
  writeThrough(m / "b" / "y", y);
  const auto xRow = liveRow(domainA, "x", key), yRow = liveRow(domainA, "y", key);
  ASSERT_TRUE(xRow && yRow);

  // mv a/x b/y: name and parent in one update, the old y deleted with its chunks.
  ASSERT_EQ(runProgram({"mv", (m / "a" / "x").string(), (m / "b" / "y").string()}), 0);
  EXPECT_EQ(readBytes(m / "b" / "y"), x);
  EXPECT_EQ(list(m / "a").names, std::set<std::string>{});
  EXPECT_EQ(list(m / "b").names, std::set<std::string>{"y"});
  const auto moved = liveRow(domainA, "y", key);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->id, xRow->id);
  EXPECT_EQ(moved->parentId, liveRow(domainA, "b", key)->id);
  EXPECT_FALSE(moved->isSync);
  for (const auto& row : manifestsNamed(domainA, "y", key))
    if (row.id == yRow->id) EXPECT_EQ(row.status, FileStatus::deleted);
  EXPECT_EQ(chunkRows(domainA, yRow->id, key), 0u);
  for (const auto& f : filesUnder(slotOf(domainA) / "Data"))
    EXPECT_FALSE(f.filename().string().starts_with(yRow->id)) << f;

  // An editor's save: the new text goes to a temporary file, renamed over the original,
  // once after its close and once while it is still open (stored first, then renamed).
  const Bytes v1 = patterned(3000, 22), v2 = patterned(2 * kSmallChunk + 3, 23), v3 = patterned(10, 24);
  writeThrough(m / "doc.txt", v1);
  writeThrough(m / ".doc.txt.swp", v2);
  ASSERT_EQ(::rename((m / ".doc.txt.swp").c_str(), (m / "doc.txt").c_str()), 0) << errno;
  EXPECT_EQ(readBytes(m / "doc.txt"), v2);
  const int open = ::open((m / "doc.tmp").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(open, 0);
  ASSERT_EQ(::write(open, v3.data(), v3.size()), static_cast<ssize_t>(v3.size()));
  ASSERT_EQ(::rename((m / "doc.tmp").c_str(), (m / "doc.txt").c_str()), 0) << errno;
  EXPECT_EQ(::close(open), 0);
  EXPECT_EQ(readBytes(m / "doc.txt"), v3);
  EXPECT_EQ(list(m).names, (std::set<std::string>{"a", "b", "doc.txt"}));
  ASSERT_TRUE(liveRow(domainA, "doc.txt", key));
  EXPECT_FALSE(liveRow(domainA, "doc.tmp", key));
  // A pending file renamed without anything in the way is stored under its new name.
  const int fresh = ::open((m / "draft").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fresh, 0);
  ASSERT_EQ(::rename((m / "draft").c_str(), (m / "a" / "final").c_str()), 0);
  ASSERT_EQ(::write(fresh, v1.data(), v1.size()), static_cast<ssize_t>(v1.size()));
  EXPECT_EQ(::close(fresh), 0);
  EXPECT_EQ(readBytes(m / "a" / "final"), v1);
  EXPECT_TRUE(liveRow(domainA, "final", key));
  EXPECT_FALSE(liveRow(domainA, "draft", key));

  // Refusals, each leaving both sides as they were.
  ASSERT_EQ(::mkdir((m / "full").c_str(), 0700), 0);
  writeThrough(m / "full" / "inside", y);
  ASSERT_EQ(::mkdir((m / "empty").c_str(), 0700), 0);
  struct Case {
    const char *from, *to;
    unsigned flags;
    int error;
  } cases[] = {
      {"doc.txt", "b/y", RENAME_NOREPLACE, EEXIST},
      {"doc.txt", "b/y", RENAME_EXCHANGE, EINVAL},
      {"doc.txt", "full", 0, EISDIR},
      {"b", "doc.txt", 0, ENOTDIR},
      {"b", "full", 0, ENOTEMPTY},
      {"b", "b/inner", 0, EINVAL},
      {"missing", "b/z", 0, ENOENT},
      {"b", ".Trash-0", 0, EPERM},  // no trash folder inside the vault
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(renameat2(m / c.from, m / c.to, c.flags), -1);
    EXPECT_EQ(errno, c.error);
  }
  EXPECT_EQ(readBytes(m / "doc.txt"), v3);
  EXPECT_EQ(readBytes(m / "b" / "y"), x);
  EXPECT_EQ(list(m / "full").names, std::set<std::string>{"inside"});
  // mv -n leaves the target alone.
  runProgram({"mv", "-n", (m / "doc.txt").string(), (m / "b" / "y").string()});
  EXPECT_EQ(readBytes(m / "doc.txt"), v3);
  EXPECT_EQ(readBytes(m / "b" / "y"), x);

  // A stored file renamed while open for writing: its close stores the new content under the new name.
  const int w = ::open((m / "doc.txt").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(w, 0);
  ASSERT_EQ(::pwrite(w, "Z", 1, 0), 1);
  ASSERT_EQ(::rename((m / "doc.txt").c_str(), (m / "renamed.txt").c_str()), 0) << errno;
  EXPECT_EQ(::close(w), 0);
  Bytes v4 = v3;
  v4[0] = 'Z';
  EXPECT_EQ(readBytes(m / "renamed.txt"), v4);
  EXPECT_TRUE(liveRow(domainA, "renamed.txt", key));
  EXPECT_FALSE(liveRow(domainA, "doc.txt", key));
  ASSERT_EQ(::rename((m / "renamed.txt").c_str(), (m / "doc.txt").c_str()), 0) << errno;

  // mv of a folder tree: into another folder, then onto an empty folder (which it replaces).
  ASSERT_EQ(runProgram({"mv", (m / "b").string(), (m / "a").string()}), 0);
  EXPECT_EQ(readBytes(m / "a" / "b" / "y"), x);
  ASSERT_EQ(runProgram({"mv", "-T", (m / "a" / "b").string(), (m / "empty").string()}), 0);
  EXPECT_EQ(readBytes(m / "empty" / "y"), x);
  EXPECT_EQ(list(m).names, (std::set<std::string>{"a", "doc.txt", "empty", "full"}));
  const auto folderRow = liveRow(domainA, "empty", key);
  ASSERT_TRUE(folderRow);
  EXPECT_EQ(folderRow->id, liveRow(domainA, "y", key)->parentId);  // the moved folder took the name
  EXPECT_EQ(liveRow(domainA, "y", key)->path, folderRow->id + "/" + xRow->id);

  // rm -r takes a tree; rmdir refuses a folder with content, also content not listed yet
  // (a file whose download has not finished).
  EXPECT_EQ(::rmdir((m / "full").c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  ASSERT_EQ(::mkdir((m / "pulling").c_str(), 0700), 0);
  auto arriving = manifestRow("arriving", liveRow(domainA, "pulling", key)->id, "arriving.bin");
  arriving.pullStatus = FileManifestPullStatus::waiting;
  writeRows(domainA, {arriving}, key);
  EXPECT_EQ(list(m / "pulling").names, std::set<std::string>{});
  EXPECT_EQ(::rmdir((m / "pulling").c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(manifestsNamed(domainA, "arriving.bin", key).at(0).status, FileStatus::active);
  EXPECT_EQ(::unlink((m / "full").c_str()), -1);
  EXPECT_EQ(errno, EISDIR);
  ASSERT_EQ(runProgram({"rm", "-r", (m / "empty").string(), (m / "full").string()}), 0);
  EXPECT_EQ(list(m).names, (std::set<std::string>{"a", "doc.txt", "pulling"}));
  for (const char* name : {"empty", "full", "y", "inside"}) EXPECT_FALSE(liveRow(domainA, name, key)) << name;
  manager->remove(domainA);
}

TEST_F(WritableMount, StoredFilesAreRewrittenInPlaceAndTruncated) {
  const auto key = key32(0xa2);
  auto d = unlocked(key);
  const auto m = d.mountPoint;
  Bytes local = patterned(3 * kSmallChunk + 123, 30);
  writeThrough(m / "big.bin", local);
  ASSERT_TRUE(eventually([&] { return settled(domainA, "big.bin", key); }));

  // dd into the middle of the second and third chunks, the same on a local copy.
  writeFile(base / "patch", patterned(kSmallChunk, 31));
  writeFile(base / "local.bin", local);
  for (const auto& target : {base / "local.bin", m / "big.bin"})
    ASSERT_EQ(runProgram({"dd", "if=" + (base / "patch").string(), "of=" + target.string(), "bs=1000", "seek=100",
                          "conv=notrunc", "status=none"}),
              0);
  EXPECT_EQ(runProgram({"cmp", (base / "local.bin").string(), (m / "big.bin").string()}), 0);
  EXPECT_TRUE(eventually([&] { return settled(domainA, "big.bin", key); }));
  const auto row = liveRow(domainA, "big.bin", key);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->originalSize, static_cast<std::int64_t>(local.size()));
  EXPECT_NE(row->decorationState, FileDecorationState::encrypting);
  EXPECT_EQ(chunkRows(domainA, row->id, key), 4u);
  EXPECT_EQ(runProgram({"cmp", (base / "local.bin").string(), (m / "big.bin").string()}), 0);  // from the rows
  // fsync between writes stores each state in turn; the second save starts while the first
  // one's rows may still be queued.
  {
    const int fd = ::open((m / "big.bin").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "first", 5, 10), 5);
    EXPECT_EQ(::fsync(fd), 0);
    ASSERT_EQ(::pwrite(fd, "second", 6, 140000), 6);
    EXPECT_EQ(::fsync(fd), 0);
    ASSERT_EQ(::pwrite(fd, "third", 5, 70000), 5);
    EXPECT_EQ(::close(fd), 0);
    local = readBytes(base / "local.bin");
    std::copy_n("first", 5, local.begin() + 10);
    std::copy_n("second", 6, local.begin() + 140000);
    std::copy_n("third", 5, local.begin() + 70000);
    writeFile(base / "local.bin", local);
    EXPECT_EQ(readBytes(m / "big.bin"), local);
  }

  // truncate -s: shorter (no handle: stored at once), longer (zeros), and O_TRUNC.
  ASSERT_EQ(runProgram({"truncate", "-s", "70000", (m / "big.bin").string()}), 0);
  ASSERT_EQ(runProgram({"truncate", "-s", "70000", (base / "local.bin").string()}), 0);
  EXPECT_EQ(runProgram({"cmp", (base / "local.bin").string(), (m / "big.bin").string()}), 0);
  EXPECT_EQ(liveRow(domainA, "big.bin", key)->originalSize, 70000);
  ASSERT_EQ(runProgram({"truncate", "-s", "150000", (m / "big.bin").string()}), 0);
  ASSERT_EQ(runProgram({"truncate", "-s", "150000", (base / "local.bin").string()}), 0);
  EXPECT_EQ(runProgram({"cmp", (base / "local.bin").string(), (m / "big.bin").string()}), 0);
  // ftruncate on an open handle, committed by its close.
  const int fd = ::open((m / "big.bin").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 5), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 5);
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(readBytes(m / "big.bin"), Bytes(local.begin(), local.begin() + 5));
  writeThrough(m / "big.bin", patterned(9, 32));  // O_TRUNC: nothing of the old content stays
  EXPECT_EQ(readBytes(m / "big.bin"), patterned(9, 32));
  ASSERT_EQ(runProgram({"truncate", "-s", "0", (m / "big.bin").string()}), 0);
  EXPECT_TRUE(readBytes(m / "big.bin").empty());
  EXPECT_TRUE(eventually([&] { return settled(domainA, "big.bin", key); }));
  EXPECT_EQ(liveRow(domainA, "big.bin", key)->originalSize, 0);
  EXPECT_EQ(chunkRows(domainA, row->id, key), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(slotOf(domainA) / "Staging"));
  for (std::int64_t i = 0; i < 4; ++i)  // decoys beside it may stay: they belong to a file that exists
    EXPECT_FALSE(std::filesystem::exists(slotOf(domainA) / "Data" / (chunkName(row->id, i) + ".enc"))) << i;
  manager->remove(domainA);
}

TEST_F(WritableMount, AReadOnlyVaultRefusesRenamesDeletionsAndOverwrites) {
  const auto key = key32(0xa3);
  auto d = unlocked(key);
  const auto m = d.mountPoint;
  const Bytes kept = patterned(2000, 40);
  writeThrough(m / "kept.txt", kept);
  ASSERT_EQ(::mkdir((m / "dir").c_str(), 0700), 0);
  writeThrough(m / "dir" / "inner", kept);
  ASSERT_TRUE(eventually([&] { return settled(domainA, "kept.txt", key); }));
  setReadOnly(true);
  EXPECT_NE(runProgram({"mv", (m / "kept.txt").string(), (m / "moved.txt").string()}), 0);
  EXPECT_NE(runProgram({"rm", "-rf", (m / "dir").string()}), 0);
  writeFile(base / "other.txt", patterned(10, 41));
  EXPECT_NE(runProgram({"cp", (base / "other.txt").string(), (m / "kept.txt").string()}), 0);
  struct Case {
    const char* what;
    std::function<int()> call;
  } cases[] = {
      {"rename", [&] { return ::rename((m / "kept.txt").c_str(), (m / "dir" / "k").c_str()); }},
      {"rmdir", [&] { return ::rmdir((m / "dir").c_str()); }},
      {"unlink", [&] { return ::unlink((m / "dir" / "inner").c_str()); }},
      {"open for writing", [&] { return ::open((m / "kept.txt").c_str(), O_WRONLY | O_CLOEXEC); }},
      {"open with O_TRUNC", [&] { return ::open((m / "kept.txt").c_str(), O_RDONLY | O_TRUNC | O_CLOEXEC); }},
      {"truncate", [&] { return ::truncate((m / "kept.txt").c_str(), 1); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, EROFS) << c.what;
  }
  EXPECT_EQ(list(m).names, (std::set<std::string>{"kept.txt", "dir"}));
  EXPECT_EQ(list(m / "dir").names, std::set<std::string>{"inner"});
  EXPECT_EQ(readBytes(m / "kept.txt"), kept);
  const auto row = liveRow(domainA, "kept.txt", key);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->originalSize, static_cast<std::int64_t>(kept.size()));
  EXPECT_FALSE(liveRow(domainA, "moved.txt", key));
  setReadOnly(false);
  manager->remove(domainA);
}

// The daemon killed at each step of a content update: after a restart (whose key application
// sweeps) each file is wholly its old or wholly its new content, never left "encrypting".
TEST_F(WritableMount, AContentUpdateCutAtAnyStepLeavesTheOldOrTheNewContent) {
  const auto key = key32(0xa4);
  struct Step {
    const char* checkpoint;
    bool stored;  // the update's transaction was stored before the cut
  } steps[] = {{"content.partsWritten", false},
               {"content.markedEncrypting", false},
               {"content.stored", true},
               {"content.partsRenamed", true},
               {"content.rowsQueued", true}};
  auto oldOf = [](std::size_t i) { return patterned((i % 2 ? 3 : 1) * kSmallChunk + 11 * i, 50 + i); };
  auto newOf = [](std::size_t i) { return patterned((i % 2 ? 1 : 2) * kSmallChunk + 7 * i + 1, 60 + i); };
  auto name = [](std::size_t i) { return "f" + std::to_string(i); };
  auto d = unlocked(key);
  for (std::size_t i = 0; i < std::size(steps); ++i) writeThrough(d.mountPoint / name(i), oldOf(i));
  for (std::size_t i = 0; i < std::size(steps); ++i) ASSERT_TRUE(eventually([&] { return settled(domainA, name(i), key); }));

  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].checkpoint);
    ::kill(d.pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return !FileProviderManager::processAlive(d.pid); }));
    ::setenv(crashCheckpointVariable, steps[i].checkpoint, 1);
    d = unlocked(key);
    ::unsetenv(crashCheckpointVariable);
    const Bytes next = newOf(i);
    const int fd = ::open((d.mountPoint / name(i)).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;
    ASSERT_EQ(::write(fd, next.data(), next.size()), static_cast<ssize_t>(next.size()));
    EXPECT_NE(::close(fd), 0);  // the daemon died inside the commit
    EXPECT_TRUE(eventually([&] { return !FileProviderManager::processAlive(d.pid); }));
  }
  auto again = unlocked(key);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].checkpoint);
    const Bytes expected = steps[i].stored ? newOf(i) : oldOf(i);
    EXPECT_TRUE(eventually([&] { return settled(domainA, name(i), key); }));
    const auto row = liveRow(domainA, name(i), key);
    ASSERT_TRUE(row);
    EXPECT_NE(row->decorationState, FileDecorationState::encrypting);
    EXPECT_FALSE(row->isSync);
    EXPECT_EQ(row->originalSize, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(chunkRows(domainA, row->id, key), (expected.size() + kSmallChunk - 1) / kSmallChunk);
    // Listed again once its rows are stored (a listing read meanwhile is trusted for a second).
    struct stat st {};
    EXPECT_TRUE(eventually([&] { return ::stat((again.mountPoint / name(i)).c_str(), &st) == 0; }));
    EXPECT_EQ(readBytes(again.mountPoint / name(i)), expected);
  }
  for (const auto& f : filesUnder(slotOf(domainA))) {
    EXPECT_FALSE(f.filename().string().ends_with(".part")) << f;
    EXPECT_NE(f.parent_path().filename(), "Staging") << f;
  }
  manager->remove(domainA);
}

namespace {
/// Closes three files through the mount, then kills the daemon while a fourth is being
/// written (after the closed files' rows reached the database when `rowsWrittenFirst`), and
/// checks a restarted daemon: every closed file whole with all its chunk rows, nothing of the
/// interrupted one, no chunk part and no plaintext left behind.
void killMidWrite(WritableMount& t, bool rowsWrittenFirst) {
  const auto key = key32(0x94);
  const auto& domainA = t.domainA;
  const auto& base = t.base;
  auto& manager = t.manager;
  auto d = t.unlocked(key);
  const std::vector<std::pair<std::string, Bytes>> closed = {
      {"k1", patterned(1, 10)}, {"k2", patterned(2 * kSmallChunk + 1, 11)}, {"k3", patterned(100000, 12)}};
  for (const auto& [name, bytes] : closed) {
    const int fd = ::open((d.mountPoint / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::close(fd), 0) << name;  // stored once close returns
  }
  if (rowsWrittenFirst) {
    for (const auto& [name, bytes] : closed) ASSERT_TRUE(eventually([&] { return settled(domainA, name, key); }));
  }
  const int fd = ::open((d.mountPoint / "interrupted").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const Bytes half = patterned(kSmallChunk + 7, 13);
  ASSERT_EQ(::write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  ASSERT_EQ(::kill(d.pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !FileProviderManager::processAlive(d.pid); }));
  ::close(fd);

  auto again = t.unlocked(key);  // the dead mount is cleared; key application sweeps
  ASSERT_NE(again.pid, d.pid);
  for (const auto& [name, bytes] : closed) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(eventually([&] { return settled(domainA, name, key); }));
    const auto rows = manifestsNamed(domainA, name, key);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(chunkRows(domainA, rows[0].id, key), (bytes.size() + kSmallChunk - 1) / kSmallChunk);
    writeFile(base / "expected" / name, bytes);
    EXPECT_EQ(runProgram({"cmp", (base / "expected" / name).string(), (again.mountPoint / name).string()}), 0);
  }
  EXPECT_TRUE(manifestsNamed(domainA, "interrupted", key).empty());
  EXPECT_EQ(list(again.mountPoint).names, (std::set<std::string>{"k1", "k2", "k3"}));
  for (const auto& f : filesUnder(slotOf(domainA))) {
    EXPECT_FALSE(f.filename().string().ends_with(".part")) << f;
    EXPECT_NE(f.parent_path().filename(), "Staging") << f;
  }
  manager->remove(domainA);
}

}  // namespace

TEST_F(WritableMount, AKilledDaemonKeepsEveryClosedFileAndNothingOfTheOneBeingWritten) { killMidWrite(*this, true); }

// Files closed moments before the kill, whose chunk rows were still queued: the sweep at key
// application rebuilds their rows from the chunk files, once each, although the restarted
// daemon applies its keys twice (recovered by itself and handed over by the app).
TEST_F(WritableMount, ClosedFilesWithQueuedRowsAreCompletedAfterAKill) { killMidWrite(*this, false); }

TEST_F(WritableMount, AFullSlotFileSystemFailsCloseWithEnospcAndLeavesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const auto key = key32(0x95);
  const auto slot = slotOf(domainA);
  std::filesystem::create_directories(slot);
  if (::mount("tmpfs", slot.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::filesystem::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{slot};
  auto d = unlocked(key);
  writeFile(d.mountPoint / "fits.txt", patterned(1000, 14));

  // The plaintext fits; its sealed chunks do not fit beside it.
  const Bytes big = patterned(static_cast<std::size_t>(2.5 * 1024 * 1024), 15);
  const int fd = ::open((d.mountPoint / "too big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, big.data(), big.size()), static_cast<ssize_t>(big.size()));
  EXPECT_EQ(::close(fd), -1);
  EXPECT_EQ(errno, ENOSPC);

  EXPECT_TRUE(eventually([&] { return list(d.mountPoint).names == std::set<std::string>{"fits.txt"}; }));
  EXPECT_TRUE(manifestsNamed(domainA, "too big.bin", key).empty());
  EXPECT_TRUE(eventually([&] { return settled(domainA, "fits.txt", key); }));
  const auto fits = manifestsNamed(domainA, "fits.txt", key);
  ASSERT_EQ(fits.size(), 1u);
  for (const auto& f : filesUnder(slot / "Data"))
    EXPECT_TRUE(f.filename().string().starts_with(fits[0].id)) << f;  // only the file that fitted
  EXPECT_TRUE(std::filesystem::is_empty(slot / "Staging"));

  // Saving the same over a stored file: ENOSPC at close, and the old content stays whole.
  const int over = ::open((d.mountPoint / "fits.txt").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(over, 0);
  ASSERT_EQ(::write(over, big.data(), big.size()), static_cast<ssize_t>(big.size()));
  EXPECT_EQ(::close(over), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(eventually([&] { return settled(domainA, "fits.txt", key); }));
  writeFile(base / "fits.txt", patterned(1000, 14));
  EXPECT_EQ(runProgram({"cmp", (base / "fits.txt").string(), (d.mountPoint / "fits.txt").string()}), 0);
  for (const auto& f : filesUnder(slot / "Data")) EXPECT_FALSE(f.filename().string().ends_with(".part")) << f;
  manager->remove(domainA);
}
