#pragma once
// The slot record of a vault password slot and its pointer part.
//
// Plain record (484 bytes when built here; sealed with AES-256-GCM under the slot key it is
// 512 bytes): slotVersion u16 · ptrLen u16 · 32-byte slot database key · pointer part
// (ptrLen bytes) · slot identifier as UTF-8 (at most 24 bytes) · zero padding.
// Pointer part: ptrVersion u8 · storeType u8 · pflags u16 · pathLen u16 · path (the UTF-8 of a
// base-62 text). Integers little-endian. The slot name is the base-62 text of the path bytes.
//
// Values own their bytes and may be used from any thread. Construction never throws except
// where random bytes cannot be had; `forStorage` and the reader refuse what does not fit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Foundation/Bytes.h"

namespace ob::vault {

/// `length` random bytes from the crypto core, else from getrandom(2); throws when neither
/// source delivers (never returns fewer or guessable bytes).
SecureBytes secureRandomBytes(std::size_t length);

struct PtrBlob {
  std::uint8_t ptrVersion = 1;
  std::uint8_t storeType = 1;
  std::uint16_t pflags = 1;
  std::uint16_t pathLen = 0;
  Bytes pathOrUrl;

  /// A pointer part with a random path: base-62 of 16 random bytes.
  static PtrBlob random(std::uint8_t storeType = 1, std::uint16_t pflags = 1, std::uint8_t ptrVersion = 1);
  /// A pointer part whose path is base-62 of HKDF-SHA512(key, no salt, no info, 16 bytes);
  /// the same key always gives the same path.
  static PtrBlob fromRemoteSlotKey(std::uint8_t storeType, std::uint16_t pflags, const std::string& remoteSlotKey,
                                   std::uint8_t ptrVersion = 1);
  /// Reads a pointer part; `VaultError::invalidSlotData` when shorter than 8 bytes or than
  /// 6 + pathLen. Bytes after the path are ignored.
  static PtrBlob parse(ByteView bytes);

  Bytes serialize() const;
  /// Base-62 (0-9, A-Z, a-z) of the bytes read as one big-endian number; "0" for none.
  static std::string encodeBase62(ByteView data);

  bool operator==(const PtrBlob&) const = default;
};

struct SlotData {
  std::uint16_t slotVersion = 1;
  std::uint16_t ptrLen = 0;
  SecureBytes slotDBKey;
  PtrBlob ptrBlob;
  std::string remote_slot_key;
  std::uint16_t pad16 = 0;
  std::optional<Bytes> paddingData;
  std::optional<Bytes> vaultSalt;  // carried in memory only, never serialised

  SlotData() = default;
  /// `pad` 0 asks for the padding that makes the record 484 bytes; no pointer part draws a
  /// random one; no remote key writes 24 characters "0".
  SlotData(ByteView dbKey, std::uint16_t pad, std::optional<PtrBlob> ptrBlob, std::uint16_t slotVersion,
           std::optional<std::string> remoteSlotKey);

  /// A record of a new slot: 32 random database-key bytes, a random path, the identifier.
  /// Refuses (`VaultError::invalidSlotData`) an identifier over 24 UTF-8 bytes or a record
  /// whose content would not fit 484 bytes, before anything is written anywhere.
  static SlotData forStorage(const std::string& slotId);

  Bytes serialize() const;
  std::string slotName() const;
  /// 512 random bytes: the size of one sealed record.
  static Bytes generateDummySlotBytes();
  /// Content length before the padding.
  std::size_t contentLength() const;

  bool operator==(const SlotData&) const = default;
};

/// Reads one plain slot record. Input shorter than 62 bytes gives an empty list; a pointer
/// part or identifier that runs past the input, or a pointer part too short for itself, is
/// `VaultError::invalidSlotData`. The identifier is the 24 bytes after the pointer part with
/// trailing NUL bytes removed (empty when not UTF-8), or `remoteSlotKey` when given.
std::vector<SlotData> parseSlotRecord(ByteView bytes, const std::optional<std::string>& remoteSlotKey = std::nullopt);

bool isValidUtf8(std::string_view text);

}  // namespace ob::vault
