#include "Platform/Container/GroupContainer.h"

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files/FileUtilities.h"

namespace ob::platform {

namespace fs = std::filesystem;

namespace {
std::optional<fs::path> nonEmptyAbsolute(const Environment& env, const char* name) {
  auto v = env.get(name);
  if (!v || v->empty()) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;  // relative XDG paths are invalid by definition
  return p;
}

std::optional<fs::path> created(const fs::path& p) {
  try {
    ensureDirectory(p, 0700);
    return p;
  } catch (const PlatformFileError&) {
    return std::nullopt;
  }
}

bool safeName(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}
}  // namespace

std::optional<fs::path> groupContainerPath(const std::string& appGroupIdentifier, const Environment& env) {
  if (!safeName(appGroupIdentifier)) return std::nullopt;
  if (auto home = nonEmptyAbsolute(env, "OMBRIX_HOME")) return created(*home);
  if (auto data = nonEmptyAbsolute(env, "XDG_DATA_HOME")) return created(*data / appGroupIdentifier);
  if (auto home = nonEmptyAbsolute(env, "HOME")) return created(*home / ".local" / "share" / appGroupIdentifier);
  return std::nullopt;
}

std::optional<fs::path> programDataRoot(const Environment& env) {
  if (auto home = nonEmptyAbsolute(env, "OMBRIX_HOME")) return created(*home);
  if (auto config = nonEmptyAbsolute(env, "XDG_CONFIG_HOME")) return created(*config / "ombrix");
  if (auto home = nonEmptyAbsolute(env, "HOME")) return created(*home / ".config" / "ombrix");
  return std::nullopt;
}

std::optional<fs::path> privateFallbackFolder() {
  static std::mutex lock;
  static std::optional<fs::path> folder;
  static bool tried = false;
  std::lock_guard g(lock);
  if (tried) return folder;
  tried = true;
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec || base.empty()) base = "/tmp";
  std::string tmpl = (base / "ombrix-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return std::nullopt;
  struct stat st {};
  if (::lstat(tmpl.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return std::nullopt;
  folder = fs::path(tmpl);
  return folder;
}

std::string missingHomeMessage(const Environment& env) {
  for (const char* name : {"OMBRIX_HOME", "XDG_CONFIG_HOME", "HOME"})
    if (nonEmptyAbsolute(env, name)) return {};
  return "No home folder: set HOME (or XDG_CONFIG_HOME, or OMBRIX_HOME) to an absolute path of a folder you own.";
}

}  // namespace ob::platform
