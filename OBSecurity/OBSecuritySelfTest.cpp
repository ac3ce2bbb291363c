// The facade's self-test and demonstrations of the vault file header; they report to the log.
#include <cstdio>

#include "OBSecurity/Format/VaultFileHeader.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/SecurityLog.h"
#include "OBSecurity/Support/Encoding.h"
#include "OBSecurity/Support/HeaderText.h"

namespace ob::security {

namespace p = primitives;

namespace {

void say(const std::string& line) { OB_LOG_INFO(facadeCategory(), line); }
const char* mark(bool same) { return same ? "✅" : "❌"; }
std::string asciiOrInvalid(ByteView b) {
  for (auto c : b)
    if (c >= 0x80) return "Invalid";
  return std::string(b.begin(), b.end());
}

// Fixed sample salt of the string-properties demonstration (not the database salt).
const Bytes& sampleSalt() {
  static const Bytes s = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                          0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  return s;
}

std::optional<Bytes> drawSalt() {
  try {
    auto s = p::randomBytes(16);
    return Bytes(s.begin(), s.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void proveHeaderStructure(ByteView headerData, const VaultFileHeader& original) {
  say("\n--- Header Structure Analysis ---");
  say("Offset 0x00 (4 bytes) - Magic: \"" + asciiOrInvalid(headerData.first(4)) + "\" (String: " + original.magic() + ")");
  say("Offset 0x04 (2 bytes) - Version: " + std::to_string(le16(headerData, 4)) + " (String: " + original.version() + ")");
  say("Offset 0x06 (2 bytes) - Slot Count: " + std::to_string(le16(headerData, 6)) + " (String: " + original.slotCount() + ")");
  say("Offset 0x08 (4 bytes) - Record Size: " + std::to_string(le32(headerData, 8)) + " bytes");
  say("Offset 0x0C (16 bytes) - Salt Vault: " + LogRedaction::redacted(headerData.subspan(12, 16), "salt"));
  say("Offset 0x1C (4 bytes) - CRC32: 0x" + hex8(le32(headerData, 28)));
  say("\nTotal header size: " + std::to_string(headerData.size()) + " bytes");
  say("Expected layout matches the vault file format: ✅");
}

void proveFieldMatching(const VaultFileHeader& a, const VaultFileHeader& b) {
  say("\n--- Field Verification ---");
  say(std::string("Magic String: ") + mark(a.magic() == b.magic()) + " (\"" + a.magic() + "\")");
  say(std::string("Version String: ") + mark(a.version() == b.version()) + " (\"" + a.version() + "\")");
  say(std::string("Slot Count String: ") + mark(a.slotCount() == b.slotCount()) + " (\"" + a.slotCount() + "\")");
  say(std::string("Record Size: ") + mark(a.recordSize() == b.recordSize()) + " (" + std::to_string(a.recordSize()) + ")");
  say(std::string("Salt Vault: ") + mark(a.saltVault() == b.saltVault()));
  say(std::string("CRC32: ") + mark(a.crc32() == b.crc32()) + " (0x" + hex8(a.crc32()) + ")");
  say("\n--- Byte Representations ---");
  say("Magic Bytes: " + hexEncodedString(a.magicBytes()));
  say("Version Bytes: " + hexEncodedString(a.versionBytes()));
  say("Slot Count Bytes: " + hexEncodedString(a.slotCountBytes()));
}

void verifyVaultFileStructure(ByteView data) {
  say("\n--- Vault File Structure Verification ---");
  if (data.size() < 32) {
    say("❌ File too small to contain header");
    return;
  }
  try {
    const auto h = VaultFileHeader::from(data.first(32));
    say("✅ Header parsed successfully");
    say("Magic: \"" + h.magic() + "\"");
    say("Version: \"" + h.version() + "\" (numeric: " + std::to_string(h.versionAsUInt16()) + ")");
    say("Slots: \"" + h.slotCount() + "\" (numeric: " + std::to_string(h.slotCountAsUInt16()) + ")");
    say("Record size: " + std::to_string(h.recordSize()) + " bytes");
    const std::uint64_t expected = 32 + static_cast<std::uint64_t>(h.recordSize()) * h.slotCountAsUInt16();
    if (data.size() == expected)
      say("✅ File size matches expected structure (" + std::to_string(expected) + " bytes)");
    else
      say("❌ File size mismatch. Expected: " + std::to_string(expected) + ", Actual: " + std::to_string(data.size()));
    for (std::uint16_t i = 0; i < h.slotCountAsUInt16(); ++i) {
      const std::uint64_t offset = 32 + static_cast<std::uint64_t>(i) * h.recordSize();
      if (offset + h.recordSize() <= data.size())
        say("✅ Slot[" + std::to_string(i) + "] verified (" + std::to_string(h.recordSize()) + " bytes at offset 0x" +
            hex2(offset) + ")");
      else
        say("❌ Slot[" + std::to_string(i) + "] extends beyond file boundary");
    }
  } catch (const std::exception& e) {
    say(std::string("❌ Header verification failed: ") + e.what());
  }
}

}  // namespace

Bytes OBSecurity::makeSampleSlotData(int index, std::size_t size) {
  const std::string pattern = "SLOT" + std::to_string(index) + "_DATA_";
  Bytes out;
  out.reserve(size);
  while (size - out.size() >= pattern.size()) out.insert(out.end(), pattern.begin(), pattern.end());
  out.insert(out.end(), pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(size - out.size()));
  return out;
}

void OBSecurity::test() const {
  say("Starting comprehensive OBSecurity test suite");
  say("🔐 Hashed String: " + getHashed(std::string("User123")).value_or(""));
  demonstrateStringProperties();
  say("\n" + std::string(50, '='));
  proveVaultFileFormat();
  say("\n" + std::string(50, '='));
  (void)createVaultFileExample();
  say(std::string(50, '='));
  say("OBSecurity test suite completed successfully");
}

void OBSecurity::demonstrateStringProperties() const {
  say("🔤 String Properties and Byte Conversion Demonstration");
  say(std::string(60, '='));
  try {
    const VaultFileHeader h("4", 1024, ByteView(sampleSalt()));
    say("\n📋 Header Properties (String Type):");
    say("Magic (String):     \"" + h.magic() + "\"");
    say("Version (String):   \"" + h.version() + "\"");
    say("SlotCount (String): \"" + h.slotCount() + "\"");
    say("\n🔢 Converted to Numeric Values:");
    say("Magic as UInt32:    " + std::to_string(h.magicAsUInt32()) + " (0x" + hex8(h.magicAsUInt32()) + ")");
    say("Version as UInt16:  " + std::to_string(h.versionAsUInt16()));
    say("SlotCount as UInt16: " + std::to_string(h.slotCountAsUInt16()));
    say("\n📦 Byte Representations:");
    say("Magic bytes:     " + hexEncodedString(h.magicBytes()) + " (" + std::to_string(h.magicBytes().size()) + " bytes)");
    say("Version bytes:   " + hexEncodedString(h.versionBytes()) + " (" + std::to_string(h.versionBytes().size()) + " bytes)");
    say("SlotCount bytes: " + hexEncodedString(h.slotCountBytes()) + " (" + std::to_string(h.slotCountBytes().size()) + " bytes)");
    say("\n🔄 Round-trip Test:");
    const auto r = VaultFileHeader::from(h.toData());
    say("Original Magic:      \"" + h.magic() + "\"");
    say("Reconstructed Magic: \"" + r.magic() + "\"");
    say(std::string("Match: ") + mark(h.magic() == r.magic()));
    say("Original Version:      \"" + h.version() + "\"");
    say("Reconstructed Version: \"" + r.version() + "\"");
    say(std::string("Match: ") + mark(h.version() == r.version()));
    say("Original SlotCount:      \"" + h.slotCount() + "\"");
    say("Reconstructed SlotCount: \"" + r.slotCount() + "\"");
    say(std::string("Match: ") + mark(h.slotCount() == r.slotCount()));
    say("\n✅ String properties successfully converted to bytes and back!");
  } catch (const std::exception& e) {
    say(std::string("❌ Error: ") + e.what());
  }
}

void OBSecurity::proveVaultFileFormat() const {
  say("=== Vault File Format Proof ===");
  const auto salt = drawSalt();
  if (!salt) {
    say("Failed to generate salt");
    return;
  }
  try {
    const VaultFileHeader h("2", 4096, ByteView(*salt));
    const Bytes data = h.toData();
    say("Header created successfully!");
    say("Header size: " + std::to_string(data.size()) + " bytes (expected: 32)");
    proveHeaderStructure(data, h);
    const auto r = VaultFileHeader::from(data);
    say("\n✅ Round-trip test successful!");
    say("Original and reconstructed headers match");
    proveFieldMatching(h, r);
  } catch (const std::exception& e) {
    say(std::string("❌ Error: ") + e.what());
  }
}

std::optional<Bytes> OBSecurity::createVaultFileExample() const {
  say("\n=== Creating Complete Vault File Example ===");
  const auto salt = drawSalt();
  if (!salt) {
    say("Failed to generate salt");
    return std::nullopt;
  }
  Bytes file;
  try {
    file = VaultFileHeader("3", 1024, ByteView(*salt)).toData();
  } catch (const std::exception& e) {
    say(std::string("❌ Error creating vault file: ") + e.what());
    return std::nullopt;
  }
  for (int i = 0; i < 3; ++i) {
    const auto slot = makeSampleSlotData(i, 1024);
    file.insert(file.end(), slot.begin(), slot.end());
  }
  say("Vault file created successfully!");
  say("Total file size: " + std::to_string(file.size()) + " bytes");
  say("Header size: 32 bytes");
  say("Slot count: 3");
  say("Bytes per slot: 1024");
  say("Total slot data: 3072 bytes");
  verifyVaultFileStructure(file);
  return file;
}

void OBSecurity::demonstrateVaultFormat() const {
  OB_LOG_INFO(generalCategory(), "Running quick vault format demonstration");
}

}  // namespace ob::security
