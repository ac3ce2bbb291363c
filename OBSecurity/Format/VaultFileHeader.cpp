#include "OBSecurity/Format/VaultFileHeader.h"

#include <array>
#include <cstdio>

#include "OBSecurity/Crypto/SecurityPrimitives.h"
#include "OBSecurity/SecurityLog.h"
#include "OBSecurity/Support/HeaderText.h"

namespace ob::security {

namespace {

const std::array<std::uint32_t, 256>& crcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

void putLE16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putLE32(Bytes& b, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
std::uint16_t getLE16(ByteView b, std::size_t o) { return static_cast<std::uint16_t>(b[o] | b[o + 1] << 8); }
std::uint32_t getLE32(ByteView b, std::size_t o) {
  return static_cast<std::uint32_t>(b[o]) | static_cast<std::uint32_t>(b[o + 1]) << 8 |
         static_cast<std::uint32_t>(b[o + 2]) << 16 | static_cast<std::uint32_t>(b[o + 3]) << 24;
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::uint32_t CRC32::checksum(const std::uint8_t* bytes, std::size_t length) {
  if (!bytes || length == 0) return 0;
  const auto& t = crcTable();
  std::uint32_t r = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) r = (r >> 8) ^ t[(r ^ bytes[i]) & 0xFF];
  return r ^ 0xFFFFFFFFu;
}

std::uint32_t CRC32::checksum(ByteView data) { return checksum(data.data(), data.size()); }

std::optional<std::uint16_t> parseDecimalUInt16(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

const std::string& VaultFileHeader::currentVersionString() {
  static const std::string v = std::to_string(VaultConstants::currentVersion);
  return v;
}

VaultFileHeader::VaultFileHeader(const std::string& slotCount, std::uint32_t recordSize,
                                 std::optional<ByteView> saltVault) {
  OB_LOG_INFO(facadeCategory(), "Creating vault header with " + slotCount + " slots, " + std::to_string(recordSize) +
                                    " bytes per slot");
  const std::uint16_t n = parseDecimalUInt16(slotCount).value_or(0);
  if (n < 1 || n > VaultConstants::maxSlots) throw VaultError(VaultError::Code::invalidSlotCount);
  if (recordSize == 0) throw VaultError(VaultError::Code::invalidRecordSize);
  if (saltVault) {
    if (saltVault->size() != static_cast<std::size_t>(VaultConstants::saltSize))
      throw VaultError(VaultError::Code::invalidSaltSize);
    OB_LOG_DEBUG(facadeCategory(), "Using provided salt");
    saltVault_ = toBytes(*saltVault);
  } else {
    try {
      auto s = primitives::randomBytes(VaultConstants::saltSize);
      saltVault_.assign(s.begin(), s.end());
    } catch (const std::exception&) {
      OB_LOG_ERROR(facadeCategory(), "Failed to generate random salt");
      throw VaultError(VaultError::Code::saltGenerationFailed);
    }
    OB_LOG_DEBUG(facadeCategory(), "Generated random salt");
  }
  magic_ = magicSignature;
  version_ = currentVersionString();
  slotCount_ = slotCount;
  recordSize_ = recordSize;
  Bytes crcInput(magic_.begin(), magic_.end());
  putLE16(crcInput, VaultConstants::currentVersion);
  putLE16(crcInput, n);
  putLE32(crcInput, recordSize_);
  crcInput.insert(crcInput.end(), saltVault_.begin(), saltVault_.end());
  crc32_ = CRC32::checksum(crcInput);
  OB_LOG_INFO(facadeCategory(), "Vault header created successfully with CRC32: 0x" + hex8(crc32_));
}

VaultFileHeader::VaultFileHeader(std::uint16_t slotCount, std::uint32_t recordSize, ByteView saltVault)
    : VaultFileHeader(std::to_string(slotCount), recordSize, std::optional<ByteView>(saltVault)) {}
VaultFileHeader::VaultFileHeader(const std::string& slotCount, std::uint32_t recordSize)
    : VaultFileHeader(slotCount, recordSize, std::nullopt) {}
VaultFileHeader::VaultFileHeader(std::uint16_t slotCount, std::uint32_t recordSize)
    : VaultFileHeader(std::to_string(slotCount), recordSize, std::nullopt) {}

VaultFileHeader VaultFileHeader::from(ByteView data) {
  OB_LOG_INFO(facadeCategory(), "Parsing vault header from " + std::to_string(data.size()) + " bytes of data");
  if (data.size() < static_cast<std::size_t>(headerSize)) {
    OB_LOG_ERROR(facadeCategory(), "Insufficient data: got " + std::to_string(data.size()) + " bytes, need " +
                                       std::to_string(headerSize));
    throw VaultError(VaultError::Code::insufficientData);
  }
  const std::string magic(data.begin(), data.begin() + 4);
  if (!isAscii(magic)) {
    OB_LOG_ERROR(facadeCategory(), "Failed to decode magic number as ASCII");
    throw VaultError(VaultError::Code::corruptedData);
  }
  if (magic != magicSignature) {
    OB_LOG_ERROR(facadeCategory(), "Invalid magic signature: got '" + magic + "', expected '" + magicSignature + "'");
    throw VaultError(VaultError::Code::invalidMagicNumber);
  }
  const std::uint16_t version = getLE16(data, 4);
  const std::uint16_t slots = getLE16(data, 6);
  if (slots < 1 || slots > VaultConstants::maxSlots) {
    OB_LOG_ERROR(facadeCategory(), "Invalid slot count: " + std::to_string(slots));
    throw VaultError(VaultError::Code::invalidSlotCount);
  }
  const std::uint32_t recordSize = getLE32(data, 8);
  if (recordSize == 0) {
    OB_LOG_ERROR(facadeCategory(), "Invalid record size: " + std::to_string(recordSize));
    throw VaultError(VaultError::Code::invalidRecordSize);
  }
  VaultFileHeader h;
  h.magic_ = magic;
  h.version_ = std::to_string(version);
  h.slotCount_ = std::to_string(slots);
  h.recordSize_ = recordSize;
  h.saltVault_.assign(data.begin() + 12, data.begin() + 28);
  h.crc32_ = getLE32(data, 28);
  const std::uint32_t computed = CRC32::checksum(data.first(28));
  if (computed != h.crc32_) {
    OB_LOG_ERROR(facadeCategory(), "CRC mismatch: calculated 0x" + hex8(computed) + ", got 0x" + hex8(h.crc32_));
    throw VaultError(VaultError::Code::crcMismatch);
  }
  OB_LOG_INFO(facadeCategory(), "Vault header parsed successfully: " + h.slotCount_ + " slots, " +
                                    std::to_string(recordSize) + " bytes per slot");
  return h;
}

Bytes VaultFileHeader::magicBytes() const {
  if (magic_.size() == 4 && isAscii(magic_)) return Bytes(magic_.begin(), magic_.end());
  OB_LOG_ERROR(facadeCategory(), "Invalid magic string: " + magic_);
  return Bytes(4, 0);
}

Bytes VaultFileHeader::versionBytes() const {
  Bytes b;
  if (auto v = parseDecimalUInt16(version_)) {
    putLE16(b, *v);
    return b;
  }
  OB_LOG_ERROR(facadeCategory(), "Invalid version string: " + version_);
  return Bytes(2, 0);
}

Bytes VaultFileHeader::slotCountBytes() const {
  Bytes b;
  if (auto v = parseDecimalUInt16(slotCount_)) {
    putLE16(b, *v);
    return b;
  }
  OB_LOG_ERROR(facadeCategory(), "Invalid slot count string: " + slotCount_);
  return Bytes(2, 0);
}

std::uint32_t VaultFileHeader::magicAsUInt32() const {
  const auto b = magicBytes();
  return b.size() == 4 ? getLE32(b, 0) : 0;
}
std::uint16_t VaultFileHeader::versionAsUInt16() const { return parseDecimalUInt16(version_).value_or(0); }
std::uint16_t VaultFileHeader::slotCountAsUInt16() const { return parseDecimalUInt16(slotCount_).value_or(0); }

bool VaultFileHeader::isValid() const {
  return magic_ == magicSignature && versionAsUInt16() != 0 && slotCountAsUInt16() != 0 && recordSize_ != 0 &&
         saltVault_.size() == static_cast<std::size_t>(VaultConstants::saltSize);
}

std::uint64_t VaultFileHeader::totalFileSize() const {
  return static_cast<std::uint64_t>(slotCountAsUInt16()) * recordSize_ + headerSize;
}

Bytes VaultFileHeader::toData() const {
  Bytes out = magicBytes();
  const auto v = versionBytes(), s = slotCountBytes();
  out.insert(out.end(), v.begin(), v.end());
  out.insert(out.end(), s.begin(), s.end());
  putLE32(out, recordSize_);
  out.insert(out.end(), saltVault_.begin(), saltVault_.end());
  putLE32(out, crc32_);
  return out;
}

bool VaultFileHeader::verifyIntegrity() const {
  Bytes in = magicBytes();
  const auto v = versionBytes(), s = slotCountBytes();
  in.insert(in.end(), v.begin(), v.end());
  in.insert(in.end(), s.begin(), s.end());
  putLE32(in, recordSize_);
  in.insert(in.end(), saltVault_.begin(), saltVault_.end());
  if (CRC32::checksum(in) != crc32_) return false;
  return isValid();
}

std::string VaultFileHeader::description() const {
  return "VaultFileHeader {\n"
         "    magic: \"" + magic_ + "\"\n"
         "    version: " + version_ + " (" + std::to_string(versionAsUInt16()) + ")\n"
         "    slotCount: " + slotCount_ + " (" + std::to_string(slotCountAsUInt16()) + ")\n"
         "    recordSize: " + std::to_string(recordSize_) + " bytes\n"
         "    saltVault: " + std::to_string(saltVault_.size()) + " bytes\n"
         "    crc32: 0x" + hex8(crc32_) + "\n"
         "    totalFileSize: " + std::to_string(totalFileSize()) + " bytes\n"
         "    isValid: " + (isValid() ? "true" : "false") + "\n"
         "}";
}

}  // namespace ob::security
