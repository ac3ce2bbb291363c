#include <gtest/gtest.h>

#include <set>

#include "OBSecurity/Format/VaultFileHeader.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/Support/Encoding.h"
#include "OBSecurity/Verification/HashVerificationCodeGenerator.h"

using namespace ob;
using namespace ob::security;

namespace {

Bytes salt16() {
  Bytes s(16);
  for (int i = 0; i < 16; ++i) s[i] = static_cast<std::uint8_t>(i);
  return s;
}

VaultError::Code codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const VaultError& e) {
    return e.code();
  }
  ADD_FAILURE() << "no VaultError";
  return VaultError::Code::corruptedData;
}

TEST(VaultFileHeader, BytesPinnedAndRoundTrip) {
  // python3: hdr = b"KPLR" + struct.pack('<HHI', 1, 3, 1024) + bytes(range(16));
  //          (hdr + struct.pack('<I', zlib.crc32(hdr))).hex()
  const VaultFileHeader h("3", 1024, ByteView(salt16()));
  EXPECT_EQ(hexEncodedString(h.toData()),
            "4b504c520100030000040000000102030405060708090a0b0c0d0e0ff5f5d2a5");
  EXPECT_EQ(h.crc32(), 0xA5D2F5F5u);
  EXPECT_TRUE(h.verifyIntegrity());
  EXPECT_EQ(h.totalFileSize(), 3104u);
  const auto parsed = VaultFileHeader::from(h.toData());
  EXPECT_EQ(parsed.magic(), "KPLR");
  EXPECT_EQ(parsed.version(), "1");
  EXPECT_EQ(parsed.slotCount(), "3");
  EXPECT_EQ(parsed.saltVault(), salt16());
  EXPECT_EQ(parsed.crc32(), h.crc32());
  EXPECT_EQ(hexEncodedString(h.versionBytes()), "0100");

  // "+3" is kept as text but written as 3
  const VaultFileHeader plus("+3", 512, ByteView(salt16()));
  EXPECT_EQ(plus.slotCount(), "+3");
  EXPECT_EQ(VaultFileHeader::from(plus.toData()).slotCount(), "3");
  EXPECT_NE(VaultFileHeader("2", 8).saltVault(), VaultFileHeader("2", 8).saltVault());

  Bytes longer = h.toData();
  longer.resize(40, 0xAB);
  EXPECT_NO_THROW(VaultFileHeader::from(longer));
  EXPECT_EQ(h.description(),
            "VaultFileHeader {\n    magic: \"KPLR\"\n    version: 1 (1)\n    slotCount: 3 (3)\n"
            "    recordSize: 1024 bytes\n    saltVault: 16 bytes\n    crc32: 0xA5D2F5F5\n"
            "    totalFileSize: 3104 bytes\n    isValid: true\n}");
}

TEST(VaultFileHeader, CreationAndParsingErrorsInTheirOrder) {
  using C = VaultError::Code;
  const Bytes s = salt16();
  for (const char* bad : {"0", "6", "", " 3", "-1", "3a"})
    EXPECT_EQ(codeOf([&] { VaultFileHeader(bad, 1, ByteView(s)); }), C::invalidSlotCount) << bad;
  EXPECT_EQ(codeOf([&] { VaultFileHeader("6", 0, ByteView(s)); }), C::invalidSlotCount);
  EXPECT_EQ(codeOf([&] { VaultFileHeader("2", 0, ByteView(Bytes(15))); }), C::invalidRecordSize);
  EXPECT_EQ(codeOf([&] { VaultFileHeader("2", 1, ByteView(Bytes(17))); }), C::invalidSaltSize);

  const Bytes good = VaultFileHeader("3", 1024, ByteView(s)).toData();
  auto with = [&](std::size_t at, std::uint8_t v) { Bytes b = good; b[at] = v; return b; };
  EXPECT_EQ(codeOf([&] { VaultFileHeader::from(ByteView(good).first(31)); }), C::insufficientData);
  EXPECT_EQ(codeOf([&] { VaultFileHeader::from(with(0, 0xFF)); }), C::corruptedData);
  EXPECT_EQ(codeOf([&] { VaultFileHeader::from(with(0, 'X')); }), C::invalidMagicNumber);
  EXPECT_EQ(codeOf([&] { VaultFileHeader::from(with(6, 6)); }), C::invalidSlotCount);
  EXPECT_EQ(codeOf([&] { VaultFileHeader::from(with(6, 0)); }), C::invalidSlotCount);
  EXPECT_EQ(codeOf([&] { VaultFileHeader::from(with(20, 0x99)); }), C::crcMismatch);
  EXPECT_EQ(codeOf([&] { VaultFileHeader::from(with(30, 0x00)); }), C::crcMismatch);
  Bytes zeroRecord = good;
  std::fill(zeroRecord.begin() + 8, zeroRecord.begin() + 12, 0);
  EXPECT_EQ(codeOf([&] { VaultFileHeader::from(zeroRecord); }), C::invalidRecordSize);

  // version 0 or 7 with a matching CRC parses; 0 is not valid
  for (std::uint8_t v : {0, 7}) {
    Bytes b = good;
    b[4] = v;
    const auto crc = CRC32::checksum(ByteView(b).first(28));
    for (int i = 0; i < 4; ++i) b[28 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    EXPECT_EQ(VaultFileHeader::from(b).isValid(), v == 7);
  }
}

TEST(VaultFileHeader, Crc32AndVaultErrors) {
  EXPECT_EQ(CRC32::checksum(ByteView{}), 0u);
  EXPECT_EQ(CRC32::checksum(nullptr, 5), 0u);
  EXPECT_EQ(CRC32::checksum(view("123456789")), 0xCBF43926u);  // the standard check value

  EXPECT_EQ(VaultError::slotNotFound(3).description(), "Slot 3 not found in vault");
  EXPECT_EQ(VaultError::fileSystemError("disk").errorDescription(), "File system error: disk");
  EXPECT_EQ(VaultError(VaultError::Code::invalidSaltSize).description(), "Salt vault must be exactly 16 bytes");
  EXPECT_EQ(VaultError(VaultError::Code::invalidHeaderSize).description(), "Header must be exactly 32 bytes");
  EXPECT_EQ(VaultError(VaultError::Code::invalidSlotCount).description(), "Invalid slot count - must be between 1 and 5");
  EXPECT_EQ(VaultError(VaultError::Code::idGenOfflineFailure).description(), "Failed to generate ID. Please try again later.");
  EXPECT_FALSE(VaultError::slotNotFound(1) == VaultError::slotNotFound(2));
  EXPECT_TRUE(VaultError(VaultError::Code::crcMismatch) == VaultError(VaultError::Code::crcMismatch));
  std::set<std::string> texts;
  for (int c = 0; c < VaultError::caseCount; ++c) texts.insert(VaultError(static_cast<VaultError::Code>(c)).description());
  EXPECT_EQ(texts.size(), 27u);
}

TEST(VerificationCodes, WorkedValues) {
  using G = HashVerificationCodeGenerator;
  // SHA-256("abc") = ba7816bf…: plain digits (byte + position) mod 10; number 1 + 0xBA7816BF mod 999
  EXPECT_EQ(G::generateVerificationCode("abc", 4, 4, " - "), "6144 - 7631 - 3443 - 5780");
  EXPECT_EQ(G::generateVerificationCode("abc", 2, 4, " - "), "6144 - 7631");
  EXPECT_EQ(G::generateNumber("abc", 1, 999), 883);
  EXPECT_EQ(G::generateNumber("616263", 1, 999), 883);
  EXPECT_EQ(G::generateNumber("61 62 63", 1, 999), 883);
  // python3: HMAC-SHA256(key=b"abc", msg=b"OmbrixVerifyCode1"), bytes mod 10, then SHA-256
  // of the block for digits beyond 32
  EXPECT_EQ(G::generateSecureVerificationCode("abc", 4, 4, " - "), "6361 - 2448 - 5443 - 6285");
  EXPECT_EQ(G::generateSecureVerificationCode("abc", 10, 4, " - "),
            "6361 - 2448 - 5443 - 6285 - 0226 - 1324 - 8764 - 7912 - 5979 - 5526");
  EXPECT_EQ(G::generateSecureVerificationCode("abc", 0, 4, " - "), "");
  EXPECT_EQ(std::string(G::secureCodeLabel).size(), 17u);
}

TEST(VerificationCodes, InputBytesAndOptions) {
  using G = HashVerificationCodeGenerator;
  auto& sec = OBSecurity::shared();
  const auto hash = *sec.getHashed(std::string("public key"));
  std::string upper = hash, spaced;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::size_t i = 0; i < hash.size(); i += 2) spaced += hash.substr(i, 2) + " ";
  EXPECT_EQ(sec.getVerificationCode(hash), sec.getVerificationCode(upper));
  EXPECT_EQ(sec.getVerificationCode(hash), sec.getVerificationCode(spaced));
  EXPECT_EQ(sec.getVerificationCode(hash).size(), 25u);
  EXPECT_EQ(sec.getShortVerificationCode(hash).size(), 11u);
  EXPECT_EQ(sec.getLongVerificationCode(hash).size(), 39u);
  EXPECT_EQ(G::inputBytes("abc123def456").size(), 6u);
  EXPECT_EQ(G::inputBytes("xyz789uvw012").size(), 12u);
  EXPECT_EQ(G::inputBytes("ab c").size(), 4u);
  EXPECT_EQ(G::inputBytes("ab cd").size(), 2u);
  EXPECT_EQ(G::inputBytes("   ").size(), 0u);
  EXPECT_EQ(sec.getVerificationCode(""), sec.getVerificationCode("  "));
  EXPECT_TRUE(G::verifyMatch("ABCDEF", "ab cd ef"));
  EXPECT_FALSE(G::verifyMatch("abcdef", "abcdee"));

  for (int i = 0; i < 50; ++i) {
    const auto o = sec.getVerificationCodeOptions("deterministic_test");
    EXPECT_EQ(o.correctNumber, G::generateNumber("deterministic_test", 1, 999));
    ASSERT_EQ(o.options.size(), 4u);
    EXPECT_EQ(std::set<std::int64_t>(o.options.begin(), o.options.end()).size(), 4u);
    EXPECT_EQ(std::count(o.options.begin(), o.options.end(), o.correctNumber), 1);
    for (auto v : o.options) EXPECT_TRUE(v >= 1 && v <= 999);
  }
}

}  // namespace
