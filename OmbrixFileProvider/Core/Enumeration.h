#pragma once
// What every enumerator shares: the observer interfaces it answers, the context copied from
// the extension, and the item builders of listing rows.
//
// Enumerators are plain objects called from any thread; each call runs to its end on the
// caller's thread (the caller chooses the thread) and answers its observer exactly once with
// a finishing call. The invalidation flag is the only shared state.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OmbrixFileProvider/Core/FileProviderError.h"
#include "OmbrixFileProvider/Core/FileProviderItem.h"
#include "OmbrixFileProvider/Core/RuntimeSecretStore.h"
#include "OmbrixFileProvider/Core/VaultKeyManager.h"

namespace ob::fileprovider {

class EnumerationObserver {
 public:
  virtual ~EnumerationObserver() = default;
  virtual std::optional<int> suggestedPageSize() const { return std::nullopt; }
  virtual void didEnumerateItems(std::vector<FileProviderItem> items) = 0;
  /// `nextPage` empty: the listing is complete.
  virtual void finishEnumerating(std::optional<std::string> nextPage) = 0;
  virtual void finishEnumeratingWithError(const FileProviderError& error) = 0;
};

class ChangeObserver {
 public:
  virtual ~ChangeObserver() = default;
  virtual std::optional<int> suggestedBatchSize() const { return std::nullopt; }
  virtual void didUpdateItems(std::vector<FileProviderItem> items) = 0;
  virtual void didDeleteItems(std::vector<std::string> identifiers) = 0;
  virtual void finishEnumeratingChanges(std::string anchor, bool moreComing) = 0;
  virtual void finishEnumeratingWithError(const FileProviderError& error) = 0;
};

class Enumerator {
 public:
  virtual ~Enumerator() = default;
  virtual void invalidate() { invalidated_ = true; }
  bool isInvalidated() const { return invalidated_; }
  virtual void enumerateItems(EnumerationObserver& observer, const std::string& page) = 0;
  virtual void enumerateChanges(ChangeObserver& observer, const std::string& anchor) = 0;
  virtual std::string currentSyncAnchor() = 0;

 private:
  std::atomic<bool> invalidated_{false};
};

/// The extension's identity and services as an enumerator needs them.
struct EnumeratorContext {
  std::filesystem::path slotDirectory;
  std::string vaultName, userId, workspaceId, vaultId;
  DomainFlags domain;
  RuntimeSecretStore* secrets = nullptr;
  VaultKeyManager* keyManager = nullptr;
  Clock* clock = nullptr;
  /// The vault's read-only flag, read afresh for every item.
  std::function<bool()> isReadOnlyMode;

  /// The vault key from the secret store (slot = the slot folder's name), else from the key
  /// manager with its cache; empty when none is known.
  SecureBytes resolveVaultKey() const;
};

/// A folder listing's item (versions from the row's current version, downloaded = synced).
FileProviderItem makeListingItem(const FileManifest& row, const EnumeratorContext& context);
/// A working-set item (no versions, downloaded; an integrity failure shows as an error).
FileProviderItem makeWorkingSetItem(const FileManifest& row, const EnumeratorContext& context);
/// The error an enumerator answers for a failure of its own reading.
FileProviderError enumerationError(const std::exception& error);

}  // namespace ob::fileprovider
