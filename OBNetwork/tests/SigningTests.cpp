// Signed statements, signature verification and the signing objects. Signatures, digests and
// key versions are pinned by fixtures made outside this code base:
//   key: RFC 8032 test 1 seed 9d61b1…7f60 (public d75a98…511a)
//   openssl dgst -sha256 -binary msg > digest; openssl pkeyutl -sign -inkey key.pem -rawin -in digest
//   printf '%s' 'AAE=' | sha256sum
#include <gtest/gtest.h>

#include <chrono>

#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBNetwork/Signing/SigningObjects.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/tests/SecurityTestSupport.h"
#include "crypto/LibQuarn/SHA2CBindgen.h"

namespace ob::network::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono;

Instant at(const char* text) { return *SignedMessageFormat::parseTimestamp(text); }

const char* kOwnerKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const char* kReceiverKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const char* kFixtureMessage = R"({"checksum":"abc","file_id":"f/1","time":"2025-01-31T09:15:00Z","v":2})";
const char* kSignatureOverDigest =
    "yzqVzCaLUwQaYy+Uu98YAhyF0x3/atzoifF1DcbtwINt6kZqVAlYBdZOSW/js6XejV+xRIUx0tv1RZtg/mezCA==";
const char* kSignatureOverRawMessage =
    "nNTqwgEN5Mx5PpEMdTjL9214/Jljnfz97jYzkCftdFeD1DLhuMmJIZ7pqGrcHWJ84mBYrh4L1K8H1ldS/KeBAA==";

TEST(SignedMessageFormat, CanonicalTextOfStatements) {
  auto content = ManifestSigningMessage::content("f/1", "abc", at("2025-01-31T09:15:00Z"));
  EXPECT_EQ(SignedMessageFormat::encode(content), kFixtureMessage);
  auto deletion = ManifestSigningMessage::deletion("f/1", at("2025-01-31T09:15:00.900Z"));
  EXPECT_EQ(SignedMessageFormat::encode(deletion), R"({"file_id":"f/1","status":"DELETED","time":"2025-01-31T09:15:00Z","v":2})");
  EXPECT_TRUE(deletion.isDeletion());
  auto escaped = ManifestSigningMessage::content("ü\"\\", "c", at("2025-01-31T09:15:00Z"));
  EXPECT_EQ(SignedMessageFormat::encode(escaped), "{\"checksum\":\"c\",\"file_id\":\"ü\\\"\\\\\",\"time\":\"2025-01-31T09:15:00Z\",\"v\":2}");
  auto bad = ManifestSigningMessage::content(std::string("\xff"), "c", at("2025-01-31T09:15:00Z"));
  EXPECT_THROW(SignedMessageFormat::encode(bad), SignedMessageError);

  Bytes owner = *bytesFromHexString(kOwnerKey), receiver = *bytesFromHexString(kReceiverKey);
  ShareSigningMessage vault(ShareSigningType::vault, std::string("file"), std::string("vkv"), "okv", owner, "rkv", receiver,
                            "VIEWER", at("2025-01-31T09:15:00Z"), std::nullopt);
  EXPECT_EQ(SignedMessageFormat::encode(vault),
            std::string(R"({"owner_key_version":"okv","owner_signing_public_key":")") + kOwnerKey +
                R"(","receiver_key_version":"rkv","receiver_signing_public_key":")" + kReceiverKey +
                R"(","role":"VIEWER","time":"2025-01-31T09:15:00Z","type":"VAULT","v":2})");
  ShareSigningMessage drive(ShareSigningType::drive, std::string("file/1"), std::string("vkv"), "okv", owner, "rkv",
                            receiver, "EDITOR", at("2025-01-31T09:15:00Z"), at("2025-02-01T00:00:00Z"));
  std::string text = SignedMessageFormat::encode(drive);
  EXPECT_EQ(text.rfind(R"({"expired_time":"2025-02-01T00:00:00Z","file_id":"file/1","owner_key_version")", 0), 0u);
  std::string tail = R"("type":"DRIVE","v":2,"vault_key_version":"vkv"})";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(SignedMessageFormat, Timestamps) {
  EXPECT_EQ(SignedMessageFormat::timestamp(at("2025-01-31T10:15:00+01:00")), "2025-01-31T09:15:00Z");
  EXPECT_EQ(SignedMessageFormat::timestamp(at("2025-01-31T09:15:00.250Z")), "2025-01-31T09:15:00Z");
  for (const char* bad : {"2025-01-31 09:15:00Z", "2025-01-31T09:15:00", "2025-02-30T09:15:00Z", "2025-01-31T09:15Z",
                          "2025-01-31T09:15:00.Z", "2025-01-31T09:15:00Zx", "",
                          // outside what the clock holds: refused, not overflowed
                          "1012-01-31T09:15:00Z", "9999-12-31T23:59:59.5Z"})
    EXPECT_FALSE(SignedMessageFormat::parseTimestamp(bad)) << bad;
}

TEST(SignedMessageParser, ManifestLegacyAndMalformedRules) {
  using P = ParsedManifestMessage;
  struct Row {
    const char* text;
    P expected;
  };
  auto v2 = [](std::optional<std::string> checksum, std::optional<std::string> status, const char* time) {
    return P::v2({std::move(checksum), "f", std::move(status), time, 2});
  };
  const std::vector<Row> rows = {
      {"{}", P::legacy(std::nullopt)},
      {R"({"checksum":"c1"})", P::legacy(std::string("c1"))},
      {R"({"checksum":7})", P::legacy(std::nullopt)},
      {"[]", P::malformed()},
      {"word", P::malformed()},
      {R"({"checksum":"c","file_id":"f","time":"2025-01-31T09:15:00Z","v":3})", P::malformed()},
      {R"({"checksum":"c","file_id":"f","time":"2025-01-31T09:15:00Z","v":null})", P::malformed()},
      {R"({"checksum":"c","file_id":"f","time":"2025-01-31T09:15:00Z","v":"2"})", P::malformed()},
      // A version far outside the 64-bit range is refused, not cast (which is undefined).
      {R"({"checksum":"c","file_id":"f","time":"2025-01-31T09:15:00Z","v":1e300})", P::malformed()},
      {R"({"checksum":"c","file_id":"f","time":"2025-01-31T09:15:00Z","v":-9.3e18})", P::malformed()},
      {R"({"checksum":"c","file_id":"f","time":"2025-01-31T09:15:00Z","v":2.0})", v2("c", std::nullopt, "2025-01-31T09:15:00Z")},
      {R"({"checksum":"c","file_id":"","time":"2025-01-31T09:15:00Z","v":2})", P::malformed()},
      {R"({"checksum":"c","file_id":"f","time":"2025-01-31 09:15:00Z","v":2})", P::malformed()},
      {R"({"checksum":"c","file_id":"f","time":"2025-01-31T09:15:00.250Z","v":2})", v2("c", std::nullopt, "2025-01-31T09:15:00.250Z")},
      {R"({"checksum":"c","file_id":"f","status":"DELETED","time":"2025-01-31T09:15:00Z","v":2})", P::malformed()},
      {R"({"file_id":"f","time":"2025-01-31T09:15:00Z","v":2})", P::malformed()},
      {R"({"file_id":"f","status":"deleted","time":"2025-01-31T09:15:00Z","v":2})", P::malformed()},
      {R"({"file_id":"f","status":"DELETED","time":"2025-01-31T09:15:00Z","v":2,"extra":1})",
       v2(std::nullopt, "DELETED", "2025-01-31T09:15:00Z")},
      {R"({"checksum":null,"file_id":"f","status":"DELETED","time":"2025-01-31T09:15:00Z","v":2})",
       v2(std::nullopt, "DELETED", "2025-01-31T09:15:00Z")},
  };
  for (const auto& r : rows) EXPECT_EQ(SignedMessageParser::parseManifest(r.text), r.expected) << r.text;
}

std::string shareText(json overrides, const std::vector<std::string>& remove = {}) {
  json j = {{"owner_key_version", "okv"},  {"owner_signing_public_key", kOwnerKey},
            {"receiver_key_version", "rkv"}, {"receiver_signing_public_key", kReceiverKey},
            {"role", "VIEWER"},            {"time", "2025-01-31T09:15:00Z"},
            {"type", "DRIVE"},             {"v", 2},
            {"file_id", "f"},              {"vault_key_version", "vkv"}};
  for (auto& [k, v] : overrides.items()) j[k] = v;
  for (const auto& k : remove) j.erase(k);
  return j.dump();
}

TEST(SignedMessageParser, ShareStatementRules) {
  EXPECT_TRUE(SignedMessageParser::parseShareV2(shareText({})));
  std::string upper = kOwnerKey;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(SignedMessageParser::parseShareV2(shareText({{"owner_signing_public_key", upper}})));
  EXPECT_TRUE(SignedMessageParser::parseShareV2(shareText({{"type", "VAULT"}}, {"file_id", "vault_key_version"})));
  const std::vector<std::string> refused = {
      shareText({{"owner_signing_public_key", std::string(kOwnerKey).substr(1)}}),
      shareText({{"owner_signing_public_key", std::string(kOwnerKey) + "0"}}),
      shareText({{"receiver_signing_public_key", std::string(63, 'a') + "g"}}),
      shareText({}, {"vault_key_version"}),
      shareText({{"file_id", ""}}),
      shareText({{"type", "FOLDER"}}),
      shareText({{"v", 1}}),
      shareText({{"v", 1e300}}),
      shareText({{"owner_key_version", ""}}),
      shareText({{"role", 5}}),
      shareText({}, {"v"}),
      shareText({}, {"time"}),
  };
  for (const auto& text : refused) EXPECT_FALSE(SignedMessageParser::parseShareV2(text)) << text;
  EXPECT_TRUE(SignedMessageParser::isVersioned(R"({"v":null})"));
  EXPECT_FALSE(SignedMessageParser::isVersioned(R"([{"v":2}])"));
  EXPECT_FALSE(SignedMessageParser::isVersioned("plain"));
}

TEST(SignedMessageParser, IdentityIgnoresRoleAndTimes) {
  auto base = *SignedMessageParser::parseShareV2(shareText({}));
  for (json change : {json{{"role", "EDITOR"}}, json{{"time", "2026-01-01T00:00:00Z"}},
                      json{{"expired_time", "2027-01-01T00:00:00Z"}}})
    EXPECT_TRUE(base.hasSameIdentity(*SignedMessageParser::parseShareV2(shareText(change)))) << change;
  for (json change : {json{{"receiver_key_version", "x"}}, json{{"owner_signing_public_key", kReceiverKey}},
                      json{{"file_id", "g"}}, json{{"vault_key_version", "w"}}})
    EXPECT_FALSE(base.hasSameIdentity(*SignedMessageParser::parseShareV2(shareText(change)))) << change;
  auto vault = *SignedMessageParser::parseShareV2(shareText({{"type", "VAULT"}}));
  EXPECT_FALSE(base.hasSameIdentity(vault));
}

TEST(UserSignatureVerifier, AcceptsOnlyEd25519OverTheSHA256Digest) {
  Bytes key = *bytesFromHexString(kOwnerKey);
  EXPECT_TRUE(UserSignatureVerifier::isValid(kFixtureMessage, kSignatureOverDigest, key));
  EXPECT_TRUE(UserSignatureVerifier::isValid(UserSigningObject{kFixtureMessage, kSignatureOverDigest, "ignored"}, key));
  EXPECT_FALSE(UserSignatureVerifier::isValid(kFixtureMessage, kSignatureOverRawMessage, key));
  EXPECT_FALSE(UserSignatureVerifier::isValid(std::string(kFixtureMessage) + " ", kSignatureOverDigest, key));

  for (std::size_t size : {0u, 31u, 33u}) {
    Bytes wrong(key);
    wrong.resize(size, 0);
    EXPECT_FALSE(UserSignatureVerifier::isValid(kFixtureMessage, kSignatureOverDigest, wrong)) << size;
  }
  std::string withBreak = std::string(kSignatureOverDigest).insert(40, "\n");
  EXPECT_FALSE(UserSignatureVerifier::isValid(kFixtureMessage, withBreak, key));
  Bytes signature = *base64Decode(kSignatureOverDigest);
  Bytes shorter(signature.begin(), signature.end() - 1), longer(signature);
  longer.push_back(0);
  EXPECT_FALSE(UserSignatureVerifier::isValid(kFixtureMessage, base64Encode(shorter), key));
  EXPECT_FALSE(UserSignatureVerifier::isValid(kFixtureMessage, base64Encode(longer), key));
}

class SigningFactoryTest : public security::test::SecurityEnvironmentTest {
 protected:
  void SetUp() override {
    SecurityEnvironmentTest::SetUp();
    ASSERT_TRUE(security::OBSecurity::shared().generateUserSeedAndStore(user));
  }
  std::string user = "user-1";
};

TEST_F(SigningFactoryTest, KeyVersionsDigestTheTextNotTheKey) {
  EXPECT_EQ(LocalUserSigningIdentity::keyVersionForKEMPublicKeyBase64("AAE="), "4512ce7dd115f37ece2983f6fe62a941d6654375917d09670fd767950e9532c8");
  EXPECT_EQ(LocalUserSigningIdentity::keyVersionForKEMPublicKeyBase64("AAE"), "3665c4d22b27e2e5528753cc5eea6c004d330d30d705ca02e7a2ac9b92a52444");
  auto identity = LocalUserSigningIdentity::current(user);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity, LocalUserSigningIdentity::current(user));
  EXPECT_EQ(identity->keyVersion,
            LocalUserSigningIdentity::keyVersionForKEMPublicKeyBase64(*security::OBSecurity::shared().getUserPublicKey(user)));
  EXPECT_EQ(identity->signingPublicKey.size(), 32u);
  EXPECT_FALSE(LocalUserSigningIdentity::current("nobody"));
}

TEST_F(SigningFactoryTest, UserObjectsVerifyUnderTheUsersSigningKey) {
  auto identity = *LocalUserSigningIdentity::current(user);
  auto plain = SigningObjectFactory::createUserSigningObject(user);
  EXPECT_EQ(plain.signature.size(), 88u);
  EXPECT_TRUE(UserSignatureVerifier::isValid(plain, identity.signingPublicKey));
  EXPECT_EQ(plain.userKeyVersion, identity.keyVersion);
  EXPECT_TRUE(SignedMessageFormat::parseTimestamp(json::parse(plain.message)["time"].get<std::string>()));

  auto role = SigningObjectFactory::createUserSigningObject(user, "OWNER");
  EXPECT_EQ(json::parse(role.message)["role"], "OWNER");
  EXPECT_TRUE(UserSignatureVerifier::isValid(role, identity.signingPublicKey));
  auto checksum = SigningObjectFactory::createUserSigningObjectWithChecksum(user, "root");
  EXPECT_EQ(checksum.message, R"({"checksum":"root"})");
  EXPECT_TRUE(UserSignatureVerifier::isValid(checksum, identity.signingPublicKey));

  auto manifest = SigningObjectFactory::createManifestSigningObject(user, "f/1", "abc", at("2025-01-31T09:15:00Z"));
  EXPECT_EQ(manifest.message, kFixtureMessage);
  EXPECT_TRUE(UserSignatureVerifier::isValid(manifest, identity.signingPublicKey));
  auto deletion = SigningObjectFactory::createDeleteSigningObject(user, "f/1", at("2025-01-31T09:15:00Z"));
  EXPECT_TRUE(SignedMessageParser::parseManifest(deletion.message).message()->isDeletion());

  Bytes receiver = *bytesFromHexString(kReceiverKey);
  auto share = SigningObjectFactory::createShareSigningObjectV2(user, "rkv", receiver, "VIEWER", ShareSigningType::vault,
                                                                std::string("file"), std::string("vkv"), std::nullopt,
                                                                at("2025-01-31T09:15:00Z"));
  auto parsed = SignedMessageParser::parseShareV2(share.message);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->ownerKeyVersion, share.userKeyVersion);
  EXPECT_FALSE(parsed->fileId);
  EXPECT_EQ(*parsed->ownerSigningKey(), identity.signingPublicKey);
  EXPECT_TRUE(UserSignatureVerifier::isValid(share, identity.signingPublicKey));

  try {
    SigningObjectFactory::createShareSigningObjectV2(user, "rkv", receiver, "VIEWER", ShareSigningType::drive,
                                                     std::string("file"), std::string(""), std::nullopt,
                                                     at("2025-01-31T09:15:00Z"));
    FAIL();
  } catch (const SignedMessageError& e) {
    EXPECT_EQ(e.code(), SignedMessageError::Code::missingDriveShareFields);
  }
}

TEST_F(SigningFactoryTest, AUserWithoutKeyMaterialGetsNoSignedObject) {
  try {
    SigningObjectFactory::createUserSigningObject("nobody");
    FAIL();
  } catch (const DomainError& e) {
    EXPECT_EQ(e.domain(), "SigningObjectFactory");
    EXPECT_EQ(e.code(), -1);
    EXPECT_STREQ(e.what(), "User signing key pair is required");
  }
  try {
    SigningObjectFactory::createManifestSigningObject("nobody", "f", "c", system_clock::now());
    FAIL();
  } catch (const SignedMessageError& e) {
    EXPECT_EQ(e.code(), SignedMessageError::Code::missingSigningKey);
  }
}

TEST_F(SigningFactoryTest, GroupAndVaultSignatures) {
  try {
    SigningObjectFactory::createSigningObject("v1", std::nullopt, std::string("g"));
    FAIL();
  } catch (const DomainError& e) {
    EXPECT_STREQ(e.what(), "Group signing key pair is required");
  }
  auto pair = Ed25519CBindgen::generateKeyPairFromSeed32(*bytesFromHexString(
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  auto group = SigningObjectFactory::createSigningObject("v1", pair, std::nullopt);
  EXPECT_EQ(group.groupKeyVersion, "");
  EXPECT_EQ(json::parse(group.message)["vault_id"], "v1");
  EXPECT_TRUE(UserSignatureVerifier::isValid(group.message, group.signature, pair.publicKey));

  auto& security = security::OBSecurity::shared();
  ASSERT_TRUE(security.generateVaultSeedAndStore(user, "ws", "Vault"));
  RenameVaultSigningObjectProvider provider("v2", user, "ws", "Vault");
  auto provided = provider.createSigningObject();
  EXPECT_EQ(provided.groupKeyVersion, security.getHashedVaultEncapPublic(user, "ws", "Vault"));
  EXPECT_EQ(provided.groupKeyVersion.size(), 64u);

  Bytes salt(16, 7);
  auto vault = SigningObjectFactory::createVaultSigningObject("v2", user, "ws", "slot-pass", "Vault", salt);
  EXPECT_EQ(vault.userKeyVersion, "");
  EXPECT_EQ(vault.vaultPublicKeyVersion,
            security.getHashed(*security.publicKeyVaultSeed(user, "ws", "slot-pass", "Vault", salt)));
  auto vaultPair = security.getVaultSigningKeyPair(user, "ws", "slot-pass", "Vault", salt,
                                                   view(SigningObjectFactory::kVaultSigningInfo), std::nullopt);
  EXPECT_TRUE(UserSignatureVerifier::isValid(vault.message, vault.signature, vaultPair->publicKey));
  EXPECT_EQ(json(vault)["user_key_version"], "");
  EXPECT_EQ(vault.toDictionary()["user_key_version"], "");

  try {
    SigningObjectFactory::createVaultSigningObject("v3", user, "ws", "slot-pass", "Missing", salt);
    FAIL();
  } catch (const DomainError& e) {
    EXPECT_STREQ(e.what(), "Vault signing key pair is required");
  }
}

TEST(SigningObjects, JSONMembers) {
  auto read = json::parse(R"({"vault_id":"v","message":"m","signature":"s","vault_key_version":"k","extra":1})")
                  .get<VaultSignature>();
  EXPECT_FALSE(read.userKeyVersion);
  EXPECT_FALSE(json(read).contains("user_key_version"));
  EXPECT_EQ(read.toDictionary()["user_key_version"], "");
  EXPECT_THROW(json::parse(R"({"message":"m","signature":"s"})").get<UserSigningObject>(), std::exception);
  EXPECT_EQ(json(SigningObject{"m", "s", "v", ""}),
            (json{{"message", "m"}, {"signature", "s"}, {"vault_id", "v"}, {"group_key_version", ""}}));
}

}  // namespace
}  // namespace ob::network::test
