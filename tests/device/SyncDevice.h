#pragma once
// One simulated device of a user, for tests that run two or more of them against one local
// development service: its own OMBRIX_HOME, its own Secret Service (the caller runs the
// process under scripts/with-secret-service.sh), a real slot folder (SQLCipher data and info
// databases, "Data" chunk files), the File Provider item interface writing files as the mount
// does (64 KiB chunks sealed under a DEK wrapped for the vault), and a real `SyncEngine` for
// push and pull.
//
// Every operation opens what it needs from the device folder and the Secret Service and
// leaves everything durable when it returns, so each may run in a process of its own and a
// process killed at any point is followed by a fresh one. Secrets (access token, database
// key, vault seed, user seed, the exchange key) live only in the Secret Service.
//
// The vault's key material reaches a second device the way a second device of the same user
// receives it: the new device opens a key-exchange session with a fresh ML-KEM-768 key, the
// first wraps a transfer key to it and posts the vault (name, root-key slot, seed) as
// data-exchange packages, sealed with AES-256-GCM under that key.
//
// Not thread-safe: one operation at a time.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"

namespace ob {
class KeySlotConfig;
}

namespace ob::testing::device {

class SyncDevice {
 public:
  /// `home`: the device's own folder (its OMBRIX_HOME).
  explicit SyncDevice(std::filesystem::path home);
  ~SyncDevice();
  SyncDevice(const SyncDevice&) = delete;
  SyncDevice& operator=(const SyncDevice&) = delete;

  // ---- Account and vault ----
  /// Signs in to the service at `baseUrl` (auto sign-in of the development service) as
  /// `email` from this device, and registers the device's exchange key.
  void signIn(const std::string& baseUrl, const std::string& email, const std::string& deviceId);
  /// Makes the user's keys, a new personal vault (seed, root key, slot signing key) and its
  /// slot folder, and registers the vault with the service.
  void createVault(const std::string& vaultName);
  /// Second device: opens a key-exchange session for the user's vaults; answers its id.
  std::string requestVault();
  /// First device: answers every open session of the user with the vault's key material.
  int sendVault();
  /// Second device: takes the vault from the answered session and makes its slot folder.
  void receiveVault();

  // ---- Items, as the mount writes and reads them ("a/b/c.txt", "/" separated) ----
  /// Creates the file, or replaces the content of an existing one. Parents must exist.
  void write(const std::string& path, const Bytes& content);
  void mkdir(const std::string& path);
  /// Deletes a file or a folder with everything below it.
  void remove(const std::string& path);
  /// The verified plaintext, or nothing when the path names no active file.
  std::optional<Bytes> read(const std::string& path);

  // ---- Sync ----
  /// One push cycle; whether nothing failed.
  bool push();
  /// Pull cycles and waiting-file passes until no row waits (at most `rounds`).
  void pull(int rounds = 4);
  /// Called at the named points of the download side, at each step of the chunk commit
  /// ("commit-<step>-<index>") and at those of a file's push; tests end the process there.
  void setCheckpoint(std::function<void(std::string_view)> checkpoint);

  /// Rows, chunk rows, plaintext hashes, conflict rows and stray files, as JSON. With a
  /// folder, only files below it are read for their hashes.
  nlohmann::json dump(const std::optional<std::string>& folder = std::nullopt);

  const std::filesystem::path& home() const { return home_; }

  // ---- The device's mount (the two-device mount tests) ----
  /// What the extension daemon serving this device's slot needs.
  struct MountKeys {
    std::string domainIdentifier, userId, vaultName;
    std::filesystem::path slotDirectory;
    SecureBytes databaseKey, vaultSeed;
    /// The vault's root-key record, as the vault's key database keeps it.
    std::shared_ptr<const KeySlotConfig> rootKey;
  };
  MountKeys mountKeys();
  // (end of section)

 private:
  struct State;
  std::filesystem::path home_;
  std::unique_ptr<State> state_;
};

/// The content the tests write: `size` bytes drawn from `seed`, different at every offset.
Bytes contentPattern(std::size_t size, std::uint8_t seed);
/// Lower-case hex SHA-256.
std::string sha256Hex(ByteView data);

/// "commit-intentWritten-0" and so on: the checkpoint name of a chunk-commit step.
std::string commitCheckpointName(int step, std::size_t index);

}  // namespace ob::testing::device
