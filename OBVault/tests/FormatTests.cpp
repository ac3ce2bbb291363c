// Byte formats of the container, pinned by values that fixtures/make_format_fixtures.py
// computes with Python's standard library alone.
#include <gtest/gtest.h>

#include "OBSecurity/Format/VaultError.h"
#include "OBSecurity/Format/VaultFileHeader.h"
#include "OBVault/Format/SlotData.h"
#include "OBVault/Format/VaultFileConstants.h"
#include "OBVault/Model/TransferRecords.h"
#include "OBVault/Model/VaultModels.h"
#include "OBVault/tests/VaultTestSupport.h"
#include "crypto/LibQuarn/Crypto.h"

namespace ob::vault::test {
namespace {

using security::VaultError;

const char* kRecordLongId =
    "01001c00202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f010101001600344f7364365057706e4a6d5949"
    "666f786d7137394e59534c4f5449442d303132333435363738396162636465666700";
const char* kRecordShortId =
    "01001c00202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f010101001600344f7364365057706e4a6d5949"
    "666f786d7137394e5973686f727400";

/// The fixture's record: the printed prefix followed by zero bytes up to 484.
Bytes record(const char* prefixHex) {
  Bytes b = hex(std::string_view(prefixHex, std::strlen(prefixHex) - 2));
  b.resize(VaultFileConstants::plainRecordSize, 0);
  return b;
}

TEST(VaultFormat, Base62KnownAnswers) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "0"},       {"00", "0"},     {"000000", "0"},   {"0001", "1"},
      {"3e", "10"},    {"0100", "48"},  {"0000ff", "47"},  {"616263", "QmIN"},
      {"ffffffffffffffffffffffffffffffff", "7n42DGM5Tflk9n8mt7Fhc7"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(PtrBlob::encodeBase62(hex(in)), out) << in;
}

TEST(VaultFormat, HeaderAndSharedKeyFileHeaderMatchZlibCrc) {
  EXPECT_EQ(security::CRC32::checksum(view("123456789")), 0xCBF43926u);
  auto header = security::VaultFileHeader(std::uint16_t{5}, 512, hex("101112131415161718191a1b1c1d1e1f")).toData();
  EXPECT_EQ(hexEncodedString(header), "4b504c520100050000020000101112131415161718191a1b1c1d1e1f89bb9670");
}

TEST(VaultFormat, RemoteSlotKeyPathIsHkdfSha512InBase62) {
  auto a = PtrBlob::fromRemoteSlotKey(1, 1, "remote-slot-key-0000001");
  auto b = PtrBlob::fromRemoteSlotKey(1, 1, "remote-slot-key-0000001");
  EXPECT_EQ(std::string(a.pathOrUrl.begin(), a.pathOrUrl.end()), "4Osd6PWpnJmYIfoxmq79NY");
  EXPECT_EQ(a.serialize(), b.serialize());
  EXPECT_NE(PtrBlob::random().pathOrUrl, PtrBlob::random().pathOrUrl);
}

TEST(VaultFormat, SharedVaultRootKeyKdfIsHkdfOfKeyThenPassword) {
  Bytes ikm;
  for (int i = 0; i < 32; ++i) ikm.push_back(static_cast<std::uint8_t>(i));
  std::string pw = "correct horse";
  ikm.insert(ikm.end(), pw.begin(), pw.end());
  EXPECT_EQ(hexEncodedString(Crypto::deriveKey(ikm, std::nullopt, std::nullopt, 32, "hkdf-sha512")),
            "dbe5520359c1799dd928ee08a09913a8895b62f60daad456e1385310db319c54");
}

TEST(VaultFormat, SlotRecordSerialisesToTheFixtureAndReadsBack) {
  Bytes key;
  for (int i = 0x20; i < 0x40; ++i) key.push_back(static_cast<std::uint8_t>(i));
  for (const auto& [id, fixture] : std::vector<std::pair<std::string, const char*>>{
           {"SLOTID-0123456789abcdefg", kRecordLongId}, {"short", kRecordShortId}}) {
    SlotData s(key, 0, PtrBlob::fromRemoteSlotKey(1, 1, "remote-slot-key-0000001"), 1, id);
    EXPECT_EQ(s.serialize(), record(fixture)) << id;
    auto parsed = parseSlotRecord(record(fixture));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].remote_slot_key, id);  // a short id reads back without the padding
    EXPECT_EQ(parsed[0].slotDBKey, SecureBytes(key.begin(), key.end()));
    EXPECT_EQ(parsed[0].serialize(), record(fixture));
    // The slot name is base-62 of the path bytes, themselves base-62 text.
    EXPECT_EQ(parsed[0].slotName(), "23FX4K9FTe4d6EuoS5Fql7zDDPaOcr");
  }
}

TEST(VaultFormat, RecordDefaultsAndPadding) {
  SlotData s(Bytes(32, 7), 0, std::nullopt, 1, std::nullopt);
  EXPECT_EQ(s.ptrBlob.ptrVersion, 1);
  EXPECT_EQ(s.ptrBlob.storeType, 1);
  EXPECT_EQ(s.ptrBlob.pflags, 1);
  EXPECT_EQ(s.remote_slot_key, std::string(24, '0'));
  EXPECT_EQ(s.serialize().size(), 484u);
  SlotData padded(Bytes(32, 7), 9, std::nullopt, 1, std::nullopt);
  EXPECT_EQ(padded.serialize().size(), padded.contentLength() + 9);
  padded.paddingData = Bytes(3, 0xAA);  // wrong length: ignored
  EXPECT_EQ(padded.serialize().back(), 0);
}

TEST(VaultFormat, RecordsThatCannotBeStoredAreRefused) {
  EXPECT_NO_THROW(SlotData::forStorage(std::string(24, 'x')));
  EXPECT_THROW(SlotData::forStorage(std::string(25, 'x')), VaultError);
  EXPECT_THROW(SlotData::forStorage("\xC3\xA9" + std::string(23, 'x')), VaultError);  // 25 UTF-8 bytes
  EXPECT_THROW(SlotData::forStorage("\xFF"), VaultError);
  auto s = SlotData::forStorage("slot-1");
  EXPECT_EQ(s.serialize().size(), 484u);
  EXPECT_EQ(s.slotDBKey.size(), 32u);
}

TEST(VaultFormat, ParsingEdgeCases) {
  auto valid = record(kRecordLongId);
  struct Case {
    const char* what;
    Bytes input;
    int expect;  // -1 throws, else the record count
  };
  Bytes zeroPtr(62, 0);
  Bytes longPath = valid;
  longPath[36 + 4] = 0xFF;  // pathLen beyond the pointer span
  Bytes ptrBeyond = valid;
  ptrBeyond[2] = 0xFF;
  ptrBeyond[3] = 0x01;  // ptrLen 511 > input
  Bytes keyBeyond(36 + 28 + 10, 0);
  keyBeyond[2] = 28;  // pointer part fits, the 24-byte id does not
  keyBeyond[36 + 4] = 22;
  Bytes badUtf8 = valid;
  badUtf8[36 + 28] = 0xFF;
  Bytes twoRecords = valid;
  twoRecords.insert(twoRecords.end(), valid.begin(), valid.end());
  std::vector<Case> cases = {
      {"61 bytes", Bytes(61, 0), 0},
      {"62 bytes, ptrLen 0", zeroPtr, -1},
      {"pathLen past its span", longPath, -1},
      {"pointer part past the input", ptrBeyond, -1},
      {"identifier past the input", keyBeyond, -1},
      {"identifier not UTF-8", badUtf8, 1},
      {"two records", twoRecords, 1},
      {"valid", valid, 1},
  };
  for (const auto& c : cases) {
    if (c.expect < 0) {
      EXPECT_THROW(parseSlotRecord(c.input), VaultError) << c.what;
    } else {
      EXPECT_EQ(parseSlotRecord(c.input).size(), static_cast<std::size_t>(c.expect)) << c.what;
    }
  }
  EXPECT_EQ(parseSlotRecord(badUtf8)[0].remote_slot_key, "");
  EXPECT_EQ(parseSlotRecord(valid, std::string("given"))[0].remote_slot_key, "given");
  // A longer pointer span keeps only 6 + pathLen bytes.
  Bytes widePtr = hex("01010100020041420000");
  EXPECT_EQ(PtrBlob::parse(widePtr).serialize().size(), 8u);
}

TEST(VaultModels, SharedSlotInfoJsonOmitsAbsentKeys) {
  SharedSlotInfo only;
  only.id = "a";
  EXPECT_EQ(nlohmann::json(only).dump(), R"({"id":"a"})");
  auto empty = nlohmann::json::object().get<SharedSlotInfo>();
  EXPECT_EQ(empty, SharedSlotInfo{});
  auto full = nlohmann::json::parse(
                  R"({"id":"1","user_signing":{"message":"m","signature":"s","user_key_version":"v"},
                      "share_by_user_id":"u","unknown":3})")
                  .get<SharedSlotInfo>();
  ASSERT_TRUE(full.userSigning);
  EXPECT_EQ(full.userSigning->userKeyVersion, "v");
  auto other = full;
  other.shareByEmail = "x@y";
  EXPECT_NE(full, other);
  EXPECT_EQ(nlohmann::json(full).get<SharedSlotInfo>(), full);
  EXPECT_THROW(nlohmann::json::parse(R"({"id":5})").get<SharedSlotInfo>(), nlohmann::json::exception);
  EXPECT_EQ(VaultSlotType::database("db.sqlite").description(), "Database: db.sqlite");
  EXPECT_EQ(VaultSlotType::reserved().description(), "Reserved");
  EXPECT_EQ(getDescription(StatusPasswordSlotData::newPasswordLikeCurrentPassword), "New password like current password");
}

TEST(VaultModels, TransferRecordsCodeStrictly) {
  VaultTransferData d{"ID-1", "Vault", std::nullopt, SecureBytes{1, 2, 3}, std::vector<SlotDatabaseData>{}, std::nullopt};
  auto text = encodeTransferList({d});
  EXPECT_EQ(nlohmann::json::parse(text),
            nlohmann::json::parse(R"([{"id":"ID-1","vaultName":"Vault","vaultSeed":"AQID","slotDatabases":[]}])"));
  auto back = decodeTransferList(text);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].vaultSeed, d.vaultSeed);
  EXPECT_FALSE(back[0].slotsData);
  const std::vector<const char*> bad = {
      R"([{"id":"1","vaultName":"V"}])",                                  // no seed
      R"([{"id":"1","vaultName":"V","vaultSeed":null}])",                 // null seed
      R"([{"id":1,"vaultName":"V","vaultSeed":"AQID"}])",                 // wrong type
      R"([{"id":"1","vaultName":"V","vaultSeed":"AQ"}])",                 // not base64
      R"([{"id":"1","vaultName":"V","vaultSeed":"AQID"},{"id":"2"}])",    // one bad element
      R"([{"id":"1","vaultName":"V","vaultSeed":"AQID","slotDatabases":[{"slotName":"s","slotInfoData":"%%"}]}])",
      R"({"id":"1"})",
  };
  for (const char* b : bad) EXPECT_ANY_THROW(decodeTransferList(b)) << b;
  auto nulls = decodeTransferList(R"([{"id":"1","vaultName":"V","vaultSeed":"AQID","slotsData":null,"x":1}])");
  EXPECT_FALSE(nulls[0].slotsData);
  BaseEntity e{wholeSeconds(currentTime()), wholeSeconds(currentTime()), std::nullopt, 0};
  auto ej = nlohmann::json(e);
  EXPECT_FALSE(ej.contains("created_by_account_id"));
  EXPECT_EQ(ej.get<BaseEntity>(), e);
  BaseEntity absent = e;
  absent.createdBySystem.reset();
  EXPECT_NE(absent, e);
  ej.erase("last_updated_time");
  EXPECT_ANY_THROW(ej.get<BaseEntity>());
}

TEST(VaultModels, CreatedVaultPlaceholderAndRejectionChoice) {
  auto a = CreatedVault::dummyCreatedVault(), b = CreatedVault::dummyCreatedVault();
  EXPECT_EQ(a.name, b.name);
  EXPECT_FALSE(a.slot || a.salt || a.slotData || a.usedLegacyFormula);
  using C = ShareUnlockRejection::Code;
  using R = ShareUnlockRejection;
  EXPECT_EQ(R::unlockFailure({C::legacyRecord, C::legacyRecord}, 2)->code(), C::legacyRecord);
  EXPECT_EQ(R::unlockFailure({C::malformedMessage, C::wrongShareType, C::badOwnerSignature}, 3)->code(),
            C::conflictingOwnerKeys);
  EXPECT_EQ(R::unlockFailure({C::badOwnerSignature, C::badOwnerSignature}, 2)->code(), C::badOwnerSignature);
  EXPECT_FALSE(R::unlockFailure({C::badOwnerSignature}, 2));
  EXPECT_FALSE(R::unlockFailure({}, 0));
  EXPECT_EQ(R::unlockFailure({C::badOwnerSignature, C::ownerKeyPinMismatch}, 5)->code(), C::ownerKeyPinMismatch);
  auto change = R::ownerKeyChanged({"owner", std::nullopt, {"kv", Bytes{1}}});
  EXPECT_EQ(R::unlockFailure({C::ownerKeyPinMismatch, change}, 2)->ownerKeyChange()->ownerUserId, "owner");
  auto conflicts = conflictingOwnerKeyVersions({{"v1", Bytes{1}}, {"v1", Bytes{2}}, {"v2", Bytes{3}}, {"v2", Bytes{3}}});
  EXPECT_EQ(conflicts, std::set<std::string>{"v1"});
}

}  // namespace
}  // namespace ob::vault::test
