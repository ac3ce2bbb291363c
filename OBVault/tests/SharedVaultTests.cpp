// Home, key file and unlock of vaults another user shares.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "OBSecurity/Format/VaultError.h"
#include "OBVault/tests/VaultTestSupport.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"

namespace ob::vault::test {
namespace {

using security::VaultError;
namespace fs = std::filesystem;

Bytes aadOf(const std::string& message) {
  const std::string text = "aad-" + message;
  return Bytes(text.begin(), text.end());
}

/// Share records carry their verdict in the signed message: "ok:<key version>:<key byte>"
/// verifies with that anchor, "reject:<n>" is rejected with code n, none is legacy.
class ScriptedTrust final : public ShareRecordTrust {
 public:
  ShareUnlockEvaluation evaluateForUnlock(const std::optional<UserSigningObject>& s, const std::optional<std::string>&,
                                          const std::optional<std::string>&, const std::string&,
                                          const std::function<std::string(const std::string&)>&) override {
    if (!s) return ShareUnlockEvaluation::reject(ShareUnlockRejection::Code::legacyRecord);
    if (s->message.rfind("reject:", 0) == 0)
      return ShareUnlockEvaluation::reject(static_cast<ShareUnlockRejection::Code>(std::stoi(s->message.substr(7))));
    auto kv = s->message.substr(3, s->message.rfind(':') - 3);
    auto byte = static_cast<std::uint8_t>(std::stoi(s->message.substr(s->message.rfind(':') + 1)));
    return ShareUnlockEvaluation::v2(aadOf(s->message), ShareTrustAnchor{kv, Bytes(32, byte)});
  }
};

class ScriptedPins final : public SignerPinning {
 public:
  SignerPinCheck check(const std::string& user, const std::optional<std::string>&, const std::string&,
                       ByteView) override {
    ++checks;
    auto it = answers.find(user);
    return it == answers.end() ? SignerPinCheck::notPinned : it->second;
  }
  bool pin(const std::string& user, const std::optional<std::string>&, const std::string&, ByteView) override {
    if (failPin) throw std::runtime_error("store locked");
    pinned.push_back(user);
    return true;
  }
  std::map<std::string, SignerPinCheck> answers;
  std::vector<std::string> pinned;
  int checks = 0;
  bool failPin = false;
};

class SharedVaultTest : public VaultTest {
 protected:
  void SetUp() override {
    shareTrust = std::make_shared<ScriptedTrust>();
    VaultTest::SetUp();
  }
  SharedSlotInfo candidate(const std::string& password, const std::string& message, const std::string& slotId,
                           std::optional<std::string> sharer = "owner-1") {
    Bytes rootDek(32, 0x42);
    Bytes aad = aadOf(message);
    Bytes shareSalt(16, 5);
    auto userPub = base64Decode(*security().getUserPublicKey(userId));
    auto shareKey = security().deriveShareKey(password, shareSalt);
    auto inner = AESCBindgen::encrypt(rootDek, *shareKey, aad);
    auto enc = Crypto::encapsulate(*userPub, "ml-kem-768");
    auto outer = AESCBindgen::encrypt(inner, enc.sharedSecret);
    Bytes ikm = rootDek;
    ikm.insert(ikm.end(), password.begin(), password.end());
    auto kdf = Crypto::deriveKey(ikm, std::nullopt, std::nullopt, 32, "hkdf-sha512");
    SlotData record(Bytes(32, 9), 0, PtrBlob::fromRemoteSlotKey(1, 1, slotId), 1, slotId);
    SharedSlotInfo s;
    s.encapCipherTextByReceiver = base64Encode(enc.ciphertext);
    s.encapDekByReceiver = base64Encode(outer);
    s.salt = base64Encode(shareSalt);
    s.slot = base64Encode(AESCBindgen::encrypt(record.serialize(), kdf));
    s.vaultPublicKey = base64Encode(Bytes(8, 1));
    if (!message.empty()) s.userSigning = UserSigningObject{message, "sig", "v"};
    s.shareByUserId = std::move(sharer);
    return s;
  }
  std::optional<CreatedVault> unlock(const std::vector<SharedSlotInfo>& slots, const std::string& password,
                                     bool* pinned = nullptr) {
    std::optional<CreatedVault> out;
    vault()->getSharedVaultBySlots(slots, "Shared", password, options(), pins,
                                   [&](const CreatedVault& v) { out = v; }, pinned);
    return out;
  }
  ShareUnlockRejection::Code rejection(const std::vector<SharedSlotInfo>& slots, const std::string& password) {
    try {
      unlock(slots, password);
    } catch (const ShareUnlockRejection& r) {
      return r.code();
    }
    ADD_FAILURE() << "no rejection";
    return ShareUnlockRejection::Code::malformedMessage;
  }
  ScriptedPins pins;
};

TEST_F(SharedVaultTest, StructureAndKeyFile) {
  auto keyFile = vault()->initializeSharedVaultStructure("owner", "gkv-1", "rsk-1", userId, workspaceId);
  std::ifstream in(keyFile, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 2592u);
  EXPECT_EQ(hexEncodedString(ByteView(bytes).first(32)),
            "4b504c52010005000002000000000000000000000000000000000000bb0d8a68");  // CRC-32 by zlib
  EXPECT_TRUE(std::all_of(bytes.begin() + 32, bytes.end(), [](auto b) { return b == 0; }));
  EXPECT_TRUE(fs::is_directory(keyFile.parent_path() / "rsk-1"));
  EXPECT_EQ(keyFile.parent_path().parent_path().filename(), "owner");
  EXPECT_EQ(vault()->initializeSharedVaultStructure("owner", "gkv-1", "rsk-2", userId, workspaceId), keyFile);
  EXPECT_FALSE(fs::exists(keyFile.parent_path() / "rsk-2"));
  EXPECT_NE(vault()->initializeSharedVaultStructure("owner", "gkv-2", "rsk-1", userId, workspaceId), keyFile);
  const auto shareRoot = keyFile.parent_path().parent_path().parent_path();
  for (auto [o, g, r] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"..", "g", "r"}, {"o", "a/b", "r"}, {"o", "g", "."}, {"", "g", "r"}}) {
    EXPECT_THROW(vault()->initializeSharedVaultStructure(o, g, r, userId, workspaceId), VaultError);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(shareRoot), fs::directory_iterator()), 1);
}

TEST_F(SharedVaultTest, LogsShowTheOwnerButNeverTheGroupKeyVersionOrSlotKey) {
  CapturedLog log;
  vault()->initializeSharedVaultStructure("owner-visible", "GKV-SECRET-123", "RSK-SECRET-456", userId, workspaceId);
  vault()->initializeSharedVaultStructure("owner-visible", "GKV-SECRET-123", "RSK-SECRET-456", userId, workspaceId);
  EXPECT_TRUE(log.contains("owner-visible"));
  EXPECT_TRUE(log.contains("<redacted:groupKeyVersion chars=14>"));
  EXPECT_FALSE(log.contains("GKV-SECRET"));
  EXPECT_FALSE(log.contains("RSK-SECRET"));
}

TEST_F(SharedVaultTest, FirstOpeningCandidateWinsAndItsOwnerKeyIsPinned) {
  bool pinned = false;
  auto v = unlock({candidate("pw", "ok:kv1:1", "slot-a"), candidate("pw", "ok:kv2:2", "slot-b")}, "pw", &pinned);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->slotID, "slot-a");
  EXPECT_EQ(v->rootDekRaw->size(), 32u);
  EXPECT_EQ(v->rootDekKdf->size(), 32u);
  EXPECT_EQ(v->shareTrustAnchor->ownerKeyVersion, "kv1");
  EXPECT_TRUE(v->sharedSlotInfo && v->vaultPublicKey);
  EXPECT_TRUE(pinned);
  EXPECT_EQ(pins.pinned, std::vector<std::string>{"owner-1"});
  // A candidate that does not open is passed over.
  v = unlock({candidate("other", "ok:kv1:1", "slot-a"), candidate("pw", "ok:kv1:1", "slot-b")}, "pw");
  EXPECT_EQ(v->slotID, "slot-b");
}

TEST_F(SharedVaultTest, RejectionsAndPinAnswers) {
  using C = ShareUnlockRejection::Code;
  EXPECT_EQ(rejection({candidate("pw", "ok:kv:1", "a"), candidate("pw", "ok:kv:2", "b")}, "pw"),
            C::conflictingOwnerKeys);
  EXPECT_EQ(rejection({candidate("pw", "", "a"), candidate("pw", "", "b")}, "pw"), C::legacyRecord);
  EXPECT_EQ(rejection({candidate("pw", "reject:2", "a"), candidate("pw", "reject:3", "b"),
                       candidate("pw", "reject:5", "c")},
                      "pw"),
            C::conflictingOwnerKeys);
  pins.answers["owner-1"] = SignerPinCheck::mismatch;
  try {
    unlock({candidate("pw", "ok:kv:1", "a")}, "pw");
    ADD_FAILURE();
  } catch (const ShareUnlockRejection& r) {
    EXPECT_EQ(r.code(), C::ownerKeyChanged);
    EXPECT_EQ(r.ownerKeyChange()->ownerUserId, "owner-1");
  }
  EXPECT_EQ(unlock({candidate("pw", "ok:kv:1", "a"), candidate("pw", "ok:kv:1", "b", "owner-2")}, "pw")->slotID, "b");
  pins.answers["owner-1"] = SignerPinCheck::unavailable;
  EXPECT_EQ(rejection({candidate("pw", "ok:kv:1", "a")}, "pw"), C::pinStoreUnavailable);
  // No sharer recorded: opens without a pin check, and says the key was not pinned.
  int before = pins.checks;
  bool pinned = true;
  EXPECT_TRUE(unlock({candidate("pw", "ok:kv:1", "a", std::nullopt)}, "pw", &pinned));
  EXPECT_FALSE(pinned);
  EXPECT_EQ(pins.checks, before);
  pins.failPin = true;
  EXPECT_TRUE(unlock({candidate("pw", "ok:kv:1", "a", "owner-3")}, "pw"));
  EXPECT_THROW(unlock({candidate("pw", "ok:kv:1", "a", "owner-3")}, "wrong"), VaultError);
  EXPECT_THROW(unlock({}, "pw"), VaultError);
}

}  // namespace
}  // namespace ob::vault::test
