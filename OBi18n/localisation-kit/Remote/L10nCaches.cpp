#include "OBi18n/localisation-kit/Remote/L10nCaches.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBi18n/localisation-kit/Parsers/CSVTranslationParser.h"
#include "OBi18n/localisation-kit/Remote/L10nSyncLog.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/Files/FileUtilities.h"

namespace ob::i18n {

namespace fs = std::filesystem;

namespace {

std::mutex& overrideLock() {
  static std::mutex lock;
  return lock;
}
std::optional<fs::path>& overrideDir() {
  static std::optional<fs::path> dir;
  return dir;
}
std::atomic<bool>& useOverride() {
  static std::atomic<bool> flag{false};
  return flag;
}

bool ensureFolder(const fs::path& dir) {
  try {
    platform::ensureDirectory(dir, 0700);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> readFile(const fs::path& path) { return platform::readWholeFile(path); }

}  // namespace

std::optional<fs::path> l10nCachesDirectory() {
  if (useOverride()) {
    std::lock_guard g(overrideLock());
    return overrideDir();
  }
  auto container = platform::groupContainerPath(AppConfiguration::appGroupIdentifier());
  if (!container) {
    static std::once_flag warned;
    std::call_once(warned, [] { l10nSyncLog("⚠️ L10n: No caches folder - downloaded translations are not kept"); });
    return std::nullopt;
  }
  return *container / "Caches";
}

void setL10nCachesDirectoryForTesting(std::optional<fs::path> dir) {
  std::lock_guard g(overrideLock());
  overrideDir() = std::move(dir);
  useOverride() = true;
}

bool isSingleFileName(const std::string& name) {
  if (name.empty() || name.size() > 100 || name == "." || name == "..") return false;
  for (unsigned char ch : name)
    if (!(std::isalnum(ch) || ch == '_' || ch == '-' || ch == '.')) return false;
  return true;
}

// ---- S3SyncCache

S3SyncCache::S3SyncCache(const std::string& identifier) {
  std::string id = identifier;
  for (auto& ch : id)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-')) ch = '_';
  auto root = l10nCachesDirectory();
  if (!root) return;
  cacheDir_ = *root / ("l10n_s3_" + id);
  ensureFolder(*cacheDir_);
}

std::optional<fs::path> S3SyncCache::fileFor(const std::string& language) const {
  // The two bookkeeping files share the folder with the tables: a language may not take
  // their names.
  if (!cacheDir_ || !isSafeLanguageCode(language) || language == "manifest" || language == "downloaded_etags")
    return std::nullopt;
  return *cacheDir_ / (language + ".json");
}

bool S3SyncCache::write(const fs::path& path, const std::string& content) const {
  try {
    ensureFolder(path.parent_path());
    platform::writeFileAtomically(path, content, 0600);
    return true;
  } catch (const std::exception& e) {
    l10nSyncLog("⚠️ L10nS3Sync: Failed to write " + path.filename().string() + " - " + e.what());
    return false;
  }
}

bool S3SyncCache::saveManifest(const S3Manifest& manifest) const {
  if (!cacheDir_) return false;
  return write(*cacheDir_ / "manifest.json", encodeS3Manifest(manifest));
}

std::optional<S3Manifest> S3SyncCache::loadManifest() const {
  if (!cacheDir_) return std::nullopt;
  auto text = readFile(*cacheDir_ / "manifest.json");
  if (!text) return std::nullopt;
  try {
    return decodeS3Manifest(*text).manifest;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool S3SyncCache::saveTranslations(const TranslationTable& table, const std::string& language) const {
  auto path = fileFor(language);
  if (!path) return false;
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [k, v] : table) doc[k] = v;
  return write(*path, doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<TranslationTable> S3SyncCache::loadTranslations(const std::string& language) const {
  auto path = fileFor(language);
  if (!path) return std::nullopt;
  auto text = readFile(*path);
  if (!text) return std::nullopt;
  try {
    auto doc = nlohmann::json::parse(*text);
    if (!doc.is_object()) return std::nullopt;
    TranslationTable table;
    for (const auto& [k, v] : doc.items()) {
      if (!v.is_string()) return std::nullopt;
      table.emplace(k, v.get<std::string>());
    }
    return table;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool S3SyncCache::saveDownloadedEtags(const std::map<std::string, std::string>& etags) const {
  if (!cacheDir_) return false;
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [k, v] : etags) doc[k] = v;
  return write(*cacheDir_ / "downloaded_etags.json", doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::map<std::string, std::string> S3SyncCache::loadDownloadedEtags() const {
  if (!cacheDir_) return {};
  auto text = readFile(*cacheDir_ / "downloaded_etags.json");
  if (!text) return {};
  try {
    auto doc = nlohmann::json::parse(*text);
    if (!doc.is_object()) return {};
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : doc.items()) {
      if (!v.is_string()) return {};
      out.emplace(k, v.get<std::string>());
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

void S3SyncCache::clear() const {
  if (!cacheDir_) return;
  std::error_code ec;
  fs::remove_all(*cacheDir_, ec);
  ensureFolder(*cacheDir_);
}

// ---- SyncCache

SyncCache::SyncCache(std::string identifier, std::string fileExtension)
    : identifier_(std::move(identifier)), fileExtension_(std::move(fileExtension)) {}

std::optional<fs::path> SyncCache::cacheURL() const {
  const std::string name = "l10n_" + identifier_ + "." + fileExtension_;
  if (!isSingleFileName(name)) return std::nullopt;
  auto root = l10nCachesDirectory();
  if (!root) return std::nullopt;
  return *root / name;
}

bool SyncCache::exists() const {
  auto url = cacheURL();
  std::error_code ec;
  return url && fs::exists(*url, ec);
}

std::optional<fs::file_time_type> SyncCache::modificationDate() const {
  auto url = cacheURL();
  if (!url) return std::nullopt;
  std::error_code ec;
  auto t = fs::last_write_time(*url, ec);
  if (ec) return std::nullopt;
  return t;
}

bool SyncCache::save(const std::string& text) const {
  auto url = cacheURL();
  if (!url) {
    l10nSyncLog("⚠️ SyncCache: Failed to save - no usable cache location");
    return false;
  }
  try {
    ensureFolder(url->parent_path());
    platform::writeFileAtomically(*url, text, 0600);
    return true;
  } catch (const std::exception& e) {
    l10nSyncLog(std::string("⚠️ SyncCache: Failed to save - ") + e.what());
    return false;
  }
}

std::optional<std::string> SyncCache::load() const {
  auto url = cacheURL();
  if (!url) return std::nullopt;
  return readFile(*url);
}

std::optional<TranslationParseResult> SyncCache::loadTranslations() const {
  auto text = load();
  if (!text) return std::nullopt;
  try {
    return CSVTranslationParser().parse(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool SyncCache::remove() const {
  auto url = cacheURL();
  std::error_code ec;
  if (!url || !fs::exists(*url, ec)) return true;
  if (!fs::remove(*url, ec) || ec) {
    l10nSyncLog("⚠️ SyncCache: Failed to delete - " + ec.message());
    return false;
  }
  return true;
}

std::optional<std::size_t> SyncCache::contentHash() const {
  auto text = load();
  if (!text) return std::nullopt;
  return std::hash<std::string>{}(*text);
}

}  // namespace ob::i18n
