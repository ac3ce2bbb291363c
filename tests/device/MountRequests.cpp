#include "tests/device/MountRequests.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "OBCore/Utilities/Base64.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/Support/SecurityEnvironment.h"
#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OBVault/KeyDatabase/KeyOmbrixDatabaseService.h"
#include "OmbrixFileProvider/Core/DomainIdentity.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/FileProvider/FPBridgeClient.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/Files/FileUtilities.h"

extern char** environ;

namespace ob::testing::device {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kAppGroup = "group.com.ombrix";
constexpr const char* kDaemonBundleIdentifier = "com.ombrix.desktop.fileprovider";

// The slot folder as the daemon finds it from its domain: the device keeps its slot
// elsewhere, so the daemon's place is a link to it.
fs::path linkSlotFolder(const SyncDevice::MountKeys& keys) {
  const auto identity = fileprovider::DomainIdentity::parse(keys.domainIdentifier);
  const auto resolved = identity.slotDirectory(fileprovider::SlotDirectoryResolver::live());
  if (resolved == keys.slotDirectory) return resolved;
  platform::ensureDirectory(resolved.parent_path(), 0700);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(resolved, ec))) fs::create_directory_symlink(keys.slotDirectory, resolved);
  return resolved;
}

// The vault's key database beside the slot, as the application leaves it: the daemon takes
// the root key of new items from it. Needs the user's seed on this device.
// The database is keyed by the user's seed as the daemon's keychain identity holds it, so it
// is made under that identity.
bool storeRootKey(const fs::path& slot, const SyncDevice::MountKeys& keys) {
  const auto device = security::SecurityEnvironment::bundleIdentifier();
  security::SecurityEnvironment::setBundleIdentifierProvider([] { return std::string(kDaemonBundleIdentifier); });
  bool stored = false;
  try {
    if (security::OBSecurity::shared().generateUserSeedAndStore(keys.userId)) {
      auto service = vault::KeyOmbrixDatabaseService::openForSlot(slot, keys.userId);
      service->repository()->createOrReplace(*keys.rootKey);
      service->closeDatabase();
      stored = true;
    }
  } catch (const std::exception&) {
  }
  security::SecurityEnvironment::setBundleIdentifierProvider([device] { return device; });
  return stored;
}

json mount(SyncDevice& device, const json& request) {
  const auto keys = device.mountKeys();
  const auto slot = linkSlotFolder(keys);
  json result{{"key_database", storeRootKey(slot, keys)}, {"domain", keys.domainIdentifier}};
  auto options = platform::FileProviderManager::defaultOptions();
  options.mountRoot = request.at("mount_root").get<std::string>();
  platform::FileProviderManager manager(options);
  // The daemon inherits standard output and error: give it a log of its own, so the device
  // program's pipe to this request ends when the request does.
  const int log = ::open((device.home() / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int savedOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3), savedErr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  std::fflush(nullptr);
  ::dup2(log, STDOUT_FILENO);
  ::dup2(log, STDERR_FILENO);
  std::optional<platform::FileProviderDomain> added;
  std::string addError;
  try {
    added = manager.add(keys.domainIdentifier, keys.vaultName);
  } catch (const std::exception& e) {
    addError = e.what();
  }
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  for (int fd : {log, savedOut, savedErr}) ::close(fd);
  if (!added) throw std::runtime_error(addError);
  const auto domain = *added;
  const auto slotRecord = base64DecodeSecure(keys.rootKey->slot);
  if (!slotRecord) throw std::runtime_error("the root-key record has no slot");
  const auto applied =
      platform::FPBridgeClient::forDomain(keys.domainIdentifier).setKeys(keys.databaseKey, keys.vaultSeed, *slotRecord);
  if (!applied.ok) throw std::runtime_error("the daemon refused the keys: " + applied.message);
  result["pid"] = domain.pid;
  result["mount_point"] = domain.mountPoint.string();
  return result;
}

json host(SyncDevice& device) {
  char self[4096];
  const auto n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw std::runtime_error("cannot find this program");
  const auto program = fs::path(std::string(self, static_cast<std::size_t>(n))).parent_path() / "ombrix-engine-host";
  const auto ready = device.home() / "engine-host.ready";
  fs::remove(ready);
  const std::string log = (device.home() / "engine-host.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);  // outlives the request
  std::string programText = program.string(), homeText = device.home().string();
  char* argv[] = {programText.data(), homeText.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, programText.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("cannot start the engine host");
  for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!fs::exists(ready)) throw std::runtime_error("the engine host did not start");
  return json{{"pid", pid}, {"notifications", deviceNotificationsFolder().string()}};
}

}  // namespace

fs::path deviceNotificationsFolder() {
  auto container = platform::groupContainerPath(kAppGroup);
  if (!container) throw std::runtime_error("no group container");
  return *container / "notifications";
}

std::optional<json> runMountRequest(SyncDevice& device, const json& request) {
  const std::string cmd = request.value("cmd", "");
  if (cmd == "mount") return mount(device, request);
  if (cmd == "host") return host(device);
  return std::nullopt;
}

}  // namespace ob::testing::device
