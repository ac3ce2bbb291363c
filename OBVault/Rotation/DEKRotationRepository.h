#pragma once
// The rotation engine's access to the local data of the vault slot being re-keyed: the
// slot's data database (manifests, chunk records), its info database (slot key material),
// the vault's key database (the root key container) and the chunk files under "Data", with
// re-encrypted copies written to the sibling "Rotation". The source chunk files are never
// changed; "Data", "Staging" and "Rotation" are removed only by `clearVaultDataAfterRotation`.
// Chunk names come from stored records and must be one plain path component before they are
// joined to a folder. Own errors are `DomainError`s of domain "DEKRotation", code -1.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Foundation/Errors.h"
#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Database/Records/KeySlotConfig.h"
#include "OBStorage/Database/Records/SlotKeyMaterial.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"
#include "OBStorage/Manifest/FileManifest.h"

namespace ob::vault {

class KeyOmbrixDatabaseService;

class DEKRotationRepositoryProtocol {
 public:
  virtual ~DEKRotationRepositoryProtocol() = default;
  virtual KeySlotConfig getRootDEKContainer(const std::string& vaultName) = 0;
  virtual void updateRootDEKContainer(const std::string& vaultName, const std::string& encryptedDEK,
                                      const std::string& mlKemCiphertext) = 0;
  virtual std::vector<FileManifest> getRootLevelItems() = 0;
  virtual std::vector<FileManifest> getChildren(const std::string& parentId) = 0;
  virtual void updateItem(const FileManifest& item) = 0;
  virtual std::int64_t getFileManifestCount() = 0;
  virtual std::vector<FileManifest> getFileManifests(const std::optional<std::string>& parentId) = 0;
  virtual std::vector<SlotKeyMaterial> getSlotKetMaterial(const std::string& hashedPublicKey) = 0;
  virtual std::vector<FileManifest> getDirectoryManifests() = 0;
  virtual FileManifest getManifestSyncInfo(const std::string& manifestId) = 0;
  virtual void updateFileManifest(const FileManifest& manifest) = 0;
  virtual std::vector<ChunkMetadata> getChunks(const std::string& manifestId) = 0;
  virtual std::filesystem::path getVaultDataDirectory() const = 0;
  virtual std::filesystem::path getRotationDirectory() const = 0;
  virtual Bytes reEncryptChunk(const ChunkMetadata& chunk, ByteView oldDEK, ByteView newDEK) = 0;
  virtual Bytes readRotatedChunk(const ChunkMetadata& chunk) = 0;
  virtual void clearVaultDataAfterRotation() = 0;
  virtual void clearDatabaseTablesAfterRotation() = 0;
};

class DEKRotationRepository final : public DEKRotationRepositoryProtocol {
 public:
  using KeyDatabaseOpener = std::function<std::shared_ptr<KeyOmbrixDatabaseService>(const std::string& vaultName)>;

  /// Without an opener the key database is opened for the vault name in the current workspace.
  DEKRotationRepository(std::shared_ptr<SQLCipherRepositoryProtocol> dataRepository,
                        std::shared_ptr<SQLCipherRepositoryProtocol> infoRepository, std::string slotName,
                        std::string slotEncrypted, std::filesystem::path vaultDataDirectory,
                        KeyDatabaseOpener openKeyDatabase = {});

  KeySlotConfig getRootDEKContainer(const std::string& vaultName) override;
  void updateRootDEKContainer(const std::string& vaultName, const std::string& encryptedDEK,
                              const std::string& mlKemCiphertext) override;
  std::vector<FileManifest> getRootLevelItems() override;
  std::vector<FileManifest> getChildren(const std::string& parentId) override;
  void updateItem(const FileManifest& item) override;
  std::int64_t getFileManifestCount() override;
  std::vector<FileManifest> getFileManifests(const std::optional<std::string>& parentId) override;
  std::vector<SlotKeyMaterial> getSlotKetMaterial(const std::string& hashedPublicKey) override;
  std::vector<FileManifest> getDirectoryManifests() override;
  FileManifest getManifestSyncInfo(const std::string& manifestId) override;
  void updateFileManifest(const FileManifest& manifest) override;
  std::vector<ChunkMetadata> getChunks(const std::string& manifestId) override;
  std::filesystem::path getVaultDataDirectory() const override { return vaultDataDirectory_; }
  std::filesystem::path getRotationDirectory() const override;
  Bytes reEncryptChunk(const ChunkMetadata& chunk, ByteView oldDEK, ByteView newDEK) override;
  Bytes readRotatedChunk(const ChunkMetadata& chunk) override;
  void clearVaultDataAfterRotation() override;
  void clearDatabaseTablesAfterRotation() override;

 private:
  std::shared_ptr<KeyOmbrixDatabaseService> openKeyDatabase(const std::string& vaultName) const;

  std::shared_ptr<SQLCipherRepositoryProtocol> dataRepository_;
  std::shared_ptr<SQLCipherRepositoryProtocol> infoRepository_;
  std::string slotName_;
  std::string slotEncrypted_;
  std::filesystem::path vaultDataDirectory_;
  KeyDatabaseOpener openKeyDatabase_;
};

/// The error values of the data repository: domain "DEKRotation", code -1.
DomainError dekRotationError(const std::string& description);

/// True when `name` can be joined to a folder as one file name: not empty, not "." or "..",
/// and without "/" or NUL.
bool isSafeChunkName(const std::string& name);

}  // namespace ob::vault
