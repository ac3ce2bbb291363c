#include "Platform/FileProvider/FileProviderManager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "Platform/Bundle/BundleInfo.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/FileProvider/FPBridgeClient.h"
#include "Platform/Files/FileUtilities.h"

namespace ob::platform {
namespace {

std::string appGroupId() {
  if (auto bundle = BundleInfo::main())
    if (auto id = bundle->string("APP_GROUP_ID")) return *id;
  return "group.com.ombrix";
}

std::string unescapeMount(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Waits for a condition of another process, checking it every 20 ms up to `limit`.
template <class F>
bool waitFor(std::chrono::milliseconds limit, F done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

FileProviderManager::Options FileProviderManager::defaultOptions() {
  Options o;
  auto container = groupContainerPath(appGroupId());
  if (!container) throw FileProviderManagerError(missingHomeMessage());
  o.registryFile = *container / "fileprovider" / "domains.json";
  if (const char* root = std::getenv("OMBRIX_MOUNT_ROOT"); root && *root) {
    o.mountRoot = root;
  } else if (auto configured = UserDefaults::standard()->stringForKey("FileProvider.mountRoot");
             configured && !configured->empty()) {
    o.mountRoot = *configured;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    o.mountRoot = std::filesystem::path(home) / "Ombrix";
  } else {
    throw FileProviderManagerError(missingHomeMessage());
  }
  if (const char* program = std::getenv("OMBRIX_FILEPROVIDER_PROGRAM"); program && *program)
    o.daemonProgram = program;
  else
    o.daemonProgram = programPath().parent_path() / "ombrix-fileprovider";
  return o;
}

FileProviderManager::FileProviderManager(Options options) : options_(std::move(options)) {}

std::string FileProviderManager::folderNameFor(const std::string& displayName) {
  if (displayName.empty() || displayName == "." || displayName == "..")
    throw FileProviderManagerError("\"" + displayName + "\" cannot be a folder name");
  std::string out;
  for (char c : displayName) {
    if (c == '/')
      out += "\xE2\x88\x95";
    else if (c == '\0')
      throw FileProviderManagerError("a folder name cannot hold NUL");
    else
      out += c;
  }
  return out;
}

bool FileProviderManager::isMountPoint(const std::filesystem::path& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  const std::string want = path.lexically_normal().string();
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, mountPoint;
    if (fields >> id >> parent >> dev >> root >> mountPoint)
      if (unescapeMount(mountPoint) == want) return true;
  }
  return false;
}

bool FileProviderManager::lazyUnmount(const std::filesystem::path& path) {
  if (!isMountPoint(path)) return true;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, STDERR_FILENO);
    ::execlp("fusermount3", "fusermount3", "-u", "-z", "--", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid > 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  if (isMountPoint(path)) ::umount2(path.c_str(), MNT_DETACH);
  return !isMountPoint(path);
}

bool FileProviderManager::processAlive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), {});
  auto close = content.rfind(')');
  return close == std::string::npos || close + 2 >= content.size() || content[close + 2] != 'Z';
}

std::vector<FileProviderDomain> FileProviderManager::load() const {
  std::vector<FileProviderDomain> out;
  auto text = readWholeFile(options_.registryFile);
  if (!text) return out;
  try {
    auto j = nlohmann::json::parse(*text);
    for (const auto& d : j.at("domains")) {
      FileProviderDomain domain;
      domain.identifier = d.at("identifier").get<std::string>();
      domain.displayName = d.at("displayName").get<std::string>();
      domain.mountPoint = d.at("mountPoint").get<std::string>();
      domain.pid = d.value("pid", 0);
      out.push_back(std::move(domain));
    }
  } catch (const std::exception&) {
    // An unreadable registry reads as empty and is replaced by the next change.
  }
  return out;
}

void FileProviderManager::save(const std::vector<FileProviderDomain>& domains) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : domains)
    list.push_back({{"identifier", d.identifier},
                    {"displayName", d.displayName},
                    {"mountPoint", d.mountPoint.string()},
                    {"pid", d.pid}});
  writeFileAtomically(options_.registryFile, nlohmann::json{{"domains", list}}.dump(2), 0600);
}

std::vector<FileProviderDomain> FileProviderManager::domains() const {
  ensureDirectory(options_.registryFile.parent_path(), 0700);
  FileLock lock(options_.registryFile.string() + ".lock");
  return load();
}

pid_t FileProviderManager::spawn(const std::string& identifier, const std::filesystem::path& mountPoint) const {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw FileProviderManagerError("cannot start the extension");
  const pid_t child = ::fork();
  if (child < 0) throw FileProviderManagerError("cannot start the extension");
  if (child == 0) {
    // The daemon outlives this process: a second fork detaches it, its pid goes up the pipe.
    ::setsid();
    const pid_t daemon = ::fork();
    if (daemon == 0) {
      ::close(fds[1]);
      const int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
      ::execl(options_.daemonProgram.c_str(), options_.daemonProgram.c_str(), "--domain", identifier.c_str(),
              "--mountpoint", mountPoint.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    [[maybe_unused]] auto w = ::write(fds[1], &daemon, sizeof daemon);
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t daemon = -1;
  const auto n = ::read(fds[0], &daemon, sizeof daemon);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (n != sizeof daemon || daemon <= 0) throw FileProviderManagerError("cannot start the extension");
  return daemon;
}

FileProviderDomain FileProviderManager::add(const std::string& identifier, const std::string& displayName) {
  const std::string folder = folderNameFor(displayName);
  ensureDirectory(options_.registryFile.parent_path(), 0700);
  FileLock lock(options_.registryFile.string() + ".lock", std::chrono::milliseconds(30000));
  auto list = load();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->identifier != identifier) continue;
    if (processAlive(it->pid) && isMountPoint(it->mountPoint)) return *it;
    // A dead daemon: clear what it left before mounting again.
    if (processAlive(it->pid)) ::kill(it->pid, SIGTERM);
    lazyUnmount(it->mountPoint);
    list.erase(it);
    break;
  }
  ensureDirectory(options_.mountRoot, 0700);
  std::set<std::filesystem::path> taken;
  for (const auto& d : list) taken.insert(d.mountPoint);
  std::filesystem::path mountPoint;
  for (int n = 1;; ++n) {
    auto candidate = options_.mountRoot / (n == 1 ? folder : folder + " (" + std::to_string(n) + ")");
    if (taken.count(candidate)) continue;
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) {
      if (errno == ENOTCONN || errno == ECONNABORTED) {  // a dead mount nobody owns any more
        lazyUnmount(candidate);
        if (::lstat(candidate.c_str(), &st) != 0 && errno != ENOENT) continue;
      } else if (errno != ENOENT) {
        continue;
      }
    }
    if (::lstat(candidate.c_str(), &st) == 0) {
      std::error_code ec;
      if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || isMountPoint(candidate) ||
          !std::filesystem::is_empty(candidate, ec))
        continue;
      ::chmod(candidate.c_str(), 0700);
    } else if (::mkdir(candidate.c_str(), 0700) != 0) {
      continue;
    }
    mountPoint = candidate;
    break;
  }
  const pid_t pid = spawn(identifier, mountPoint);
  const bool mounted = waitFor(options_.mountWait, [&] { return isMountPoint(mountPoint) || !processAlive(pid); }) &&
                       isMountPoint(mountPoint);
  if (!mounted) {
    if (processAlive(pid)) ::kill(pid, SIGTERM);
    lazyUnmount(mountPoint);
    std::error_code ec;
    std::filesystem::remove(mountPoint, ec);
    throw FileProviderManagerError("the vault folder could not be mounted at " + mountPoint.string());
  }
  FileProviderDomain domain{identifier, displayName, mountPoint, pid};
  list.push_back(domain);
  save(list);
  return domain;
}

void FileProviderManager::remove(const std::string& identifier) {
  ensureDirectory(options_.registryFile.parent_path(), 0700);
  FileLock lock(options_.registryFile.string() + ".lock", std::chrono::milliseconds(30000));
  auto list = load();
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.identifier == identifier; });
  if (it == list.end()) return;
  const auto domain = *it;
  if (domain.pid == ::getpid()) {
    // The domain's own daemon removes itself: it cannot wait for its own end, so the entry
    // goes first and the unmount then ends its serving loop.
    list.erase(it);
    save(list);
    lazyUnmount(domain.mountPoint);
    std::error_code ec;
    std::filesystem::remove(domain.mountPoint, ec);
    return;
  }
  bool asked = false;
  try {
    asked = FPBridgeClient::forDomain(identifier).unmount().ok;
  } catch (const std::exception&) {
  }
  if (!asked || !waitFor(options_.mountWait, [&] { return !processAlive(domain.pid); })) {
    if (processAlive(domain.pid)) ::kill(domain.pid, SIGTERM);
    waitFor(options_.mountWait, [&] { return !processAlive(domain.pid); });
  }
  lazyUnmount(domain.mountPoint);
  std::error_code ec;
  std::filesystem::remove(domain.mountPoint, ec);  // only an empty folder goes
  list.erase(it);
  save(list);
}

void FileProviderManager::signalEnumerator(const std::string& identifier, const std::vector<std::string>& containers) {
  auto result = FPBridgeClient::forDomain(identifier).signal(containers);
  if (!result.ok) throw FileProviderManagerError("the vault folder did not take the refresh: " + result.message);
}

}  // namespace ob::platform
