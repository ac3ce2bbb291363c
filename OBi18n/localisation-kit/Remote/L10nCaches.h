#pragma once
// Downloaded translations on disk, below the caches folder "<group container>/Caches/":
//  - `S3SyncCache`: the remote sync's folder "l10n_s3_<id>/" with "manifest.json", one
//    "<language>.json" table per language and "downloaded_etags.json" (language to the
//    manifest etag of the table saved for it);
//  - `SyncCache`: one cached translation text "l10n_<id>.<ext>".
// Folders are made 0700, files written atomically with mode 0600, so a crash never leaves a
// torn table. Without a container (no home) reads give nothing and writes are skipped; one
// warning says so. Names that come from outside (language codes, identifiers) must be plain
// single names; anything else is refused, never written outside the folder.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "OBi18n/localisation-kit/Parsers/TranslationParser.h"
#include "OBi18n/localisation-kit/Remote/S3Manifest.h"
#include "OBi18n/localisation-kit/Store/LocalizationStore.h"

namespace ob::i18n {

/// "<group container>/Caches", or the test override; nothing without a container (the
/// warning is logged once per process).
std::optional<std::filesystem::path> l10nCachesDirectory();
/// Tests: use `dir` as the caches folder (nothing restores the container's).
void setL10nCachesDirectoryForTesting(std::optional<std::filesystem::path> dir);

/// True for a name usable as one file name: 1 to 100 of [A-Za-z0-9_.-], not "." or "..".
bool isSingleFileName(const std::string& name);

class S3SyncCache {
 public:
  /// Creates the folder (0700) when there is a caches folder. An identifier that is not a
  /// single file name has its other characters replaced by "_".
  explicit S3SyncCache(const std::string& identifier);

  /// Empty when there is no caches folder.
  const std::optional<std::filesystem::path>& cacheDir() const { return cacheDir_; }

  /// Writes report success; a failure logs one warning and changes nothing on disk.
  bool saveManifest(const S3Manifest& manifest) const;
  std::optional<S3Manifest> loadManifest() const;
  bool saveTranslations(const TranslationTable& table, const std::string& language) const;
  std::optional<TranslationTable> loadTranslations(const std::string& language) const;
  bool saveDownloadedEtags(const std::map<std::string, std::string>& etags) const;
  std::map<std::string, std::string> loadDownloadedEtags() const;
  bool exists() const { return loadManifest().has_value(); }
  void clear() const;

 private:
  std::optional<std::filesystem::path> fileFor(const std::string& language) const;
  bool write(const std::filesystem::path& path, const std::string& content) const;
  std::optional<std::filesystem::path> cacheDir_;
};

class SyncCache {
 public:
  SyncCache(std::string identifier, std::string fileExtension);

  /// Empty without a caches folder or when identifier and extension do not form one name.
  std::optional<std::filesystem::path> cacheURL() const;
  bool exists() const;
  std::optional<std::filesystem::file_time_type> modificationDate() const;
  bool save(const std::string& text) const;
  std::optional<std::string> load() const;
  std::optional<TranslationParseResult> loadTranslations() const;
  bool remove() const;  // "delete"
  std::optional<std::size_t> contentHash() const;

 private:
  std::string identifier_;
  std::string fileExtension_;
};

}  // namespace ob::i18n
