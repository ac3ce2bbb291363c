#pragma once
// Fixed values of the vault container's byte formats: the vault key file ("key.ombrix"),
// the slot record and its pointer part, and the per-vault key database's file name.
// Integers of every format are little-endian.

#include <cstddef>
#include <cstdint>

namespace ob::vault {

struct VaultFileConstants {
  VaultFileConstants() = delete;
  static constexpr const char* magic = "KPLR";
  static constexpr std::uint16_t version = 1;
  static constexpr int headerSize = 32;
  static constexpr int saltSize = 16;
  static constexpr std::uint16_t defaultRecordSize = 512;
  static constexpr std::uint16_t slotVersion = 1;
  static constexpr std::uint16_t slotDBKeySize = 32;
  static constexpr std::uint8_t ptrVersion = 1;
  static constexpr std::uint16_t ptrLen = 2;
  static constexpr int maxSlots = 5;
  static constexpr const char* componentNameOld = "key.ombrix";
  static constexpr const char* componentNameNew = "key-ombrix.db";

  /// Length of a plain slot record; sealed with AES-256-GCM it takes `defaultRecordSize`.
  static constexpr std::size_t plainRecordSize = 484;
  /// Longest slot identifier a record carries (the reader takes exactly this many bytes).
  static constexpr std::size_t remoteSlotKeySize = 24;
  /// Shortest input that can hold a record's fixed fields, a pointer part and the key.
  static constexpr std::size_t minimumRecordInput = 62;
};

}  // namespace ob::vault
