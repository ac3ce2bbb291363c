#pragma once
// Decoy data that looks like vault storage: chunk files of random bytes with random file
// dates, and whole decoy slots (a random-named slot folder with two encrypted databases under
// throw-away keys, plausible records and matching chunk files).
//
// A decoy never touches what exists: every chunk file is created with O_CREAT|O_EXCL (an
// existing name fails the write and keeps its bytes), a slot folder is made with mkdir (an
// existing name makes a new name be drawn), and a slot's databases are created only inside
// its fresh folder. The database keys are SecureBytes, wiped as soon as the slot is built.
//
// Linux cannot set a file's birth time: `setRandomTimestamps` sets the access and
// modification times (utimensat) and only computes the creation date it would have set.
//
// Several calls may run at once; the configuration is read without a lock and replaced by
// nobody after start. Writers check the stop token before each chunk and each file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Manifest/FileManifest.h"

namespace ob {
class SQLCipherRepositoryProtocol;
class LiveSQLCipherRepository;
}  // namespace ob

namespace ob::vault {

/// The calling task was cancelled.
class DecoyCancelled : public std::runtime_error {
 public:
  DecoyCancelled() : std::runtime_error("The decoy operation was cancelled") {}
};

class OBDecoy {
 public:
  struct Configuration {
    std::int64_t chunkSize = 2'097'152;
    std::int64_t maxDecoySize = 31'457'280;
    std::int64_t minDecoySize = 10'240;
    std::int64_t maxFakeFilesPerSlot = 3;
    std::int64_t maxDecoySlots = 2;
    double timestampRangeDays = 365.0;
    std::int64_t minSlotTotalSize = 2'097'152;
    std::int64_t maxSlotTotalSize = 31'457'280;
    std::int64_t minFilesPerSlot = 1;
    std::int64_t maxFilesPerSlot = 4;
    std::int64_t maxTotalDecoyFiles = 50;
    std::int64_t maxTotalDecoyDiskSize = 125'829'120;
    std::int64_t minRealFileSizeForDecoy = 1'024;
  };
  /// Fills a buffer from the platform's secure source; answers 0 on success.
  using RandomSource = std::function<int(std::uint8_t* out, std::size_t count)>;

  static OBDecoy& shared();
  explicit OBDecoy(Configuration config = defaultConfiguration(), RandomSource random = nullptr);
  static Configuration defaultConfiguration() { return {}; }

  Configuration config;

  bool shouldCreateDecoy(SQLCipherRepositoryProtocol& repository, std::int64_t realFileSize) const;
  std::vector<DecoyChunk> createDecoyFile(const std::string& metadataId, const std::filesystem::path& outputDirectory,
                                          std::optional<std::int64_t> referenceFileSize,
                                          std::int64_t realFileChunkCount, std::stop_token stop = {}) const;
  std::vector<DecoyChunk> createDecoyFilesForSlot(const std::filesystem::path& outputDirectory,
                                                  std::stop_token stop = {}) const;
  std::vector<DecoyChunk> createDecoyChunksForFile(std::int64_t fileSize, const std::filesystem::path& outputDirectory,
                                                   const std::string& metadataId, std::int64_t startingIndex,
                                                   std::stop_token stop = {}) const;
  void setRandomTimestamps(const std::filesystem::path& item) const;

  Bytes randomData(std::size_t count) const;
  int fillRandomBytes(std::uint8_t* out, std::size_t count) const;
  std::int64_t decoySize(std::optional<std::int64_t> referenceFileSize) const;
  static std::vector<std::int64_t> distributeSizes(std::int64_t total, std::int64_t count);

  // Decoy slots.
  std::int64_t createDecoySlot(const std::string& path) const;
  std::vector<std::filesystem::path> createDecoySlotDirectories(const std::string& path,
                                                                const std::filesystem::path& baseDirectory,
                                                                std::stop_token stop = {}) const;
  void insertFakeSlotConfig(LiveSQLCipherRepository& info, const std::string& slotId) const;
  std::vector<FileManifest> insertFakeFileManifests(LiveSQLCipherRepository& data,
                                                    const std::filesystem::path& slotURL,
                                                    const std::string& path) const;
  void createFakeDataFiles(const std::vector<FileManifest>& manifests, const std::filesystem::path& dataFolder,
                           std::stop_token stop = {}) const;
  static std::uint32_t pathHashNumber(const std::string& path);
  FileManifest makeFakeFileManifest(std::int64_t index) const;
  std::vector<ChunkMetadata> makeFakeChunkMetadata(const FileManifest& manifest) const;

  /// A slot folder name: base-62 of the UTF-8 of base-62 of 16 random bytes.
  std::string makeSlotDirectoryName() const;

 private:
  std::string base64Prefix(std::size_t randomBytes, std::size_t characters) const;
  RandomSource random_;
};

}  // namespace ob::vault
