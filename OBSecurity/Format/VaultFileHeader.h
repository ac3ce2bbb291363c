#pragma once
// The security module's model of the 32-byte header that opens a slot-based vault file:
//   0 "KPLR" · 4 version u16 · 6 slot count u16 (1…5) · 8 record size u32 (≥1) ·
//   12 salt (16 bytes) · 28 CRC-32 (IEEE, as zlib) of bytes 0…27; integers little-endian.
// Immutable once made; creating and parsing throw `VaultError`; the byte-form accessors never
// fail (a field that does not convert gives zero bytes and an error log line).

#include <cstdint>
#include <optional>
#include <string>

#include "OBCore/Foundation/Bytes.h"
#include "OBSecurity/Format/VaultError.h"

namespace ob::security {

struct CRC32 {
  static std::uint32_t checksum(const std::uint8_t* bytes, std::size_t length);
  static std::uint32_t checksum(ByteView data);
};

/// Decimal text to a 16-bit number: an optional sign and ASCII digits only; "-" only for 0.
std::optional<std::uint16_t> parseDecimalUInt16(std::string_view text);

class VaultFileHeader {
 public:
  static constexpr const char* magicSignature = "KPLR";
  static const std::string& currentVersionString();
  static constexpr int headerSize = 32;

  VaultFileHeader(const std::string& slotCount, std::uint32_t recordSize, std::optional<ByteView> saltVault);
  VaultFileHeader(std::uint16_t slotCount, std::uint32_t recordSize, ByteView saltVault);
  VaultFileHeader(const std::string& slotCount, std::uint32_t recordSize);
  VaultFileHeader(std::uint16_t slotCount, std::uint32_t recordSize);
  /// Parses the first 32 bytes.
  static VaultFileHeader from(ByteView data);

  const std::string& magic() const { return magic_; }
  const std::string& version() const { return version_; }
  const std::string& slotCount() const { return slotCount_; }
  std::uint32_t recordSize() const { return recordSize_; }
  const Bytes& saltVault() const { return saltVault_; }
  std::uint32_t crc32() const { return crc32_; }

  Bytes magicBytes() const;
  Bytes versionBytes() const;
  Bytes slotCountBytes() const;
  std::uint32_t magicAsUInt32() const;
  std::uint16_t versionAsUInt16() const;
  std::uint16_t slotCountAsUInt16() const;
  bool isValid() const;
  std::uint64_t totalFileSize() const;
  Bytes toData() const;
  bool verifyIntegrity() const;
  std::string description() const;

 private:
  VaultFileHeader() = default;
  std::string magic_, version_, slotCount_;
  std::uint32_t recordSize_ = 0;
  Bytes saltVault_;
  std::uint32_t crc32_ = 0;
};

}  // namespace ob::security
