// Writing and reading through a real mount next to the plain disk of the slot's file system,
// in one run: 1 GiB in 1 MiB writes then close (the mount's close returns once the file is
// stored), and reading it back; the plain figures write, fsync and close, and read the same
// warm file. Also files per second for 1,000 files of 4 KiB through the mount.
//
// Needs root with /dev/fuse and fusermount3; elsewhere it says so and runs nothing. Works in a
// temporary OMBRIX_HOME of its own, removed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "OBCore/Utilities/Base64.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/Support/SecurityEnvironment.h"
#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OBVault/KeyDatabase/KeyOmbrixDatabaseService.h"
#include "OmbrixFileProvider/Core/DEKResolution.h"
#include "OmbrixFileProvider/Core/DomainIdentity.h"
#include "OmbrixFileProvider/Core/FileProviderItem.h"
#include "Platform/FileProvider/FPBridgeClient.h"
#include "crypto/DEK/DEKManager.h"
#include "Platform/FileProvider/FileProviderManager.h"

namespace {

using ob::platform::FileProviderManager;

constexpr std::size_t kBlock = 1024 * 1024;
constexpr std::size_t kBigFile = 1024 * kBlock;
constexpr int kSmallFiles = 1000;
constexpr std::size_t kSmallFile = 4096;

struct Setup {
  std::filesystem::path home, mount, plainDir;
  std::unique_ptr<FileProviderManager> manager;
  std::string domain;
  std::vector<char> block = std::vector<char>(kBlock);

  bool start() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      std::cerr << "skipped: no usable /dev/fuse\n";
      return false;
    }
    char tmpl[] = "/tmp/ombrix-mount-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return false;
    home = tmpl;
    ::setenv("OMBRIX_HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
    ::setenv("APP_GROUP_ID", "group.com.ombrix", 1);
    ::setenv("FP_BRIDGE_ALLOWED_PEERS", std::filesystem::read_symlink("/proc/self/exe").c_str(), 1);
    FileProviderManager::Options o;
    o.registryFile = home / "fileprovider" / "domains.json";
    o.mountRoot = home / "Ombrix";
    o.daemonProgram = OB_FILEPROVIDER_PROGRAM;
    manager = std::make_unique<FileProviderManager>(o);
    domain = "com.dulmar.lum.ombrix.vault.bench.w1.Docs.0123456789abcdef.slotA.vid1";
    const ob::SecureBytes seed(64, 0x22), slotRecord(48, 0x33);
    if (!prepareVaultKeys(seed, slotRecord)) {
      std::cerr << "cannot store the vault's keys (is a Secret Service running?)\n";
      return false;
    }
    mount = manager->add(domain, "Docs").mountPoint;
    auto applied = ob::platform::FPBridgeClient::forDomain(domain).setKeys(ob::SecureBytes(32, 0x61), seed, slotRecord);
    if (!applied.ok) {
      std::cerr << "keys not applied: " << applied.message << "\n";
      return false;
    }
    plainDir = home / "plain";  // the same file system as the slot
    std::filesystem::create_directories(plainDir);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 4093);
    return true;
  }
  // The user's seed (keychain) and the vault's key database with the root key sealed to the
  // key pair of `seed`, as the application leaves them.
  bool prepareVaultKeys(const ob::SecureBytes& seed, const ob::SecureBytes& slotRecord) {
    using namespace ob;
    security::SecurityEnvironment::setBundleIdentifierProvider(
        [] { return std::string(fileprovider::extensionBundleIdentifier); });
    struct Reset {
      ~Reset() { security::SecurityEnvironment::setBundleIdentifierProvider(nullptr); }
    } reset;
    if (!security::OBSecurity::shared().updateUserSeed("bench", Bytes(64, 0x5e))) return false;
    const auto slot = fileprovider::DomainIdentity::parse(domain).slotDirectory(fileprovider::SlotDirectoryResolver::live());
    std::filesystem::create_directories(slot);
    auto keys = vault::KeyOmbrixDatabaseService::openForSlot(slot, "bench");
    if (!keys) return false;
    const auto root = DEKManager::shared().generateAndEncapsulateDEK(
        seed, std::nullopt, [](const std::string& text) { return fileprovider::keyVersionHash(text); });
    const auto now = KeySlotConfig::storedTimestamp();
    keys->saveSlotConfigWithDummies(KeySlotConfig("root", now, now, base64Encode(slotRecord), "", "ML-KEM-768",
                                                  root.encapDekByVault, root.encapCipherTextByVault));
    keys->closeDatabase();
    return true;
  }
  ~Setup() {
    if (manager) {
      for (const auto& d : manager->domains()) {
        try {
          manager->remove(d.identifier);
        } catch (...) {
          if (FileProviderManager::processAlive(d.pid)) ::kill(d.pid, SIGKILL);
          FileProviderManager::lazyUnmount(d.mountPoint);
        }
      }
    }
    std::error_code ec;
    if (!home.empty()) std::filesystem::remove_all(home, ec);
  }
};

Setup* setup = nullptr;

void writeBig(benchmark::State& state, const std::filesystem::path& path, bool fsyncFirst) {
  for (auto _ : state) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      state.SkipWithError("open failed");
      return;
    }
    for (std::size_t done = 0; done < kBigFile; done += kBlock)
      if (::write(fd, setup->block.data(), kBlock) != static_cast<ssize_t>(kBlock)) state.SkipWithError("write failed");
    if (fsyncFirst) ::fsync(fd);
    if (::close(fd) != 0) state.SkipWithError("close failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
}

void readBig(benchmark::State& state, const std::filesystem::path& path) {
  std::vector<char> buf(kBlock);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("open failed");
      return;
    }
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(n);
    ::close(fd);
    if (total != kBigFile) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
}

void BM_MountWrite1GiB(benchmark::State& state) { writeBig(state, setup->mount / "big.bin", false); }
void BM_PlainWrite1GiB(benchmark::State& state) { writeBig(state, setup->plainDir / "big.bin", true); }
void BM_MountRead1GiB(benchmark::State& state) { readBig(state, setup->mount / "big.bin"); }
void BM_PlainRead1GiB(benchmark::State& state) { readBig(state, setup->plainDir / "big.bin"); }

void BM_MountSmallFiles(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    const auto dir = setup->mount / ("small-" + std::to_string(round++));
    if (::mkdir(dir.c_str(), 0700) != 0) {
      state.SkipWithError("mkdir failed");
      return;
    }
    for (int i = 0; i < kSmallFiles; ++i) {
      const int fd = ::open((dir / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, setup->block.data(), kSmallFile) != static_cast<ssize_t>(kSmallFile) ||
          ::close(fd) != 0) {
        state.SkipWithError("small file failed");
        return;
      }
    }
  }
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSmallFiles), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_MountWrite1GiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MountRead1GiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWrite1GiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRead1GiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MountSmallFiles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  Setup s;
  if (!s.start()) return 0;
  setup = &s;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
