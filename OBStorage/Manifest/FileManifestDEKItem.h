#pragma once
// A manifest seen through the key-wrapping contracts of the DEK manager, so key opening and
// re-wrapping after a change of parent work on manifests generically. Holds its own copy.

#include <memory>

#include "OBStorage/Manifest/FileManifest.h"
#include "crypto/DEK/DEKManager.h"

namespace ob {

class FileManifestDEKItem final : public DEKRotatableItem {
 public:
  explicit FileManifestDEKItem(FileManifest manifest) : manifest_(std::move(manifest)) {}

  const FileManifest& manifest() const { return manifest_; }

  std::string id() const override { return manifest_.id; }
  std::optional<std::string> parentId() const override { return manifest_.parentId; }
  std::optional<std::string> encapDekByVault() const override { return manifest_.encapDekByVault; }
  std::optional<std::string> encapCipherTextByVault() const override { return manifest_.encapCipherTextByVault; }
  std::optional<std::string> encryptedDekByParent() const override { return manifest_.encryptedDekByParent; }
  std::optional<std::string> vaultPublicKey() const override { return manifest_.vaultPublicKey; }
  std::optional<std::string> vaultPublicKeyVersion() const override { return manifest_.vaultPublicKeyVersion; }
  bool isDirectory() const override { return manifest_.isDirectory(); }
  std::unique_ptr<DEKRotatableItem> withUpdatedEncryptedDekByParent(const std::string& wrapped) const override {
    return std::make_unique<FileManifestDEKItem>(manifest_.withUpdatedEncryptedDekByParent(wrapped));
  }

 private:
  FileManifest manifest_;
};

}  // namespace ob
