#include "OBVault/Rotation/DEKRotationRepository.h"

#include <fstream>
#include <iterator>

#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Chunks/ChunkAEAD.h"
#include "OBVault/KeyDatabase/KeyOmbrixDatabaseService.h"
#include "Platform/Files/FileUtilities.h"

namespace ob::vault {

namespace fs = std::filesystem;

DomainError dekRotationError(const std::string& description) {
  return DomainError("DEKRotation", -1, nlohmann::json::object(), description);
}

bool isSafeChunkName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

namespace {

std::string chunkFileName(const ChunkMetadata& chunk) {
  if (!isSafeChunkName(chunk.chunkName)) throw dekRotationError("Invalid chunk name: " + chunk.chunkName);
  return chunk.chunkName + ".enc";
}

Bytes readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw dekRotationError("Cannot read file: " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

DEKRotationRepository::DEKRotationRepository(std::shared_ptr<SQLCipherRepositoryProtocol> dataRepository,
                                             std::shared_ptr<SQLCipherRepositoryProtocol> infoRepository,
                                             std::string slotName, std::string slotEncrypted,
                                             fs::path vaultDataDirectory, KeyDatabaseOpener openKeyDatabase)
    : dataRepository_(std::move(dataRepository)),
      infoRepository_(std::move(infoRepository)),
      slotName_(std::move(slotName)),
      slotEncrypted_(std::move(slotEncrypted)),
      vaultDataDirectory_(std::move(vaultDataDirectory)),
      openKeyDatabase_(std::move(openKeyDatabase)) {}

std::shared_ptr<KeyOmbrixDatabaseService> DEKRotationRepository::openKeyDatabase(const std::string& vaultName) const {
  if (openKeyDatabase_) return openKeyDatabase_(vaultName);
  return KeyOmbrixDatabaseService::open(vaultName);
}

KeySlotConfig DEKRotationRepository::getRootDEKContainer(const std::string& vaultName) {
  auto config = openKeyDatabase(vaultName)->getSlotConfigBySlot(slotEncrypted_);
  if (!config) throw dekRotationError("KeySlotconfig not found for slot: " + vaultName);
  return *config;
}

void DEKRotationRepository::updateRootDEKContainer(const std::string& vaultName, const std::string& encryptedDEK,
                                                   const std::string& mlKemCiphertext) {
  KeySlotConfig config = getRootDEKContainer(vaultName);
  config.encryptedDekByVault = encryptedDEK;
  config.encapCipherTextByVault = mlKemCiphertext;
  openKeyDatabase(vaultName)->updateSlotConfig(config);
}

std::vector<FileManifest> DEKRotationRepository::getRootLevelItems() {
  return dataRepository_->getAllWithWhere<FileManifest>("parent_id IS NULL OR parent_id = ''");
}

std::vector<FileManifest> DEKRotationRepository::getChildren(const std::string& parentId) {
  return dataRepository_->getAllWithWhere<FileManifest>("parent_id = ?", {parentId});
}

void DEKRotationRepository::updateItem(const FileManifest& item) { dataRepository_->update(item); }

std::int64_t DEKRotationRepository::getFileManifestCount() {
  auto rows = dataRepository_->executeRawSQL("SELECT COUNT(*) AS n FROM file_manifests");
  if (rows.empty()) return 0;
  auto it = rows.front().find("n");
  return (it != rows.front().end() && it->second.integer()) ? *it->second.integer() : 0;
}

std::vector<FileManifest> DEKRotationRepository::getFileManifests(const std::optional<std::string>& parentId) {
  return parentId ? getChildren(*parentId) : getRootLevelItems();
}

std::vector<SlotKeyMaterial> DEKRotationRepository::getSlotKetMaterial(const std::string& hashedPublicKey) {
  return infoRepository_->getAllWithWhere<SlotKeyMaterial>("slot_id = ? AND key_version = ?",
                                                           {slotName_, hashedPublicKey});
}

std::vector<FileManifest> DEKRotationRepository::getDirectoryManifests() {
  return dataRepository_->getAllWithWhere<FileManifest>("type = 'directory'");
}

FileManifest DEKRotationRepository::getManifestSyncInfo(const std::string& manifestId) {
  auto manifest = dataRepository_->get<FileManifest>(manifestId);
  if (!manifest) throw dekRotationError("FileManifest not found: " + manifestId);
  return *manifest;
}

void DEKRotationRepository::updateFileManifest(const FileManifest& manifest) { dataRepository_->update(manifest); }

std::vector<ChunkMetadata> DEKRotationRepository::getChunks(const std::string& manifestId) {
  return dataRepository_->getAllWithWhere<ChunkMetadata>("manifest_id = ?", {manifestId});
}

fs::path DEKRotationRepository::getRotationDirectory() const { return vaultDataDirectory_.parent_path() / "Rotation"; }

Bytes DEKRotationRepository::reEncryptChunk(const ChunkMetadata& chunk, ByteView oldDEK, ByteView newDEK) {
  const std::string name = chunkFileName(chunk);
  const fs::path source = vaultDataDirectory_ / name;
  if (!fs::exists(source)) throw dekRotationError("Chunk file not found: " + source.string());
  const Bytes sealed = readWholeFile(source);
  const SecureBytes plain = ChunkAEAD::decrypt(sealed, oldDEK, chunk.chunkName);
  Bytes resealed = ChunkAEAD::encrypt(plain, newDEK, chunk.chunkName);
  const fs::path folder = getRotationDirectory();
  if (!fs::exists(folder)) fs::create_directories(folder);
  platform::writeFileAtomically(folder / name,
                                std::string_view(reinterpret_cast<const char*>(resealed.data()), resealed.size()));
  return resealed;
}

Bytes DEKRotationRepository::readRotatedChunk(const ChunkMetadata& chunk) {
  const fs::path path = getRotationDirectory() / chunkFileName(chunk);
  if (!fs::exists(path)) throw dekRotationError("Rotated chunk file not found: " + path.string());
  return readWholeFile(path);
}

void DEKRotationRepository::clearVaultDataAfterRotation() {
  const fs::path slot = vaultDataDirectory_.parent_path();
  for (const char* name : {"Data", "Staging", "Rotation"}) {
    const fs::path folder = slot / name;
    if (!fs::exists(fs::symlink_status(folder))) continue;
    fs::remove_all(folder);
    OB_LOG_INFO(AppLogCategory::vault, std::string("🗑️ [DEKRotation] Deleted /") + name + " directory");
  }
  OB_LOG_INFO(AppLogCategory::vault, "✅ [DEKRotation] Cleared all vault data after rotation");
}

void DEKRotationRepository::clearDatabaseTablesAfterRotation() {
  OB_LOG_INFO(AppLogCategory::vault, "🗑️ [DEKRotation] Clearing database tables after rotation...");
  dataRepository_->executeSQL("DELETE FROM chunk_metadata");
  OB_LOG_INFO(AppLogCategory::vault, "🗑️ [DEKRotation] Deleted all records from chunk_metadata");
  dataRepository_->executeSQL("DELETE FROM file_manifests");
  OB_LOG_INFO(AppLogCategory::vault, "🗑️ [DEKRotation] Deleted all records from file_manifests");
  OB_LOG_INFO(AppLogCategory::vault, "✅ [DEKRotation] Cleared all database tables after rotation");
}

}  // namespace ob::vault
