// Share record and drive-share trust. Records are signed here with RFC 8032 test key 1 over
// the SHA-256 digest of the statement (the rule the verifier fixtures pin); the AAD is pinned
// by a digest made with sha256sum.
#include <gtest/gtest.h>

#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBNetwork/Trust/DriveShareTrust.h"
#include "OBNetwork/Trust/ShareRecordTrust.h"
#include "crypto/LibQuarn/SHA2CBindgen.h"

namespace ob::network::test {
namespace {

using json = nlohmann::json;
using C = ShareUnlockRejection::Code;

const char* kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char* kOwnerKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const char* kOtherKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const std::string kOwnerVersion(64, '1'), kMyVersion(64, '2'), kVaultVersion(64, '3');
const std::string kVaultPublicKey = "VAULTKEY==";

std::optional<std::string> fakeHash(const std::string& text) {
  return text == kVaultPublicKey ? std::optional<std::string>(kVaultVersion) : std::optional<std::string>("other");
}

UserSigningObject signedRecord(const json& statement, const char* seed = kSeed) {
  std::string message = statement.dump();
  Bytes digest = SHA256CBindgen::hash(view(message));
  Bytes signature = Ed25519CBindgen::sign(digest, *bytesFromHexString(seed));
  return {message, base64Encode(signature), kOwnerVersion};
}

json statement(json overrides = json::object(), const std::vector<std::string>& remove = {}) {
  json j = {{"owner_key_version", kOwnerVersion}, {"owner_signing_public_key", kOwnerKey},
            {"receiver_key_version", kMyVersion},  {"receiver_signing_public_key", kOtherKey},
            {"role", "VIEWER"},                     {"time", "2025-01-31T09:15:00Z"},
            {"type", "VAULT"},                      {"v", 2}};
  for (auto& [k, v] : overrides.items()) j[k] = v;
  for (const auto& k : remove) j.erase(k);
  return j;
}

TEST(ShareRecordTrust, TheAADIsTheIdentityDigestFollowedByTheKeyVersion) {
  auto message = *SignedMessageParser::parseShareV2(statement().dump());
  auto aad = ShareRecordTrust::shareDekAAD(message, kVaultVersion);
  ASSERT_TRUE(aad);
  EXPECT_EQ(aad->size(), 96u);
  EXPECT_EQ(hexEncodedString(ByteView(aad->data(), 32)), "46b6b66728fb5d5c713524930308d334608f80ddc1b5d86bc97079277fbad305");
  EXPECT_EQ(std::string(aad->begin() + 32, aad->end()), kVaultVersion);
  auto changed = message;
  changed.receiverKeyVersion = kOwnerVersion;
  EXPECT_NE(ShareRecordTrust::shareDekAAD(changed, kVaultVersion), aad);
  EXPECT_NE(ShareRecordTrust::shareDekAAD(message, std::string(64, '4')), aad);
}

TEST(ShareRecordTrust, EvaluateForUnlock) {
  auto good = signedRecord(statement());
  auto evaluation = ShareRecordTrust::evaluateForUnlock(good, kVaultVersion, kVaultPublicKey, kMyVersion, fakeHash);
  ASSERT_TRUE(evaluation.v2());
  EXPECT_EQ(evaluation.v2()->anchor.ownerKeyVersion, kOwnerVersion);
  EXPECT_EQ(hexEncodedString(evaluation.v2()->anchor.ownerSigningPublicKey), kOwnerKey);
  EXPECT_EQ(evaluation.v2()->aad,
            ShareRecordTrust::shareDekAAD(*SignedMessageParser::parseShareV2(good.message), kVaultVersion));
  // An empty given key version falls back to the computed one.
  EXPECT_EQ(ShareRecordTrust::evaluateForUnlock(good, std::string(""), kVaultPublicKey, kMyVersion, fakeHash), evaluation);

  auto broken = good;
  broken.signature = signedRecord(statement({{"role", "EDITOR"}})).signature;
  struct Row {
    std::optional<UserSigningObject> record;
    std::optional<std::string> vaultKeyVersion;
    std::optional<std::string> vaultPublicKey;
    C expected;
  };
  const std::vector<Row> rows = {
      {std::nullopt, kVaultVersion, kVaultPublicKey, C::legacyRecord},
      {UserSigningObject{"plain text", good.signature, ""}, kVaultVersion, kVaultPublicKey, C::legacyRecord},
      {UserSigningObject{"[1]", good.signature, ""}, kVaultVersion, kVaultPublicKey, C::legacyRecord},
      {UserSigningObject{R"({"checksum":"x"})", good.signature, ""}, kVaultVersion, kVaultPublicKey, C::legacyRecord},
      {signedRecord(statement({}, {"role"})), kVaultVersion, kVaultPublicKey, C::malformedMessage},
      {signedRecord(statement({{"owner_signing_public_key", base64Encode(*bytesFromHexString(kOwnerKey))}})), kVaultVersion,
       kVaultPublicKey, C::malformedMessage},
      {signedRecord(statement({{"type", "DRIVE"}, {"file_id", "f"}, {"vault_key_version", kVaultVersion}})), kVaultVersion,
       kVaultPublicKey, C::wrongShareType},
      {signedRecord(statement({{"receiver_key_version", kOwnerVersion}})), kVaultVersion, kVaultPublicKey,
       C::notForThisReceiver},
      {broken, kVaultVersion, kVaultPublicKey, C::badOwnerSignature},
      {signedRecord(statement({{"owner_signing_public_key", kOtherKey}})), kVaultVersion, kVaultPublicKey,
       C::badOwnerSignature},
      {good, kVaultVersion, std::nullopt, C::vaultKeyMismatch},
      {good, kVaultVersion, std::string(""), C::vaultKeyMismatch},
      {good, std::string(64, '9'), kVaultPublicKey, C::vaultKeyMismatch},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto e = ShareRecordTrust::evaluateForUnlock(rows[i].record, rows[i].vaultKeyVersion, rows[i].vaultPublicKey,
                                                 kMyVersion, fakeHash);
    ASSERT_TRUE(e.rejection()) << i;
    EXPECT_EQ(e.rejection()->code(), rows[i].expected) << i;
  }
}

TEST(ShareRecordTrust, VerifiedAndSelfSignedMessages) {
  Bytes owner = *bytesFromHexString(kOwnerKey), other = *bytesFromHexString(kOtherKey);
  auto vault = signedRecord(statement());
  EXPECT_TRUE(ShareRecordTrust::verifiedMessage(vault, ShareRecordKind::vault(), owner));
  EXPECT_FALSE(ShareRecordTrust::verifiedMessage(vault, ShareRecordKind::vault(), other));
  EXPECT_FALSE(ShareRecordTrust::verifiedMessage(vault, ShareRecordKind::drive(std::nullopt), owner));
  EXPECT_TRUE(ShareRecordTrust::selfSignedVaultMessage(vault));

  auto drive = signedRecord(statement({{"type", "DRIVE"}, {"file_id", "root-1"}, {"vault_key_version", kVaultVersion}}));
  EXPECT_TRUE(ShareRecordTrust::verifiedMessage(drive, ShareRecordKind::drive(std::nullopt), owner));
  EXPECT_TRUE(ShareRecordTrust::verifiedMessage(drive, ShareRecordKind::drive(std::string("root-1")), owner));
  EXPECT_FALSE(ShareRecordTrust::verifiedMessage(drive, ShareRecordKind::drive(std::string("root-2")), owner));
  EXPECT_FALSE(ShareRecordTrust::selfSignedVaultMessage(drive));
  auto forged = signedRecord(statement({{"owner_signing_public_key", kOtherKey}}));
  EXPECT_FALSE(ShareRecordTrust::selfSignedVaultMessage(forged));
}

TEST(ShareRecordTrust, ConflictingOwnerKeyVersions) {
  Bytes a(32, 1), b(32, 2);
  EXPECT_EQ(ShareRecordTrust::conflictingOwnerKeyVersions({{"k1", a}, {"k1", b}, {"k2", a}}), (std::set<std::string>{"k1"}));
  EXPECT_TRUE(ShareRecordTrust::conflictingOwnerKeyVersions({{"k1", a}, {"k1", a}}).empty());
  EXPECT_TRUE(ShareRecordTrust::conflictingOwnerKeyVersions({}).empty());
}

TEST(ShareRecordTrust, UnlockFailureChoosesOneRejection) {
  ShareUnlockRejection bad(C::badOwnerSignature), mismatch(C::vaultKeyMismatch), legacy(C::legacyRecord),
      pin(C::ownerKeyPinMismatch), store(C::pinStoreUnavailable);
  auto changed = ShareUnlockRejection::ownerKeyChanged({"owner", std::string("o@x"), {"k", Bytes(32, 1)}});
  struct Row {
    std::vector<ShareUnlockRejection> rejections;
    std::size_t candidates;
    std::optional<ShareUnlockRejection> expected;
  };
  const std::vector<Row> rows = {
      {{bad, bad}, 2, bad},
      {{bad, mismatch}, 2, ShareUnlockRejection(C::conflictingOwnerKeys)},
      {{bad}, 2, std::nullopt},
      {{store, pin}, 2, pin},
      {{bad, changed, pin}, 3, changed},
      {{legacy, legacy, legacy}, 3, legacy},
      {{}, 0, std::nullopt},
  };
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(ShareUnlockRejection::unlockFailure(rows[i].rejections, rows[i].candidates), rows[i].expected) << i;
  EXPECT_EQ(ShareUnlockRejection::unlockFailure({changed}, 1)->change()->ownerUserId, "owner");
  EXPECT_EQ(legacy.localizedDescription(), "This vault was shared with an older version. Ask the owner to share it again.");
  EXPECT_EQ(mismatch.localizedDescription(), "The share record could not be verified. Ask the owner to share the vault again.");
  EXPECT_EQ(store.localizedDescription(), "The owner's key could not be checked against this device's trust store. Please try again.");
}

TEST(ShareRecordTrust, ExpiryRows) {
  auto withExpiry = *SignedMessageParser::parseShareV2(statement({{"expired_time", "2025-03-01T12:00:00Z"}}).dump());
  auto without = *SignedMessageParser::parseShareV2(statement().dump());
  auto oddForm = *SignedMessageParser::parseShareV2(statement({{"expired_time", "2025-03-01T13:00:00+01:00"}}).dump());
  struct Row {
    const ShareSigningMessage* message;
    std::optional<std::string> record;
    bool matches;
  };
  const std::vector<Row> rows = {
      {&withExpiry, std::string("2025-03-01T12:00:00Z"), true},
      {&withExpiry, std::string("2025-03-01T12:00:00.000Z"), true},
      {&withExpiry, std::string("2025-03-01T13:00:00+01:00"), true},
      {&withExpiry, std::string("2025-03-01T12:00:01Z"), false},
      {&withExpiry, std::string("not a date"), false},
      {&withExpiry, std::nullopt, false},
      {&withExpiry, std::string(""), false},
      {&without, std::string(""), true},
      {&without, std::nullopt, true},
      {&without, std::string("2025-03-01T12:00:00Z"), false},
      {&oddForm, std::string("2025-03-01T12:00:00Z"), false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(ShareRecordTrust::recordExpiryMatchesMessage(*rows[i].message, rows[i].record), rows[i].matches) << i;
}

TEST(ShareRecordTrust, RecordUpdateRejection) {
  using R = ShareRecordUpdateRejection;
  auto parse = [](json overrides) { return *SignedMessageParser::parseShareV2(statement(overrides).dump()); };
  auto stored = parse({});
  auto same = parse({{"role", "viewer"}});
  auto older = parse({{"time", "2025-01-31T09:14:59Z"}});
  auto newer = parse({{"time", "2025-02-01T00:00:00Z"}});
  auto unreadable = parse({{"time", "yesterday"}});
  auto otherReceiver = parse({{"receiver_key_version", kOwnerVersion}});
  std::optional<std::string> role("VIEWER");
  EXPECT_EQ(ShareRecordTrust::recordUpdateRejection(same, stored, std::nullopt, role), std::nullopt);
  EXPECT_EQ(ShareRecordTrust::recordUpdateRejection(newer, stored, std::nullopt, role), std::nullopt);
  EXPECT_EQ(ShareRecordTrust::recordUpdateRejection(older, stored, std::nullopt, role), R::stale);
  EXPECT_EQ(ShareRecordTrust::recordUpdateRejection(unreadable, stored, std::nullopt, role), R::stale);
  EXPECT_EQ(ShareRecordTrust::recordUpdateRejection(stored, unreadable, std::nullopt, role), std::nullopt);
  EXPECT_EQ(ShareRecordTrust::recordUpdateRejection(otherReceiver, stored, std::nullopt, role), R::identityChanged);
  EXPECT_EQ(ShareRecordTrust::recordUpdateRejection(stored, stored, std::nullopt, std::string("EDITOR")), R::roleMismatch);
  EXPECT_EQ(ShareRecordTrust::recordUpdateRejection(stored, std::nullopt, std::string("2025-01-01T00:00:00Z"), role),
            R::expiryMismatch);
  EXPECT_EQ(ShareRecordTrust::recordUpdateRejection(stored, std::nullopt, std::nullopt, role), std::nullopt);
}

TEST(ShareRecordTrust, AnchorsTravelAsJSON) {
  ShareTrustAnchor a{"k", Bytes{1, 2, 3}};
  json j = a;
  EXPECT_EQ(j, (json{{"ownerKeyVersion", "k"}, {"ownerSigningPublicKey", "AQID"}}));
  EXPECT_EQ(j.get<ShareTrustAnchor>(), a);
}

TEST(DriveShareTrust, AnchorOrReason) {
  using R = DriveShareTrustRejection;
  json drive = {{"type", "DRIVE"}, {"file_id", "root-1"}, {"vault_key_version", kVaultVersion}};
  auto good = signedRecord(statement(drive));
  auto result = DriveShareTrust::anchor(good, "root-1", kMyVersion, kVaultPublicKey, fakeHash);
  ASSERT_TRUE(std::holds_alternative<DriveShareOwnerAnchor>(result));
  auto& anchor = std::get<DriveShareOwnerAnchor>(result);
  EXPECT_EQ(anchor.anchor.ownerKeyVersion, kOwnerVersion);
  EXPECT_EQ(anchor.message.fileId, "root-1");
  EXPECT_EQ(DriveShareTrust::anchor(good, "root-1", kMyVersion, kVaultPublicKey, fakeHash), result);

  auto brokenOtherReceiver = signedRecord(statement({{"type", "DRIVE"}, {"file_id", "root-1"},
                                                     {"vault_key_version", kVaultVersion},
                                                     {"receiver_key_version", kOwnerVersion}}));
  brokenOtherReceiver.signature = good.signature;
  auto withoutFile = statement(drive, {"file_id"});
  auto vaultTyped = statement();
  struct Row {
    std::optional<UserSigningObject> record;
    std::string root;
    std::optional<std::string> publicKey;
    R expected;
  };
  const std::vector<Row> rows = {
      {std::nullopt, "root-1", kVaultPublicKey, R::legacyRecord},
      {UserSigningObject{R"({"a":1})", good.signature, ""}, "root-1", kVaultPublicKey, R::legacyRecord},
      {signedRecord(withoutFile), "root-1", kVaultPublicKey, R::malformedMessage},
      {signedRecord(statement(drive, {"vault_key_version"})), "root-1", kVaultPublicKey, R::malformedMessage},
      {signedRecord(vaultTyped), "root-1", kVaultPublicKey, R::notForThisShare},
      {good, "root-2", kVaultPublicKey, R::notForThisShare},
      {brokenOtherReceiver, "root-1", kVaultPublicKey, R::notForThisShare},
      {signedRecord(statement({{"type", "DRIVE"}, {"file_id", "root-1"}, {"vault_key_version", kVaultVersion},
                               {"owner_signing_public_key", kOtherKey}})),
       "root-1", kVaultPublicKey, R::badOwnerSignature},
      {good, "root-1", std::nullopt, R::vaultKeyMismatch},
      {good, "root-1", std::string(""), R::vaultKeyMismatch},
      {good, "root-1", std::string("another key"), R::vaultKeyMismatch},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto r = DriveShareTrust::anchor(rows[i].record, rows[i].root, kMyVersion, rows[i].publicKey, fakeHash);
    ASSERT_TRUE(std::holds_alternative<R>(r)) << i;
    EXPECT_EQ(std::get<R>(r), rows[i].expected) << i;
  }
}

}  // namespace
}  // namespace ob::network::test
