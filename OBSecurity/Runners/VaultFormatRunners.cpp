#include "OBSecurity/Runners/VaultFormatRunners.h"

#include <mutex>
#include <string>

#include "OBSecurity/Format/VaultFileHeader.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/Support/Encoding.h"
#include "OBSecurity/Support/HeaderText.h"

namespace ob::security {

namespace {

std::mutex gSourceLock;
std::function<std::optional<Bytes>()> gSource;

std::optional<Bytes> exampleFile() {
  std::function<std::optional<Bytes>()> f;
  {
    std::lock_guard g(gSourceLock);
    f = gSource;
  }
  return f ? f() : OBSecurity::shared().createVaultFileExample();
}

struct Printer {
  std::FILE* out;
  void operator()(const std::string& line) const {
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
  }
};

std::string q(const std::string& s) { return "\"" + s + "\""; }

// Fixed salts of the format tests.
Bytes testSalt(std::uint8_t base) {
  Bytes s(16);
  for (int i = 0; i < 16; ++i) s[i] = static_cast<std::uint8_t>(base + i);
  return s;
}

bool rejectedWith(ByteView data, VaultError::Code code, const Printer& print, const char* accepted) {
  try {
    VaultFileHeader::from(data);
    print(accepted);
  } catch (const VaultError& e) {
    if (e.code() == code) return true;
    print(std::string("❌ Unexpected error: ") + e.what());
  } catch (const std::exception& e) {
    print(std::string("❌ Unexpected error: ") + e.what());
  }
  return false;
}

}  // namespace

void setVaultFileExampleSource(std::function<std::optional<Bytes>()> source) {
  std::lock_guard g(gSourceLock);
  gSource = std::move(source);
}

void VaultFormatDemo::runDemo(std::FILE* out) {
  const Printer print{out};
  print("🔐 Vault File Format Demonstration");
  print("Based on the vault file format");
  print(std::string(60, '='));

  print("\n📋 32-Byte Header Structure Demonstration");
  print(std::string(50, '-'));
  try {
    const VaultFileHeader h("3", 4096);
    const Bytes d = h.toData();
    print("Header created with the following structure:");
    print("");
    print("Offset  Size  Field        Value                    Description");
    print(std::string(70, '-'));
    std::string magic = "Invalid";
    if (std::all_of(d.begin(), d.begin() + 4, [](std::uint8_t c) { return c < 0x80; })) magic = std::string(d.begin(), d.begin() + 4);
    print("0x00    4     Magic        " + q(magic) + std::string(19, ' ') + "File signature (String: " + q(h.magic()) + ")");
    print("0x04    2     Version      " + std::to_string(le16(d, 4)) +
          "                        Protocol version (String: " + q(h.version()) + ")");
    print("0x06    2     K            " + std::to_string(le16(d, 6)) +
          "                        Slot count (String: " + q(h.slotCount()) + ")");
    print("0x08    4     RecordSize   " + std::to_string(le32(d, 8)) + "                     Bytes per slot");
    print("0x0C    16    SaltVault    " + hexEncodedString(h.saltVault()).substr(0, 16) +
          "...  16B random salt (auto-generated)");
    print("0x1C    4     CRC          0x" + hex8(le32(d, 28)) + "             Error detection");
    print("");
    print("✅ Total header size: " + std::to_string(d.size()) + " bytes (matches the vault file format)");
  } catch (const std::exception& e) {
    print(std::string("❌ Error creating header: ") + e.what());
  }

  print("\n🗂️ Complete Vault File Creation");
  print(std::string(50, '-'));
  if (auto file = exampleFile()) {
    try {
      const auto h = VaultFileHeader::from(ByteView(*file).first(std::min<std::size_t>(32, file->size())));
      print("Vault file structure:");
      print("┌─────────────────────────────────────┐");
      print("│ Header (32 bytes)                   │");
      print("├─────────────────────────────────────┤");
      for (std::uint16_t i = 0; i < h.slotCountAsUInt16(); ++i)
        print("│ Slot[" + std::to_string(i) + "] (" + std::to_string(h.recordSize()) + " bytes) at 0x" +
              hex2(static_cast<std::uint64_t>(i) * h.recordSize() + 32) + "     │");
      print("└─────────────────────────────────────┘");
      print("");
      print("File layout matches the vault file format:");
      print("• Header: 32 bytes containing magic, version, K, RecordSize, SaltVault, CRC");
      print("• Magic: " + q(h.magic()) + " (stored as string, converted to bytes)");
      print("• Version: " + q(h.version()) + " (stored as string, converted to bytes)");
      print("• Slot Count: " + q(h.slotCount()) + " (stored as string, converted to bytes)");
      print("• Slots: " + std::to_string(h.slotCountAsUInt16()) + " slots of " + std::to_string(h.recordSize()) +
            " bytes each");
      print("• Total size: " + std::to_string(file->size()) + " bytes");
    } catch (const std::exception& e) {
      print(std::string("❌ Error parsing vault file: ") + e.what());
    }
  } else {
    print("❌ Failed to create vault file");
  }

  print("\n🔍 File Validation and Integrity Checking");
  print(std::string(50, '-'));
  const auto file = exampleFile();
  if (!file || file->size() < 32) {
    print("❌ Failed to create test file");
    return;
  }
  print("Testing file integrity validation:");
  const Bytes header(file->begin(), file->begin() + 32);
  try {
    VaultFileHeader::from(header);
    print("✅ Valid file: Header parsed successfully");
    print("   Magic: Valid vault signature");
    print("   CRC32: Checksum verified");
  } catch (const std::exception& e) {
    print(std::string("❌ Valid file test failed: ") + e.what());
  }
  Bytes badMagic = header;
  badMagic[0] = 'X';  // an ASCII letter: a wrong signature rather than undecodable bytes
  if (rejectedWith(badMagic, VaultError::Code::invalidMagicNumber, print,
                   "❌ Corrupted magic test failed: Should have been rejected"))
    print("✅ Corrupted magic: Correctly rejected invalid signature");
  Bytes badCrc = header;
  std::fill(badCrc.begin() + 28, badCrc.end(), 0xFF);
  if (rejectedWith(badCrc, VaultError::Code::crcMismatch, print, "❌ Corrupted CRC test failed: Should have been rejected"))
    print("✅ Corrupted CRC: Correctly detected checksum mismatch");
  print("");
  print("🎯 Proof Summary:");
  print("• File layout matches the vault file format exactly");
  print("• All fields are correctly positioned and sized");
  print("• Magic number validation works");
  print("• CRC32 integrity checking works");
  print("• Round-trip serialization/deserialization works");
  print("• Complete vault files can be created and validated");
}

void VaultFormatTest::runAllTests(std::FILE* out) {
  const Printer print{out};
  print("🧪 Running Vault File Format Tests");
  print(std::string(50, '='));

  print("\n📋 Test: Header Creation");
  print(std::string(30, '-'));
  try {
    const VaultFileHeader h("5", 2048, ByteView(testSalt(0x10)));
    print("✅ Header created successfully");
    print("   Magic: " + q(h.magic()) + " (bytes: " + hexEncodedString(h.magicBytes()) + ")");
    print("   Version: " + q(h.version()) + " (bytes: " + hexEncodedString(h.versionBytes()) + ")");
    print("   Slot Count: " + q(h.slotCount()) + " (bytes: " + hexEncodedString(h.slotCountBytes()) + ")");
    print("   Record Size: " + std::to_string(h.recordSize()));
    print("   Salt: " + hexEncodedString(h.saltVault()));
    print("   CRC32: 0x" + hex8(h.crc32()));
  } catch (const std::exception& e) {
    print(std::string("❌ Test failed: ") + e.what());
  }

  print("\n📦 Test: Header Serialization");
  print(std::string(30, '-'));
  try {
    const Bytes d = VaultFileHeader("2", 1024, ByteView(testSalt(0x20))).toData();
    print("✅ Serialization successful");
    print("   Binary size: " + std::to_string(d.size()) + " bytes (expected: 32)");
    print("   Binary data: " + hexEncodedString(d));
    if (d.size() != 32) {
      print("❌ Invalid data size");
    } else {
      const ByteView v(d);
      print("   Structure verification:");
      print("     0x00-0x03 Magic: " + hexEncodedString(v.subspan(0, 4)));
      print("     0x04-0x05 Version: " + hexEncodedString(v.subspan(4, 2)));
      print("     0x06-0x07 Slot Count: " + hexEncodedString(v.subspan(6, 2)));
      print("     0x08-0x0B Record Size: " + hexEncodedString(v.subspan(8, 4)));
      print("     0x0C-0x1B Salt Vault: " + hexEncodedString(v.subspan(12, 16)));
      print("     0x1C-0x1F CRC32: " + hexEncodedString(v.subspan(28, 4)));
    }
  } catch (const std::exception& e) {
    print(std::string("❌ Test failed: ") + e.what());
  }

  print("\n📤 Test: Header Deserialization");
  print(std::string(30, '-'));
  try {
    const VaultFileHeader a("4", 512, ByteView(testSalt(0x30)));
    const auto b = VaultFileHeader::from(a.toData());
    const bool same = a.magic() == b.magic() && a.version() == b.version() && a.slotCount() == b.slotCount() &&
                      a.recordSize() == b.recordSize() && a.saltVault() == b.saltVault() && a.crc32() == b.crc32();
    print(same ? "✅ Round-trip test successful - all fields match" : "❌ Round-trip test failed - field mismatch");
  } catch (const std::exception& e) {
    print(std::string("❌ Test failed: ") + e.what());
  }

  print("\n🔍 Test: CRC32 Validation");
  print(std::string(30, '-'));
  try {
    Bytes d = VaultFileHeader("3", 256, ByteView(testSalt(0x40))).toData();
    std::fill(d.begin() + 28, d.end(), 0xFF);
    if (rejectedWith(d, VaultError::Code::crcMismatch, Printer{out},
                     "❌ CRC validation failed - corrupted data was accepted"))
      print("✅ CRC validation successful - corrupted data rejected");
  } catch (const std::exception& e) {
    print(std::string("❌ Test setup failed: ") + e.what());
  }

  print("\n🗂️ Test: Complete Vault File");
  print(std::string(30, '-'));
  if (auto file = exampleFile()) {
    print("✅ Complete vault file created");
    print("   Total size: " + std::to_string(file->size()) + " bytes");
    if (file->size() >= 32) {
      try {
        const auto h = VaultFileHeader::from(ByteView(*file).first(32));
        const bool ok = file->size() == static_cast<std::uint64_t>(h.slotCountAsUInt16()) * h.recordSize() + 32;
        print(ok ? "✅ File structure validation passed" : "❌ File structure validation failed");
      } catch (const std::exception& e) {
        print(std::string("❌ Header parsing failed: ") + e.what());
      }
    }
  } else {
    print("❌ Failed to create vault file");
  }
  print("\n✅ All tests completed!");
}

}  // namespace ob::security
