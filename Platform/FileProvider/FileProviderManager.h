#pragma once
// The application's side of the extension's domains: each registered domain is one
// `ombrix-fileprovider` daemon serving one vault slot as a folder of the user's mount root.
//
// Registry: "fileprovider/domains.json" in the group container (0600, replaced atomically,
// every change under an exclusive `flock`), so two processes adding at once never lose or
// duplicate a domain. Mount root: OMBRIX_MOUNT_ROOT, else the user default
// "FileProvider.mountRoot", else ~/Ombrix. A domain's folder is its display name as one
// path component ("/" shown as "∕"; "", "." and ".." refused), made 0700, " (2)", " (3)", ...
// on a clash.
//
// `add` starts the daemon and waits up to 10 s for its mount; a folder left with a dead
// mount (ENOTCONN) is lazily unmounted first. `remove` asks the daemon over its key bridge,
// else stops its pid with SIGTERM, and lazily unmounts what is left; called by the domain's
// own daemon, it drops the entry and lazily unmounts, which ends that daemon's serving. Errors throw
// `FileProviderManagerError` with a text for the user.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ob::platform {

class FileProviderManagerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FileProviderDomain {
  std::string identifier;
  std::string displayName;
  std::filesystem::path mountPoint;
  pid_t pid = 0;
};

class FileProviderManager {
 public:
  struct Options {
    std::filesystem::path registryFile;
    std::filesystem::path mountRoot;
    std::filesystem::path daemonProgram;
    std::chrono::milliseconds mountWait{10000};
  };
  /// The registry in the group container, the mount root of the environment and user
  /// defaults, and the daemon beside the running program (OMBRIX_FILEPROVIDER_PROGRAM
  /// overrides it).
  static Options defaultOptions();
  explicit FileProviderManager(Options options = defaultOptions());

  FileProviderDomain add(const std::string& identifier, const std::string& displayName);
  void remove(const std::string& identifier);
  std::vector<FileProviderDomain> domains() const;
  /// Asks the domain's daemon to refresh these containers.
  void signalEnumerator(const std::string& identifier, const std::vector<std::string>& containers);

  /// The folder name of a display name; throws for "", "." and "..".
  static std::string folderNameFor(const std::string& displayName);
  /// Whether `path` is a mount point of this process's mount namespace.
  static bool isMountPoint(const std::filesystem::path& path);
  /// Lazily unmounts (fusermount3 -u -z); true when nothing is mounted there afterwards.
  static bool lazyUnmount(const std::filesystem::path& path);
  static bool processAlive(pid_t pid);

  const Options& options() const { return options_; }

 private:
  std::vector<FileProviderDomain> load() const;
  void save(const std::vector<FileProviderDomain>& domains) const;
  pid_t spawn(const std::string& identifier, const std::filesystem::path& mountPoint) const;
  Options options_;
};

}  // namespace ob::platform
