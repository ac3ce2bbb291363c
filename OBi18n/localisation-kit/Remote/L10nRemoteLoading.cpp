// The facade's remote entry points: the cached remote CSV and the shared remote sync.
#include <system_error>

#include "OBi18n/localisation-kit/Errors/L10nError.h"
#include "OBi18n/localisation-kit/Facade/L10n.h"
#include "OBi18n/localisation-kit/Remote/L10nCaches.h"
#include "OBi18n/localisation-kit/Remote/L10nHTTPClient.h"
#include "OBi18n/localisation-kit/Remote/L10nS3Sync.h"
#include "OBi18n/localisation-kit/Remote/L10nSyncLog.h"
#include "Platform/Files/FileUtilities.h"

namespace ob::i18n {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kMaxCSVBytes = 16u << 20;

std::string lastPathComponent(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

std::int64_t L10n::loadRemoteCSV(const std::string& url, const std::optional<std::string>& cacheKey,
                                 std::shared_ptr<L10nHTTPClient> client) {
  if (auto reason = refuseTranslationURL(url)) throw L10nError::invalidURL(url);
  const auto cfg = config();
  std::optional<fs::path> cacheFile;
  if (cacheKey) {
    if (isSingleFileName(*cacheKey + ".csv")) {
      if (auto root = l10nCachesDirectory()) cacheFile = *root / "L10nCache" / (*cacheKey + ".csv");
    } else {
      cfg.logger->warning("Remote CSV cache key is not a plain file name; not caching: " + *cacheKey);
    }
  }
  if (cacheFile) {
    if (auto cached = platform::readWholeFile(*cacheFile)) {
      try {
        const auto count = loadCSVData(*cached);
        if (cfg.debugMode) cfg.logger->info("Loaded CSV from cache: " + *cacheKey);
        return count;
      } catch (const std::exception& e) {
        // A damaged copy would fail every later start: drop it and fetch a fresh one.
        cfg.logger->warning("Cached CSV '" + *cacheKey + "' is unreadable, downloading again: " + e.what());
        std::error_code ec;
        fs::remove(*cacheFile, ec);
      }
    }
  }
  if (!client) client = CurlL10nHTTPClient::shared();
  L10nHTTPRequest request;
  request.url = url;
  request.maxBodyBytes = kMaxCSVBytes;
  const auto response = client->get(request);
  if (response.bodyTooLarge) throw L10nError::networkError("the translation file is larger than 16 MiB");
  if (response.status < 200 || response.status > 299)
    throw L10nError::networkError("bad server response (HTTP " + std::to_string(response.status) + ")");
  const auto count = loadCSVData(response.body);
  if (cacheFile) {
    try {
      platform::ensureDirectory(cacheFile->parent_path(), 0700);
      platform::writeFileAtomically(*cacheFile, response.body, 0600);
    } catch (const std::exception& e) {
      cfg.logger->warning(std::string("Could not cache the downloaded CSV: ") + e.what());
    }
  }
  if (cfg.debugMode) cfg.logger->info("Downloaded CSV from: " + url);
  return count;
}

void L10n::setup(const std::string& csvURL, const std::string& defaultLanguage) {
  shared().loadRemoteCSV(csvURL, lastPathComponent(csvURL));
  shared().switchTo(defaultLanguage);
}

namespace {
std::shared_ptr<L10nS3Sync> makeShared(const std::string& baseURL, const std::string& preferredLanguage,
                                       const std::map<std::string, std::string>& names,
                                       const std::optional<fs::path>& resources) {
  L10nS3Sync::Options options;
  options.timeout = 30;
  auto sync = L10nS3Sync::create(baseURL, preferredLanguage, options);
  sync->bundledFileNames = names;
  if (resources) sync->bundledResourceDirectory = *resources;
  L10nS3Sync::setShared(sync);
  return sync;
}
}  // namespace

std::shared_ptr<L10nS3Sync> L10n::setupS3Sync(const std::string& baseURL, const std::string& preferredLanguage,
                                              const std::map<std::string, std::string>& bundledFileNames,
                                              const std::optional<fs::path>& bundleResources) {
  auto sync = makeShared(baseURL, preferredLanguage, bundledFileNames, bundleResources);
  sync->load();
  return sync;
}

std::shared_ptr<L10nS3Sync> L10n::setupS3SyncAsync(const std::string& baseURL, const std::string& preferredLanguage,
                                                   const std::map<std::string, std::string>& bundledFileNames,
                                                   const std::optional<fs::path>& bundleResources,
                                                   std::function<void()> done) {
  auto sync = makeShared(baseURL, preferredLanguage, bundledFileNames, bundleResources);
  sync->loadAsync(std::move(done));
  return sync;
}

void L10n::syncFromS3(std::function<void()> done) {
  if (auto sync = L10nS3Sync::shared()) return sync->sync(std::move(done));
  if (done) done();
}

void L10n::switchToS3Language(const std::string& code, std::function<void()> done) {
  if (auto sync = L10nS3Sync::shared()) return sync->switchLanguage(code, std::move(done));
  if (done) done();
}

std::shared_ptr<L10nS3Sync> L10n::s3Sync() { return L10nS3Sync::shared(); }

}  // namespace ob::i18n
