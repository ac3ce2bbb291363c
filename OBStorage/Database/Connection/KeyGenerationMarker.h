#pragma once
// The file beside a database that processes sharing it use to coordinate a rekey.
//
// "<database>-keylock" is locked exclusively (flock) for the whole of a rekey and shared
// while a connection opens, so no process opens a file half-way through a rekey. It holds
// the key generation (how many rekeys the file has seen) and a fingerprint of the key the
// last rekey retired. A connection whose statement fails reads it: a generation newer than
// the one it opened under means the file was re-keyed by someone else (`keyChanged`), and
// an opening key equal to the retired one is an outdated key, not a damaged file. The
// fingerprint is an HMAC of a fixed label under the key; it reveals nothing of the key.
// Created with mode 0600 on the first rekey; absent means generation 0.

#include <cstdint>
#include <optional>
#include <string>

#include "OBCore/Foundation/Bytes.h"

namespace ob {

class KeyGenerationMarker {
 public:
  static constexpr std::size_t fingerprintLength = 16;

  struct State {
    std::uint64_t generation = 0;
    Bytes retiredKeyFingerprint;  // empty when no rekey has happened
  };

  /// A held lock on the marker; released on destruction.
  class Lock {
   public:
    Lock() = default;
    explicit Lock(int fd) : fd_(fd) {}
    Lock(Lock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Lock& operator=(Lock&& o) noexcept;
    ~Lock();
    bool held() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }

   private:
    int fd_ = -1;
  };

  static std::string markerPath(const std::string& databasePath);

  /// The marker's state; generation 0 when it is absent or unreadable.
  static State read(const std::string& databasePath);
  /// Parses the stored bytes; nullopt for anything but the exact layout.
  static std::optional<State> parse(ByteView bytes);
  static Bytes serialize(const State& state);

  /// Exclusive lock for a rekey, creating the marker (0600). Waits up to `timeoutMs`;
  /// throws SQLCipherError::databaseLocked when another process keeps it longer.
  static Lock lockExclusive(const std::string& databasePath, int timeoutMs);
  /// Shared lock while opening; no lock (and no file created) when the marker is absent.
  static Lock lockShared(const std::string& databasePath, int timeoutMs);
  /// Writes a new state through a held exclusive lock, durably.
  static void write(const Lock& lock, const State& state);

  static Bytes fingerprint(const SecureBytes& key);
};

}  // namespace ob
