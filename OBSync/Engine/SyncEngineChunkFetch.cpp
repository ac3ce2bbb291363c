// Chunk listing of a manifest and the verified download of its chunks through staging.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

#include <fstream>
#include <memory>

#include "OBCore/Concurrency/Cancellation.h"
#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Hex.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"

namespace ob::sync {

namespace fs = std::filesystem;
using detail::syncLog;

namespace {

const CustomLogCategory& integrityCategory() {
  static const CustomLogCategory category("com.ombrix", "SyncEngine");
  return category;
}

void integrityError(const std::string& message) {
  Log().error(message, integrityCategory(), "SyncEngine", "downloadEncryptedChunk", 0);
}

void integrityInfo(const std::string& message) {
  Log().info(message, integrityCategory(), "SyncEngine", "downloadEncryptedChunk", 0);
}

std::string redactedAddress(const std::string& url) { return LogRedaction::redacted(std::string_view(url), "presigned-url"); }

// Pretty, sorted keys (nlohmann::json orders its members), as the request and page are logged.
std::string logJSON(const ojson& value) { return nlohmann::json::parse(value.dump()).dump(2); }

bool isValidUTF8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::string describe(const ExpectedContent& expected) {
  switch (expected.kind) {
    case ExpectedContent::Case::merkleRoot:
      return "merkleRoot(\"" + expected.root + "\")";
    case ExpectedContent::Case::merkleRootIfChunks:
      return "merkleRootIfChunks(\"" + expected.root + "\")";
    case ExpectedContent::Case::empty:
      return "empty";
    case ExpectedContent::Case::unchecked:
      break;
  }
  return "unchecked";
}

// An address with a scheme and a host; anything else is no address at all. Whether it may be
// fetched is the transfer's policy, applied when it is used.
bool parsesAsURL(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || text.empty()) return false;
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return false;
  curl_free(scheme);
  return true;
}

bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

void syncDirectory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw fs::filesystem_error("cannot open directory to sync", dir, std::error_code(errno, std::generic_category()));
  const int rc = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  if (rc != 0) throw fs::filesystem_error("cannot sync directory", dir, std::error_code(saved, std::generic_category()));
}

// The length and leaf hash of a staged file, read in blocks.
std::pair<std::int64_t, Bytes> hashStagedFile(const fs::path& path, std::int64_t index) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fs::filesystem_error("cannot read staged chunk", path, std::make_error_code(std::errc::io_error));
  auto hasher = MerkleTree::createStreamingHasher(index);
  std::vector<char> buffer(1 << 20);
  std::int64_t total = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) {
      hasher->update(ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(got)));
      total += got;
    }
  }
  if (in.bad()) throw fs::filesystem_error("cannot read staged chunk", path, std::make_error_code(std::errc::io_error));
  return {total, hasher->finalize()};
}

std::string firstCharacters(const std::string& text, std::size_t count) {
  return ManifestChangeVerifier::prefixCharacters(text, count);
}

}  // namespace

fs::path SyncEngine::chunkFetchDataDirectory(const SyncCycleConfiguration& configuration) const {
  if (configuration.vaultDataDirectory) return *configuration.vaultDataDirectory;
  return getVaultDataDirectory();
}

network::VaultSignature SyncEngine::chunkListingSignature(const SyncCycleConfiguration& configuration,
                                                          const network::VaultSignature& fallback,
                                                          std::stop_token stop) {
  if (!isSignatureFresh()) {
    // A refresh that yields nothing leaves the held signature (and its age) as it was.
    if (auto fresh = generateSignature(configuration, stop)) {
      storeSignature(std::move(fresh));
      syncLog("🔑 [SyncEngine] Signature refreshed in getChunksForManifest", "getChunksForManifest");
    }
  }
  return currentSignature().value_or(fallback);
}

std::vector<ChunkRecordDTO> SyncEngine::getChunksForManifest(const std::string& reason,
                                                             const FileManifest& fileManifest,
                                                             const std::string& vaultId,
                                                             const network::VaultSignature& vaultSignature,
                                                             const RequestOptions& options, std::stop_token stop) {
  const std::string manifestId = fileManifest.manifestId.value_or("");
  if (manifestId.empty()) {
    syncLog("⚠️ [SyncEngine] Skipping chunk fetch for " + fileManifest.id + ": no server manifest_id (local row, never pushed)",
            __func__);
    throw SyncEngineError(SyncEngineError::Code::notFound);
  }
  const auto configuration = cycleConfiguration();
  syncLog("📦 [SyncEngine] Getting chunks for manifest: " + manifestId + " in vault: " + vaultId, __func__);
  if (!configuration.manifestAPIClient) {
    syncLog("❌ [SyncEngine] No manifest API client for chunk listing of manifest " + manifestId, __func__);
    throw SyncEngineError(SyncEngineError::Code::unknown);
  }

  std::vector<ChunkRecordDTO> result;
  std::int64_t page = 0;
  auto abortPage = [&](const std::exception& failure) {
    syncLog("❌ [SyncEngine] Chunk page at offset " + std::to_string(page) + " failed for manifest " + manifestId + ": " +
                localizedDescriptionOf(failure) + " — aborting file",
            __func__);
  };
  for (;;) {
    checkCancellation(stop);
    ChunkByManifestRequestDTO request;
    request.filter = ChunkByManifestFilterDTO{vaultId, manifestId, reason, fileManifest.id};
    request.signature = chunkListingSignature(configuration, vaultSignature, stop);
    request.offset = page;
    request.limit = 1;

    {
      auto logged = nlohmann::json::parse(request.toJSON().dump());
      if (logged.contains("signing") && logged["signing"].is_object()) {
        logged["signing"]["signature"] = LogRedaction::redacted(std::string_view(request.signature.signature), "signature");
      }
      const std::string text = logged.dump(2);
      syncLog("📤 [SyncEngine] Chunk API Request JSON:", __func__);
      syncLog(text, __func__);
    }

    const auto response = configuration.manifestAPIClient->chunksByManifest(request, options);
    if (!response.error && response.metadata.status.isSuccess && response.data) {
      try {
        auto shown = *response.data;
        for (auto& item : shown.items) {
          if (!item.urls) continue;
          for (auto& url : *item.urls) url = redactedAddress(url);
        }
        const std::string text = logJSON(shown.toJSON());
        syncLog("📥 [SyncEngine] Chunk API Response JSON:", __func__);
        syncLog(text, __func__);
      } catch (const std::exception& e) {
        syncLog(std::string("❌ [SyncEngine] Failed to encode chunk response as JSON: ") + localizedDescriptionOf(e),
                __func__);
      }
      const auto& items = response.data->items;
      syncLog("✅ [SyncEngine] Retrieved " + std::to_string(items.size()) + " chunks for manifest " + manifestId, __func__);
      std::size_t k = 0;
      for (const auto& item : items) {
        ++k;
        syncLog("   📦 Chunk " + std::to_string(k) + ": " + item.chunkId + " (URLs: " +
                    std::to_string(item.urls ? item.urls->size() : 0) + ")",
                __func__);
        result.push_back(item);
      }
      if (items.empty()) return result;
      pullCheckpoint("chunk-page-listed");
      ++page;
      continue;
    }
    if (!response.error) {
      // A page the service did not answer properly is a failed listing: returning what was
      // gathered (or nothing) would let the caller take a partial list for the whole file.
      syncLog("⚠️ [SyncEngine] Empty chunk response for manifest " + manifestId, __func__);
      const network::OBNetworkError failure =
          response.metadata.status.isSuccess
              ? network::OBNetworkError(network::OBNetworkError::Kind::noData)
              : network::OBNetworkError::unknown("HTTP " + std::to_string(response.metadata.status.code));
      abortPage(failure);
      throw failure;
    }
    const auto& error = response.error->error;
    syncLog("❌ [SyncEngine] Failed to get chunks for manifest " + manifestId + ": " + error.localizedDescription(),
            __func__);
    if (response.error->responseData) {
      const auto& body = *response.error->responseData;
      const std::string text(body.begin(), body.end());
      syncLog("🔹 [SyncEngine] Chunk API Error Response:", __func__);
      syncLog(isValidUTF8(text) ? text : std::string("[No data]"), __func__);
    }
    if (error.kind() == network::OBNetworkError::Kind::notFound) return result;
    abortPage(error);
    throw error;
  }
}

std::vector<StagedChunk> SyncEngine::stageChunks(const SyncCycleConfiguration& configuration,
                                                 const ChunkStagingArea& staging, const std::vector<std::string>& urls,
                                                 const std::string& prefixName, bool& reused, std::stop_token stop) {
  const std::size_t n = urls.size();
  std::vector<StagedChunk> staged;
  staged.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    checkCancellation(stop);
    const auto index = static_cast<std::int64_t>(i);
    const fs::path stagedFile = staging.chunkURL(prefixName, index);
    if (present(stagedFile)) {
      auto [size, hash] = hashStagedFile(stagedFile, index);
      staged.emplace_back(index, stagedFile, size, std::move(hash));
      reused = true;
      syncLog("⏭️ [SyncEngine] Chunk " + std::to_string(i + 1) + "/" + std::to_string(n) + " already staged for " +
                  prefixName,
              __func__);
      continue;
    }
    syncLog("🔗 [SyncEngine] Downloading chunk " + std::to_string(i + 1) + "/" + std::to_string(n) + " into staging",
            __func__);
    if (!parsesAsURL(urls[i])) {
      syncLog("❌ [SyncEngine] Invalid URL: " + redactedAddress(urls[i]), __func__);
      throw ChunkDownloadError(-1, "Invalid chunk URL at index " + std::to_string(i));
    }
    // The body lands in a temporary file beside the staged one and becomes it only when whole.
    const fs::path partial = staging.directory() / ("." + stagedFile.filename().string() + ".part");
    try {
      if (!configuration.manifestAPIClient) throw SyncEngineError(SyncEngineError::Code::unknown);
      std::error_code ignored;
      fs::remove(partial, ignored);
      auto hasher = MerkleTree::createStreamingHasher(index);
      const auto response = configuration.manifestAPIClient->downloadToFile(
          urls[i], partial, [&](ByteView block) { hasher->update(block); });
      const std::int64_t status = response.metadata.status.code;
      if (status > 0) syncLog("📡 [SyncEngine] HTTP Response: " + std::to_string(status), __func__);
      if (status > 0 && status != 200) throw ChunkDownloadError(status, "HTTP error: " + std::to_string(status));
      if (response.error) throw response.error->error;
      if (status != 200 || !response.data) throw network::OBNetworkError(network::OBNetworkError::Kind::noData);
      pullCheckpoint("chunk-received");
      if (present(stagedFile)) fs::remove(stagedFile);
      fs::rename(partial, stagedFile);
      syncDirectory(staging.directory());
      Bytes hash = hasher->finalize();
      const auto size = static_cast<std::int64_t>(*response.data);
      syncLog("📦 [SyncEngine] Staged chunk " + std::to_string(i) + " size: " + std::to_string(size) + " bytes, hash: " +
                  hexEncodedString(hash).substr(0, 16) + "...",
              __func__);
      staged.emplace_back(index, stagedFile, size, std::move(hash));
      pullCheckpoint("chunk-staged");
    } catch (const std::exception& e) {
      syncLog("❌ [SyncEngine] Failed to download chunk " + std::to_string(i + 1) + ": " + localizedDescriptionOf(e) +
                  " — staging kept, previous version untouched",
              __func__);
      std::error_code ignored;
      fs::remove(partial, ignored);
      fs::remove(stagedFile, ignored);
      throw;
    }
  }
  return staged;
}

bool SyncEngine::downloadEncryptedChunk(const std::shared_ptr<LiveSQLCipherRepository>& repository,
                                        const std::vector<std::string>& urls, const std::string& prefixName,
                                        const std::optional<std::string>& manifestId,
                                        const ExpectedContent& expectedContent,
                                        const ChunkStagingCommitter::RowWrite& alsoWrite, std::stop_token stop) {
  if (!ChunkStagingArea::isSafePrefixName(prefixName)) {
    syncLog("⛔️ [SyncEngine] Unsafe chunk prefix " + firstCharacters(prefixName, 40) + "… — download skipped", __func__);
    throw ChunkStagingCommitterError(ChunkStagingCommitterError::Code::unsafePrefixName);
  }
  if (!repository) throw std::invalid_argument("downloadEncryptedChunk needs the vault's data repository");
  const auto configuration = cycleConfiguration();
  const fs::path dataDirectory = chunkFetchDataDirectory(configuration);
  if (!present(dataDirectory)) fs::create_directories(dataDirectory);

  const std::string stagingName = manifestId.value_or(prefixName);
  const ChunkStagingArea staging(dataDirectory, stagingName);
  // A commit a kill interrupted here is settled before its chunks are looked at again.
  ChunkStagingCommitter::recoverInterruptedCommit(staging, dataDirectory, *repository);

  const std::size_t n = urls.size();
  if (n == 0) {
    if (!ManifestChangeVerifier::contentMatches(expectedContent, {})) {
      integrityError("❌ INTEGRITY CHECK FAILED for manifest: " + stagingName +
                     " — signed content has a checksum but the server returned no chunks");
      staging.clear();
      return false;
    }
    if (expectedContent.kind == ExpectedContent::Case::empty) {
      ChunkStagingCommitter::commit({}, prefixName, dataDirectory, *repository, staging, alsoWrite);
      return true;
    }
    // Nothing to swap in; the caller's row write still lands, on its own.
    if (alsoWrite) repository->inTransaction(alsoWrite);
    return true;
  }

  // Chunks staged for other content (or for content nothing can check) are never reused.
  const std::string fingerprint = ChunkStagingArea::contentFingerprint(expectedContent);
  auto startAfresh = [&] {
    staging.clear();
    staging.ensureExists();
    staging.recordContent(fingerprint);
  };
  staging.ensureExists();
  if (expectedContent.kind == ExpectedContent::Case::unchecked || staging.recordedContent() != fingerprint) {
    startAfresh();
  }

  bool reused = false;
  auto staged = stageChunks(configuration, staging, urls, prefixName, reused, stop);
  auto verify = [&] {
    std::vector<Bytes> hashes;
    hashes.reserve(staged.size());
    for (const auto& c : staged) hashes.push_back(c.hash);
    integrityInfo("🔐 Verifying " + std::to_string(hashes.size()) + " staged chunk hashes against signed content (" +
                  describe(expectedContent) + ")");
    return ManifestChangeVerifier::contentMatches(expectedContent, hashes);
  };
  bool matches = verify();
  if (!matches && reused) {
    // A chunk kept from an earlier attempt may be what spoils the set: one fresh download
    // decides before the content counts as rejected.
    syncLog("⚠️ [SyncEngine] Staged chunks of an earlier attempt did not verify for " + prefixName +
                " — downloading every chunk again",
            __func__);
    startAfresh();
    reused = false;
    staged = stageChunks(configuration, staging, urls, prefixName, reused, stop);
    matches = verify();
  }
  if (!matches) {
    integrityError("❌ INTEGRITY CHECK FAILED for manifest: " + stagingName +
                   " — staging discarded, local chunks and row untouched");
    staging.clear();
    return false;
  }
  checkCancellation(stop);
  ChunkStagingCommitter::commit(staged, prefixName, dataDirectory, *repository, staging, alsoWrite);
  syncLog("✅ [SyncEngine] " + std::to_string(staged.size()) + " verified chunk(s) swapped into /Data for " + prefixName,
          __func__);
  return true;
}

std::size_t SyncEngine::recoverInterruptedChunkCommits() {
  const auto configuration = cycleConfiguration();
  if (!configuration.dataRepository) return 0;
  try {
    return ChunkStagingCommitter::recoverInterruptedCommits(chunkFetchDataDirectory(configuration),
                                                            *configuration.dataRepository);
  } catch (const std::exception& e) {
    syncLog(std::string("⚠️ [SyncEngine] Interrupted chunk commits not settled: ") + localizedDescriptionOf(e), __func__);
    return 0;
  }
}

}  // namespace ob::sync
