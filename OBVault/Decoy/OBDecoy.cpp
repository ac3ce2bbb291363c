#include "OBVault/Decoy/OBDecoy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/HelperUtils.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBStorage/Database/Records/SlotConfig.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Database/Slots/SlotDatabaseProvider.h"
#include "OBVault/Format/SlotData.h"
#include "OBVault/Support/SecureRandom.h"
#include "OBVault/Validation/VaultValidator.h"
#include "crypto/LibQuarn/RandomGenerator.h"
#include "crypto/LibQuarn/SHA2CBindgen.h"

namespace ob::vault {

namespace {
const AppLogCategory kCategory = AppLogCategory::security;
using Clock = std::chrono::system_clock;

// Fixed texts of the path hash (42 and 18 ASCII characters).
constexpr const char* kPathHashSalt = "ombrix-decoy-path-salt-7f3a9c2e51b84d06a1e";
constexpr const char* kPathHashSeparator = "::decoy-separator:";
static_assert(std::char_traits<char>::length(kPathHashSalt) == 42);
static_assert(std::char_traits<char>::length(kPathHashSeparator) == 18);

// A slot folder name that already exists makes a new one be drawn, a few times at most.
constexpr int kSlotNameDraws = 8;

const char* const kSlotNames[] = {"Personal Backup", "Work Documents", "Family Photos", "Tax Records",
                                  "Project Files",   "Archive 2024",   "Confidential",  "Private",
                                  "Old Backups",     "Important Files"};
const char* const kFileNames[] = {
    "backup_2024.zip",   "documents.tar.gz",      "photos_archive.zip", "work_files.7z",
    "project_backup.zip", "family_photos.zip",    "tax_documents_2023.pdf", "presentation.pptx",
    "report_final.docx", "vacation_videos.mp4",   "music_collection.zip", "old_emails.mbox",
    "database_backup.sql", "website_backup.tar",  "config_backup.zip",  "notes_archive.zip",
    "receipts_2024.pdf", "contracts.zip",         "meeting_recordings.mp4", "design_files.psd"};

std::string mb(std::int64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(bytes) / 1'048'576.0);
  return buf;
}

std::string localDate(Clock::time_point t) {
  const std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

Clock::duration days(double d) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(d * 86'400.0));
}

void checkStop(const std::stop_token& stop) {
  if (stop.stop_requested()) throw DecoyCancelled();
}

/// Writes a new file; an existing name fails with EEXIST and is left as it was.
void writeNewFile(const std::filesystem::path& file, const Bytes& data) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + file.filename().string());
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      throw std::system_error(e, std::generic_category(), "write " + file.filename().string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close " + file.filename().string());
}

std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

std::int64_t countOf(const std::vector<DatabaseRow>& rows, const char* column) {
  if (rows.empty()) return 0;
  auto it = rows.front().find(column);
  if (it == rows.front().end() || !it->second.integer()) return 0;
  return *it->second.integer();
}

std::uint64_t processSeed() {
  static const std::uint64_t seed = [] {
    std::uint64_t s = 0;
    platformRandomBytes(&s, sizeof s);
    return s;
  }();
  return seed;
}
}  // namespace

OBDecoy& OBDecoy::shared() {
  static OBDecoy instance;
  return instance;
}

OBDecoy::OBDecoy(Configuration c, RandomSource random) : config(c), random_(std::move(random)) {}

// MARK: Random sources

int OBDecoy::fillRandomBytes(std::uint8_t* out, std::size_t count) const {
  return random_ ? random_(out, count) : platformRandomBytes(out, count);
}

Bytes OBDecoy::randomData(std::size_t count) const {
  Bytes data(count, 0);
  if (count == 0) return data;
  if (fillRandomBytes(data.data(), count) != 0) {
    const SecureBytes fallback = SecureRandom::generateBytes(static_cast<std::int64_t>(count));
    std::copy(fallback.begin(), fallback.end(), data.begin());
  }
  return data;
}

std::int64_t OBDecoy::decoySize(std::optional<std::int64_t> reference) const {
  if (!reference || *reference <= 0) return secureUniformInt(config.minDecoySize, config.maxDecoySize);
  const double factor = secureUniformReal(0.02, 0.1);
  const auto size = static_cast<std::int64_t>(static_cast<double>(*reference) * factor);
  return std::clamp(size, config.minDecoySize, config.maxDecoySize);
}

std::vector<std::int64_t> OBDecoy::distributeSizes(std::int64_t total, std::int64_t count) {
  constexpr std::int64_t floor = 65'536;
  if (count < 1) return {};
  if (count == 1) return {total};
  std::vector<std::int64_t> cuts{0, total};
  for (std::int64_t i = 0; i < count - 1; ++i) cuts.push_back(secureUniformInt(1, std::max<std::int64_t>(1, total - 1)));
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::int64_t> sizes;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) sizes.push_back(std::max(cuts[i + 1] - cuts[i], floor));
  std::int64_t sum = 0;
  for (auto s : sizes) sum += s;
  if (sum != total) {
    auto largest = std::max_element(sizes.begin(), sizes.end());
    *largest = std::max(*largest + (total - sum), floor);
  }
  return sizes;
}

// MARK: Decision

bool OBDecoy::shouldCreateDecoy(SQLCipherRepositoryProtocol& repository, std::int64_t realFileSize) const {
  if (realFileSize < config.minRealFileSizeForDecoy) {
    OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Skipping decoy: file size " + std::to_string(realFileSize) +
                               " bytes < minimum " + std::to_string(config.minRealFileSizeForDecoy) + " bytes");
    return false;
  }
  auto* live = dynamic_cast<LiveSQLCipherRepository*>(&repository);
  if (!live) return true;
  try {
    const auto count = countOf(live->executeRawSQL("SELECT COUNT(*) as cnt FROM decoy_chunk"), "cnt");
    if (count >= config.maxTotalDecoyFiles) {
      OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Skipping decoy: count limit reached (" + std::to_string(count) + "/" +
                                 std::to_string(config.maxTotalDecoyFiles) + ")");
      return false;
    }
    const auto total = countOf(
        live->executeRawSQL(std::string("SELECT COALESCE(SUM(size), 0) as total_size FROM ") + "decoy_chunk"),
        "total_size");
    if (total >= config.maxTotalDecoyDiskSize) {
      OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Skipping decoy: disk limit reached (" + std::to_string(total) +
                                 " bytes / " + std::to_string(config.maxTotalDecoyDiskSize) + " bytes)");
      return false;
    }
    OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Decoy creation allowed: count=" + std::to_string(count) + "/" +
                               std::to_string(config.maxTotalDecoyFiles) + ", disk=" + std::to_string(total) + "/" +
                               std::to_string(config.maxTotalDecoyDiskSize));
    return true;
  } catch (...) {
    OB_LOG_WARNING(kCategory, "⚠️ [OBDecoy] Failed to check decoy limits: " + describe(std::current_exception()) +
                                  ". Skipping decoy.");
    return false;
  }
}

// MARK: Writers

std::vector<DecoyChunk> OBDecoy::createDecoyChunksForFile(std::int64_t fileSize,
                                                          const std::filesystem::path& outputDirectory,
                                                          const std::string& metadataId, std::int64_t startingIndex,
                                                          std::stop_token stop) const {
  std::vector<DecoyChunk> chunks;
  if (fileSize <= 0 || config.chunkSize < 1) return chunks;
  const auto n = static_cast<std::int64_t>(std::ceil(static_cast<double>(fileSize) / static_cast<double>(config.chunkSize)));
  for (std::int64_t i = 0; i < n; ++i) {
    checkStop(stop);
    std::int64_t size = config.chunkSize;
    if (i == n - 1 && fileSize % config.chunkSize != 0) size = fileSize % config.chunkSize;
    const std::int64_t index = startingIndex + i;
    const std::string chunkName = metadataId + "_chunk_" + std::to_string(index);
    const auto file = outputDirectory / (chunkName + ".enc");
    writeNewFile(file, randomData(static_cast<std::size_t>(size)));
    try {
      setRandomTimestamps(file);
    } catch (...) {
      // Dates are best effort; the chunk counts as written.
    }
    chunks.push_back(DecoyChunk{makeUUIDString(), metadataId, chunkName, size, index, Clock::now()});
  }
  return chunks;
}

std::vector<DecoyChunk> OBDecoy::createDecoyFile(const std::string& metadataId,
                                                 const std::filesystem::path& outputDirectory,
                                                 std::optional<std::int64_t> referenceFileSize,
                                                 std::int64_t realFileChunkCount, std::stop_token stop) const {
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Creating decoy chunks for metadataId: " + metadataId);
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Output directory: " + outputDirectory.string());
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Real file chunk count: " + std::to_string(realFileChunkCount) +
                             " (decoy indices start from " + std::to_string(realFileChunkCount) + ")");
  if (referenceFileSize)
    OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Reference file size: " + std::to_string(*referenceFileSize) + " bytes (" +
                               mb(*referenceFileSize) + " MB)");
  std::filesystem::create_directories(outputDirectory);
  const auto size = decoySize(referenceFileSize);
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Creating decoy chunks: size=" + std::to_string(size) + " bytes (" +
                             std::to_string(static_cast<double>(size) / 1'048'576.0) +
                             " MB), startingIndex=" + std::to_string(realFileChunkCount));
  auto chunks = createDecoyChunksForFile(size, outputDirectory, metadataId, realFileChunkCount, stop);
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] ✅ Created " + std::to_string(chunks.size()) +
                             " decoy chunks for metadataId: " + metadataId);
  return chunks;
}

std::vector<DecoyChunk> OBDecoy::createDecoyFilesForSlot(const std::filesystem::path& outputDirectory,
                                                         std::stop_token stop) const {
  const auto total = secureUniformInt(config.minSlotTotalSize, config.maxSlotTotalSize);
  const auto count = secureUniformInt(config.minFilesPerSlot, config.maxFilesPerSlot);
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Creating decoy files for slot:");
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy]   - Total slot size: " + std::to_string(total) + " bytes (" + mb(total) + " MB)");
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy]   - Number of files: " + std::to_string(count));
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy]   - Output directory: " + outputDirectory.string());
  std::filesystem::create_directories(outputDirectory);
  const auto sizes = distributeSizes(total, count);
  std::vector<DecoyChunk> all;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    checkStop(stop);
    const std::string id = HelperUtils::generateDecoyUUID();
    OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Creating decoy file " + std::to_string(i) + ": size=" +
                               std::to_string(sizes[i]) + " bytes (" + mb(sizes[i]) + " MB), metadataId=" + id);
    auto chunks = createDecoyChunksForFile(sizes[i], outputDirectory, id, 0, stop);
    all.insert(all.end(), chunks.begin(), chunks.end());
    sum += sizes[i];
  }
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] ✅ Created " + std::to_string(count) + " decoy files (" +
                             std::to_string(all.size()) + " total chunks), total size: " + std::to_string(sum) +
                             " bytes (" + mb(sum) + " MB)");
  return all;
}

void OBDecoy::setRandomTimestamps(const std::filesystem::path& item) const {
  const double r = config.timestampRangeDays;
  const auto modified = Clock::now() + days(secureUniformReal(-r, r));
  const auto created = modified - days(secureUniformReal(1.0, 60.0));
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(sinceEpoch / 1'000'000'000);
  times[0].tv_nsec = static_cast<long>(sinceEpoch % 1'000'000'000);
  if (times[0].tv_nsec < 0) {
    times[0].tv_nsec += 1'000'000'000;
    times[0].tv_sec -= 1;
  }
  times[1] = times[0];
  // Linux has no settable birth time: the creation date is drawn but cannot be applied.
  if (::utimensat(AT_FDCWD, item.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::system_error(errno, std::generic_category(), "utimensat");
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Set timestamps for " + item.filename().string() +
                             ": modified=" + localDate(modified) + ", created=" + localDate(created));
}

// MARK: Decoy slots

std::uint32_t OBDecoy::pathHashNumber(const std::string& path) {
  const std::string text = path + kPathHashSalt + std::to_string(graphemeCount(path)) + kPathHashSeparator +
                           makeUUIDString();
  const Bytes digest = SHA256CBindgen::hash(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  const std::uint64_t h = std::hash<std::string>{}(path) ^ processSeed();
  const std::size_t offset = static_cast<std::size_t>((h & 0x7fffffffffffffffULL) % 28);
  return static_cast<std::uint32_t>(digest[offset]) | (static_cast<std::uint32_t>(digest[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(digest[offset + 2]) << 16) | (static_cast<std::uint32_t>(digest[offset + 3]) << 24);
}

std::int64_t OBDecoy::createDecoySlot(const std::string& path) const {
  const auto number = pathHashNumber(path);
  const std::int64_t count = static_cast<std::int64_t>(number % static_cast<std::uint64_t>(std::max<std::int64_t>(1, config.maxDecoySlots))) + 1;
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Creating " + std::to_string(count) + " decoy slots for path: " + path);
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Path hash number: " + std::to_string(number));
  return count;
}

std::string OBDecoy::makeSlotDirectoryName() const {
  const Bytes bytes = randomData(16);
  const std::string first = PtrBlob::encodeBase62(bytes);
  return PtrBlob::encodeBase62(ByteView(reinterpret_cast<const std::uint8_t*>(first.data()), first.size()));
}

std::string OBDecoy::base64Prefix(std::size_t randomBytes, std::size_t characters) const {
  return base64Encode(randomData(randomBytes)).substr(0, characters);
}

void OBDecoy::insertFakeSlotConfig(LiveSQLCipherRepository& info, const std::string& slotId) const {
  const double r = config.timestampRangeDays;
  const auto now = Clock::now();
  SlotConfig slot;
  slot.id = slotId;
  slot.name = kSlotNames[secureUniformInt(0, 9)];
  slot.createdTime = now + days(secureUniformReal(-r, r));
  slot.lastUpdatedTime = now;
  slot.unlockMethod = secureUniformInt(0, 1) == 0 ? "password" : "biometric";
  const SlotUnlockBehavior behaviors[] = {SlotUnlockBehavior::openImmediately, SlotUnlockBehavior::nothing,
                                          SlotUnlockBehavior::asktoOpen};
  slot.behaviorOnUnlock = rawValue(behaviors[secureUniformInt(0, 2)]);
  const std::int64_t minutes[] = {5, 10, 15, 30};
  slot.timeToUnlock = minutes[secureUniformInt(0, 3)];
  slot.syncState = VaultSyncState::offline;
  slot.mounted = false;
  info.create(slot);
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Inserted fake SlotConfig: " + slot.name);

  SlotKeyMaterial material;
  material.id = makeUUIDString();
  material.slotId = slotId;
  material.publicKeyVersion = base64Prefix(49, 64);
  const std::string key = base64Prefix(1801, 2400);
  material.keyMaterial = SecureString(key.begin(), key.end());
  material.signingPublicKey = base64Prefix(49, 64);
  const std::string signing = base64Prefix(97, 128);
  material.signingPrivateKey = SecureString(signing.begin(), signing.end());
  material.createdTime = slot.createdTime;
  info.create(material);
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Inserted fake SlotKeyMaterial");
}

FileManifest OBDecoy::makeFakeFileManifest(std::int64_t index) const {
  const double r = config.timestampRangeDays;
  FileManifest m;
  m.id = HelperUtils::generateDecoyUUID();
  m.parentPath = "/";
  m.fileName = kFileNames[((index % 20) + 20) % 20];
  m.path = "/" + *m.fileName;
  m.vaultId = makeUUIDString();
  m.status = FileStatus::active;
  m.currentVersion = "1.0." + std::to_string(secureUniformInt(0, 99));
  m.manifestId = makeUUIDString();
  m.encryptionAlg = "AES-256-GCM";
  m.createdTime = Clock::now() + days(secureUniformReal(-r, r));
  m.lastUpdatedTime = *m.createdTime + days(secureUniformReal(0, 30));
  m.remoteCreatedTime = m.createdTime;
  m.type = FileType::file;
  m.fileOwnerUserId = makeUUIDString();
  m.originalSize = secureUniformInt(65'536, 5'242'880);
  m.isSync = secureUniformInt(0, 1) == 1;
  m.vaultPublicKey = base64Prefix(889, 1184);
  m.vaultPublicKeyVersion = "1";
  m.encapDekByVault = base64Prefix(34, 44);
  m.encapCipherTextByVault = base64Prefix(817, 1088);
  m.pullStatus = FileManifestPullStatus::pulled;
  m.decorationState = FileDecorationState::none;
  return m;
}

std::vector<ChunkMetadata> OBDecoy::makeFakeChunkMetadata(const FileManifest& m) const {
  std::vector<ChunkMetadata> out;
  if (!m.originalSize || *m.originalSize <= 0 || config.chunkSize < 1) return out;
  const std::int64_t s = *m.originalSize;
  const auto n = static_cast<std::int64_t>(std::ceil(static_cast<double>(s) / static_cast<double>(config.chunkSize)));
  for (std::int64_t j = 0; j < n; ++j) {
    ChunkMetadata c;
    c.id = HelperUtils::generateDecoyUUID();
    c.manifestId = m.id;
    c.chunkName = m.id + "_chunk_" + std::to_string(j);
    c.size = (j == n - 1 && s % config.chunkSize != 0) ? s % config.chunkSize : config.chunkSize;
    c.index = j;
    c.createdTime = m.createdTime.value_or(Clock::now());
    c.downloadStatus = ChunkDownloadStatus::pending;
    c.uploadStatus = ChunkUploadStatus::pending;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<FileManifest> OBDecoy::insertFakeFileManifests(LiveSQLCipherRepository& data,
                                                          const std::filesystem::path&, const std::string& path) const {
  const std::int64_t count =
      static_cast<std::int64_t>(pathHashNumber(path) % static_cast<std::uint64_t>(std::max<std::int64_t>(1, config.maxFakeFilesPerSlot))) + 1;
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Inserting " + std::to_string(count) + " fake file manifests (based on path hash)");
  std::vector<FileManifest> out;
  for (std::int64_t i = 0; i < count; ++i) {
    auto m = makeFakeFileManifest(i);
    data.create(m);
    out.push_back(m);
    for (const auto& c : makeFakeChunkMetadata(m)) data.create(c);
  }
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] ✅ Inserted " + std::to_string(count) + " fake file manifests with chunks");
  return out;
}

void OBDecoy::createFakeDataFiles(const std::vector<FileManifest>& manifests, const std::filesystem::path& dataFolder,
                                  std::stop_token stop) const {
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Creating " + std::to_string(manifests.size()) + " fake data files in Data folder");
  for (const auto& m : manifests) {
    if (!m.originalSize) continue;
    auto chunks = createDecoyChunksForFile(*m.originalSize, dataFolder, m.id, 0, stop);
    OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Created fake file with " + std::to_string(chunks.size()) +
                               " chunks: " + m.fileName.value_or("unknown"));
  }
  OB_LOG_INFO(kCategory, "🎭 [OBDecoy] ✅ Created all fake data files");
}

std::vector<std::filesystem::path> OBDecoy::createDecoySlotDirectories(const std::string& path,
                                                                       const std::filesystem::path& baseDirectory,
                                                                       std::stop_token stop) const {
  std::vector<std::filesystem::path> done;
  const auto count = createDecoySlot(path);
  for (std::int64_t i = 0; i < count; ++i) {
    try {
      std::error_code ec;
      std::filesystem::create_directories(baseDirectory, ec);
      // mkdir refuses an existing name, so a decoy never moves into a real slot's folder.
      std::filesystem::path slotDir;
      std::string name;
      for (int draw = 0; draw < kSlotNameDraws && slotDir.empty(); ++draw) {
        name = makeSlotDirectoryName();
        const auto candidate = baseDirectory / name;
        if (::mkdir(candidate.c_str(), 0700) == 0) {
          slotDir = candidate;
        } else if (errno != EEXIST) {
          throw std::system_error(errno, std::generic_category(), "mkdir decoy slot");
        }
      }
      if (slotDir.empty()) throw std::system_error(EEXIST, std::generic_category(), "no free decoy slot name");
      const auto dataDir = slotDir / "Data";
      if (::mkdir(dataDir.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), "mkdir Data");
      const std::string slotId = HelperUtils::generateDecoyUUID();
      {
        // Throw-away keys: wiped when this block ends, stored nowhere.
        SecureBytes infoKey = SecureRandom::generateBytes(32);
        SecureBytes dataKey = SecureRandom::generateBytes(32);
        auto info = LiveSQLCipherRepository::open(slotDir.string() + "/slot-info.db", std::move(infoKey));
        auto data = LiveSQLCipherRepository::open(slotDir.string() + "/slot-data.db", std::move(dataKey));
        SlotDatabaseProvider::initializeInfoSchema_v2(*info);
        SlotDatabaseProvider::initializeDataSchema_v2(*data);
        insertFakeSlotConfig(*info, slotId);
        auto manifests = insertFakeFileManifests(*data, slotDir, path);
        info->close();
        data->close();
        createFakeDataFiles(manifests, dataDir, stop);
      }
      setRandomTimestamps(slotDir);
      setRandomTimestamps(dataDir);
      setRandomTimestamps(slotDir / "slot-info.db");
      setRandomTimestamps(slotDir / "slot-data.db");
      done.push_back(slotDir);
      OB_LOG_INFO(kCategory, "🎭 [OBDecoy] Created decoy slot with fake metadata and files: " + name);
    } catch (...) {
      OB_LOG_ERROR(kCategory, "❌ [OBDecoy] Failed to create decoy slot " + std::to_string(i) + ": " +
                                  describe(std::current_exception()));
    }
  }
  return done;
}

}  // namespace ob::vault
