#include <gtest/gtest.h>

#include <date/date.h>
#include <fstream>

#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/DateUtils.h"
#include "OBCore/Utilities/FormatUtils.h"
#include "OBCore/Utilities/GeneratorUtils.h"
#include "OBCore/Utilities/HelperUtils.h"
#include "OBCore/Utilities/Hex.h"
#include "OBCore/tests/TestSupport.h"

using namespace ob;
using namespace date;

TEST(Hex, EncodeAndStrictDecode) {
  EXPECT_EQ(hexEncodedString(Bytes{0x00, 0xAB, 0xFF}), "00abff");
  EXPECT_EQ(hexEncodedString(Bytes{}), "");
  EXPECT_EQ(fromHexString("00 AB ff"), (Bytes{0x00, 0xAB, 0xFF}));
  EXPECT_EQ(fromHexString(""), Bytes{});
  EXPECT_EQ(fromHexString("   "), Bytes{});
  for (const char* bad : {"0x00", "abc", "0g", "00\n", "00\t"}) EXPECT_EQ(fromHexString(bad), std::nullopt) << bad;
}

TEST(Hex, PairsAndPerByteTexts) {
  EXPECT_EQ(hexByteStrings(Bytes{0x00, 0xab}), (std::vector<std::string>{"00", "ab"}));
  EXPECT_EQ(hexByteStrings(Bytes{}), std::vector<std::string>{});
  EXPECT_EQ(bytesFromHexPairs("0aFf7"), (Bytes{0x0A, 0xFF}));  // the odd digit is left unread
  EXPECT_EQ(bytesFromHexPairs(""), Bytes{});
  for (const char* bad : {"0g", "0a 1b", "zz00"}) EXPECT_EQ(bytesFromHexPairs(bad), std::nullopt) << bad;
}

TEST(Base64, StandardFormOnly) {
  const std::pair<const char*, const char*> known[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : known) {
    EXPECT_EQ(base64Encode(view(plain)), encoded);
    auto decoded = base64Decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, toBytes(view(plain)));
  }
  const Bytes data{0, 1, 2, 250, 251, 252, 253};
  EXPECT_EQ(base64Decode(base64Encode(data)), data);
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm 9v", "Zm9v\r\nYmFy", "Zg==Zg==", "Zm-_", "====", "Zm8==",
                          "Zm8=\n", "Z!8=", "Zm=8"})
    EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(Base64, NonZeroLeftoverBitsAreRefused) {
  // Each value has one text: the unused low bits of the last character must be zero.
  EXPECT_EQ(base64Decode("AA=="), (Bytes{0}));
  EXPECT_EQ(base64Decode("AAA="), (Bytes{0, 0}));
  for (const char* malleable : {"AB==", "AP==", "Zh==", "AAB=", "Zm9=", "Zm8/Zh=="})
    EXPECT_FALSE(base64Decode(malleable)) << malleable;
  // Every last character of a one-byte text: exactly the 4 with zero low bits decode.
  int accepted = 0;
  for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
    accepted += base64Decode(std::string("Z") + c + "==").has_value();
  EXPECT_EQ(accepted, 4);
}

TEST(DateUtils, FormatsAndRoundTrips) {
  const auto t = sys_days{2025_y / October / 25} + std::chrono::hours(10) + std::chrono::milliseconds(250);
  EXPECT_EQ(DateUtils::getDateFormated(t), "2025-10-25T10:00:00Z");
  EXPECT_EQ(DateUtils::toISO8601UTCString(t), "2025-10-25T10:00:00Z");
  EXPECT_EQ(DateUtils::dateFromISO8601String(DateUtils::toISO8601UTCString(t)),
            std::chrono::floor<std::chrono::seconds>(t));
  EXPECT_EQ(DateUtils::dateFromISO8601String("2025-10-25T10:00:00.250Z"), t);
  EXPECT_EQ(DateUtils::dateFromISO8601String("2025-10-25T12:00:00.250+02:00"), t);
  for (const char* bad : {"", "2025-10-25", "2025-10-25T10:00:00", "2025-02-30T10:00:00Z", "2025-10-25T10:00:00.Z",
                          "2025-10-25T10:00:00Zjunk", "2025-10-25 10:00:00Z"})
    EXPECT_EQ(DateUtils::dateFromISO8601String(bad), std::nullopt) << bad;
  EXPECT_EQ(DateUtils::getCurrentDate().size(), 20u);
}

TEST(FormatUtils, ByteCountTexts) {
  struct Case {
    std::int64_t bytes;
    bool whole;
    const char* binary;
  } binary[] = {{1'610'612'736, true, "2 GB"}, {1'610'612'736, false, "1.5 GB"}, {2'147'483'648, false, "2 GB"},
                {1'048'575, false, "1024 KB"}, {500, true, "0 KB"},            {1'572'864, false, "1.5 MB"}};
  for (const auto& c : binary) EXPECT_EQ(HelperUtils::formatBytes(c.bytes, c.whole), c.binary) << c.bytes;
  struct FileCase {
    std::int64_t bytes;
    const char* text;
  } decimal[] = {{0, "0 KB"}, {-5, "0 KB"}, {1, "1 byte"}, {999, "999 bytes"}, {1'000, "1 KB"}, {12'345, "12 KB"},
                 {999'600, "1 MB"}, {1'500'000, "1.5 MB"}, {1'234'567'890, "1.23 GB"}};
  for (const auto& c : decimal) EXPECT_EQ(ByteCountUtils::fileString(c.bytes), c.text) << c.bytes;
}

TEST(FormatUtils, RecoveryKeyTexts) {
  const std::string k48(48, 'A'), k40(40, 'B');
  const std::string g = "AAAAAAAA";
  EXPECT_EQ(FormatString::formatRecoveryKey(k48), g + " " + g + " " + g + " " + g + " " + g + "\n" + g);
  EXPECT_EQ(FormatString::formatRecoveryKey(k40).find('\n'), std::string::npos);
  EXPECT_EQ(FormatString::formatRecoveryKey(""), "");
  EXPECT_EQ(FormatString::unformatRecoveryKey(FormatString::formatRecoveryKey("AB CD" + k48)), "ABCD" + k48);
  std::string ten, twelve;
  for (int i = 0; i < 12; ++i) {
    const std::string group = "G" + std::to_string(i);
    if (i < 10) ten += (i ? " " : "") + group;
    twelve += (i ? " " : "") + group;
  }
  EXPECT_EQ(FormatString::truncateRecoveryKeyForDisplay(ten), ten);
  EXPECT_EQ(FormatString::truncateRecoveryKeyForDisplay(twelve), "G0 G1 G2 G3 G4\nG5 G6 G7 G8 G9 ...");
}

TEST(HelperUtils, DecoyIdentifiers) {
  ScopedBundle bundle(nlohmann::json::object());
  for (int n = 0; n < 20; ++n) {
    const auto id = HelperUtils::generateDecoyUUID();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_TRUE(HelperUtils::isDecoyUUID(id));
    std::string lower = id, plain;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char c : id)
      if (c != '-') plain.push_back(c);
    EXPECT_TRUE(HelperUtils::isDecoyUUID(lower));
    EXPECT_TRUE(HelperUtils::isDecoyUUID(plain));
    EXPECT_FALSE(HelperUtils::isDecoyUUID(id, "another marker key"));
    // The last 4 bytes are digits 24..31 of the plain form; digit 28 (high nibble of byte 14) is free.
    for (int d = 24; d < 32; ++d) {
      std::string changed = plain;
      changed[d] = changed[d] == '0' ? '1' : '0';
      EXPECT_EQ(HelperUtils::isDecoyUUID(changed), d == 28) << d;
    }
  }
  EXPECT_FALSE(HelperUtils::isDecoyUUID("not-a-uuid"));
  EXPECT_EQ(HelperUtils::extractUUIDFromFilename("ABC_chunk_3.enc"), "ABC");
  EXPECT_EQ(HelperUtils::extractUUIDFromFilename("ABC.enc"), "ABC");
  EXPECT_EQ(HelperUtils::extractUUIDFromFilename("__ABC"), "ABC");
  EXPECT_EQ(HelperUtils::extractUUIDFromFilename("_"), std::nullopt);
  EXPECT_EQ(HelperUtils::extractUUIDFromFilename(""), std::nullopt);
}

TEST(HelperUtils, FolderSizesLookAtEachFilesOwnName) {
  ScopedBundle bundle(nlohmann::json::object());
  TempFolder tmp;
  const auto decoy = HelperUtils::generateDecoyUUID();
  std::filesystem::create_directories(tmp.path() / "sub");
  std::ofstream(tmp.path() / (decoy + "_1.enc")) << std::string(100, 'x');
  std::ofstream(tmp.path() / "sub" / (decoy + "_2.enc")) << std::string(50, 'x');  // decoy in a subfolder
  std::ofstream(tmp.path() / "sub" / "real.enc") << std::string(7, 'x');
  std::ofstream(tmp.path() / "real2") << std::string(3, 'x');
  EXPECT_EQ(HelperUtils::calculateFolderSize(tmp.path(), false), 160u);
  EXPECT_EQ(HelperUtils::calculateFolderSize(tmp.path(), true), 10u);
  EXPECT_EQ(HelperUtils::calculateFolderSizeDetailed(tmp.path()), (FolderSizeDetails{10, 2, 2}));
  EXPECT_EQ(HelperUtils::calculateFolderSize(tmp.path() / "missing", true), 0u);
  EXPECT_EQ(HelperUtils::calculateFolderSizeDetailed(tmp.path() / "missing"), FolderSizeDetails{});
}

TEST(GeneratorUtils, MessagesBytesAndGoLiveDate) {
  const auto m = GeneratorUtils::generateMessageSignature("v-1");
  EXPECT_EQ(m["vault_id"], "v-1");
  EXPECT_TRUE(DateUtils::dateFromISO8601String(m["time"].get<std::string>()));
  EXPECT_EQ(GeneratorUtils::generateRandomBytes(0).size(), 0u);
  EXPECT_EQ(GeneratorUtils::generateRandomBytes(33).size(), 33u);
  EXPECT_THROW(GeneratorUtils::generateRandomBytes(-1), std::invalid_argument);
  EXPECT_EQ(DateUtils::toISO8601UTCString(GeneratorUtils::GOLIVEDATE()), "2025-10-24T22:00:00Z");
}
