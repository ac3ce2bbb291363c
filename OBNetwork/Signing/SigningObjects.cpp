#include "OBNetwork/Signing/SigningObjects.h"

#include <chrono>

#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Base64.h"
#include "OBSecurity/OBSecurity.h"
#include "crypto/LibQuarn/SHA2CBindgen.h"

namespace ob::network {

using json = nlohmann::json;
using security::OBSecurity;

// ---- Objects ----

std::map<std::string, std::string> SigningObject::toDictionary() const {
  return {{"message", message}, {"signature", signature}, {"vault_id", vaultId}, {"group_key_version", groupKeyVersion}};
}
std::map<std::string, std::string> VaultSignature::toDictionary() const {
  return {{"vault_id", vaultId},
          {"message", message},
          {"signature", signature},
          {"vault_key_version", vaultPublicKeyVersion},
          {"user_key_version", userKeyVersion.value_or("")}};
}

void to_json(json& j, const SigningObject& o) {
  j = {{"message", o.message}, {"signature", o.signature}, {"vault_id", o.vaultId}, {"group_key_version", o.groupKeyVersion}};
}
void from_json(const json& j, SigningObject& o) {
  o.message = j.at("message").get<std::string>();
  o.signature = j.at("signature").get<std::string>();
  o.vaultId = j.at("vault_id").get<std::string>();
  o.groupKeyVersion = j.at("group_key_version").get<std::string>();
}
void to_json(json& j, const VaultSignature& o) {
  j = {{"vault_id", o.vaultId}, {"message", o.message}, {"signature", o.signature}, {"vault_key_version", o.vaultPublicKeyVersion}};
  if (o.userKeyVersion) j["user_key_version"] = *o.userKeyVersion;
}
void from_json(const json& j, VaultSignature& o) {
  o.vaultId = j.at("vault_id").get<std::string>();
  o.message = j.at("message").get<std::string>();
  o.signature = j.at("signature").get<std::string>();
  o.vaultPublicKeyVersion = j.at("vault_key_version").get<std::string>();
  auto it = j.find("user_key_version");
  if (it != j.end() && !it->is_null()) o.userKeyVersion = it->get<std::string>();
  else o.userKeyVersion.reset();
}

// ---- Verification and identity ----

bool UserSignatureVerifier::isValid(const UserSigningObject& object, ByteView key) {
  return isValid(object.message, object.signature, key);
}

bool UserSignatureVerifier::isValid(const std::string& message, const std::string& signatureBase64, ByteView key) {
  if (key.size() != Ed25519CBindgen::keySize) return false;
  auto signature = base64Decode(signatureBase64);
  if (!signature) return false;
  try {
    Bytes digest = SHA256CBindgen::hash(view(message));
    return Ed25519CBindgen::verify(digest, *signature, key);
  } catch (...) {
    return false;
  }
}

std::optional<std::string> LocalUserSigningIdentity::keyVersionForKEMPublicKeyBase64(const std::string& kemPublicKeyBase64) {
  return OBSecurity::shared().getHashed(kemPublicKeyBase64);
}

std::optional<LocalUserSigningIdentity> LocalUserSigningIdentity::current(const std::string& userId) {
  auto& security = OBSecurity::shared();
  auto publicKey = security.getUserPublicKey(userId);
  if (!publicKey) return std::nullopt;
  auto pair = security.getUserSigningKeyPair(userId, ByteView(), view(SigningObjectFactory::kUserSigningInfo));
  if (!pair) return std::nullopt;
  auto version = keyVersionForKEMPublicKeyBase64(*publicKey);
  if (!version) return std::nullopt;
  return LocalUserSigningIdentity{*version, pair->publicKey};
}

// ---- Factory ----

namespace {

constexpr const char* kSource = "OBNetwork/SigningObjectFactory";

std::string nowTimestamp() { return SignedMessageFormat::timestamp(std::chrono::system_clock::now()); }

void logStep(const std::string& message, const char* function) {
  Log().info(message, AppLogCategory(AppLogCategory::security), kSource, function, 0);
}

std::optional<std::string> sign(const std::string& text, ByteView privateKey) {
  auto signature = OBSecurity::shared().genSignatureData(view(text), privateKey);
  if (!signature || signature->size() != Ed25519CBindgen::signatureSize) return std::nullopt;
  return base64Encode(*signature);
}

}  // namespace

UserSigningObject SigningObjectFactory::signPlainUserText(const std::string& userId, const json& text, bool logSteps) {
  auto& security = OBSecurity::shared();
  auto pair = security.getUserSigningKeyPair(userId, ByteView(), view(kUserSigningInfo));
  auto publicKey = security.getUserPublicKey(userId);
  std::string message = text.dump();
  if (!pair) throw SigningObjectFactoryError("User signing key pair is required");
  // A key version of nothing would name no key at all: refuse rather than sign under it.
  if (!publicKey) throw SigningObjectFactoryError("User public key is required");
  auto version = LocalUserSigningIdentity::keyVersionForKEMPublicKeyBase64(*publicKey);
  if (!version) throw SigningObjectFactoryError("User public key is required");
  if (logSteps) {
    const char* fn = "buildUserSigningObjectWithMerkleRoot";
    logStep("🔐 [SigningObjectFactory] Starting signature creation", fn);
    logStep("🔑 [SigningObjectFactory] Got signing key pair - publicKey (" + std::to_string(pair->publicKey.size()) +
                " bytes)", fn);
    logStep("🔑 [SigningObjectFactory] userKeyVersion: " + *version, fn);
    logStep("📄 [SigningObjectFactory] Message string: " + message, fn);
    logStep("📄 [SigningObjectFactory] Message data (" + std::to_string(message.size()) + " bytes)", fn);
  }
  auto signature = sign(message, pair->privateKey);
  if (!signature) throw SigningObjectFactoryError("Failed to generate signature");
  if (logSteps) {
    const char* fn = "buildUserSigningObjectWithMerkleRoot";
    logStep("📝 [SigningObjectFactory] Signature (" + std::to_string(Ed25519CBindgen::signatureSize) + " bytes)", fn);
    logStep("✅ [SigningObjectFactory] Signature creation complete", fn);
  }
  return {message, *signature, *version};
}

UserSigningObject SigningObjectFactory::createUserSigningObject(const std::string& userId) {
  return signPlainUserText(userId, json{{"time", nowTimestamp()}}, false);
}

UserSigningObject SigningObjectFactory::createUserSigningObject(const std::string& userId, const std::string& role) {
  return signPlainUserText(userId, json{{"role", role}, {"time", nowTimestamp()}}, false);
}

UserSigningObject SigningObjectFactory::createUserSigningObjectWithChecksum(const std::string& userId,
                                                                            const std::string& checksum) {
  return signPlainUserText(userId, json{{"checksum", checksum}}, true);
}

UserSigningObject SigningObjectFactory::signUserStatement(const std::string& userId, const std::string& statement) {
  auto& security = OBSecurity::shared();
  auto pair = security.getUserSigningKeyPair(userId, ByteView(), view(kUserSigningInfo));
  if (!pair) throw SignedMessageError(SignedMessageError::Code::missingSigningKey);
  auto publicKey = security.getUserPublicKey(userId);
  if (!publicKey) throw SignedMessageError(SignedMessageError::Code::missingSigningKey);
  auto version = LocalUserSigningIdentity::keyVersionForKEMPublicKeyBase64(*publicKey);
  if (!version) throw SignedMessageError(SignedMessageError::Code::missingSigningKey);
  auto signature = sign(statement, pair->privateKey);
  if (!signature) throw SignedMessageError(SignedMessageError::Code::signingFailed);
  return {statement, *signature, *version};
}

UserSigningObject SigningObjectFactory::createManifestSigningObject(const std::string& userId, const std::string& fileId,
                                                                    const std::string& checksum, Instant now) {
  auto statement = ManifestSigningMessage::content(fileId, checksum, now);
  // The key pair is checked before the statement is written, as the callers expect.
  if (!OBSecurity::shared().getUserSigningKeyPair(userId, ByteView(), view(kUserSigningInfo)))
    throw SignedMessageError(SignedMessageError::Code::missingSigningKey);
  return signUserStatement(userId, SignedMessageFormat::encode(statement));
}

UserSigningObject SigningObjectFactory::createDeleteSigningObject(const std::string& userId, const std::string& fileId,
                                                                  Instant now) {
  auto statement = ManifestSigningMessage::deletion(fileId, now);
  if (!OBSecurity::shared().getUserSigningKeyPair(userId, ByteView(), view(kUserSigningInfo)))
    throw SignedMessageError(SignedMessageError::Code::missingSigningKey);
  return signUserStatement(userId, SignedMessageFormat::encode(statement));
}

UserSigningObject SigningObjectFactory::createShareSigningObjectV2(
    const std::string& userId, const std::string& receiverKeyVersion, ByteView receiverSigningPublicKey,
    const std::string& role, ShareSigningType type, const std::optional<std::string>& fileId,
    const std::optional<std::string>& vaultKeyVersion, std::optional<Instant> expiredTime, Instant now) {
  auto identity = LocalUserSigningIdentity::current(userId);
  if (!identity) throw SignedMessageError(SignedMessageError::Code::missingSigningKey);
  if (type == ShareSigningType::drive && (!fileId || fileId->empty() || !vaultKeyVersion || vaultKeyVersion->empty()))
    throw SignedMessageError(SignedMessageError::Code::missingDriveShareFields);
  ShareSigningMessage message(type, fileId, vaultKeyVersion, identity->keyVersion, identity->signingPublicKey,
                              receiverKeyVersion, receiverSigningPublicKey, role, now, expiredTime);
  return signUserStatement(userId, SignedMessageFormat::encode(message));
}

SigningObject SigningObjectFactory::createSigningObject(const std::string& vaultId,
                                                        const std::optional<Ed25519KeyPair>& groupSigningKeyPair,
                                                        const std::optional<std::string>& groupKeyVersion) {
  std::string message = json{{"vault_id", vaultId}, {"time", nowTimestamp()}}.dump();
  if (!groupSigningKeyPair) throw SigningObjectFactoryError("Group signing key pair is required");
  auto signature = sign(message, groupSigningKeyPair->privateKey);
  if (!signature) throw SigningObjectFactoryError("Failed to generate signature");
  return {message, *signature, vaultId, groupKeyVersion.value_or("")};
}

VaultSignature SigningObjectFactory::createVaultSigningObject(const std::string& vaultId, const std::string& userId,
                                                              const std::string& workspaceId,
                                                              const std::string& slotPassword,
                                                              const std::string& vaultName, ByteView vaultSalt) {
  auto& security = OBSecurity::shared();
  auto pair = security.getVaultSigningKeyPair(userId, workspaceId, slotPassword, vaultName, vaultSalt,
                                              view(kVaultSigningInfo), std::nullopt);
  std::string message = json{{"vault_id", vaultId}, {"time", nowTimestamp()}}.dump();
  if (!pair) throw SigningObjectFactoryError("Vault signing key pair is required");
  auto publicKey = security.publicKeyVaultSeed(userId, workspaceId, slotPassword, vaultName, vaultSalt);
  if (!publicKey) throw SigningObjectFactoryError("Vault public key is required");
  auto version = security.getHashed(*publicKey);
  if (!version) throw SigningObjectFactoryError("Vault public key is required");
  auto signature = sign(message, pair->privateKey);
  if (!signature) throw SigningObjectFactoryError("Failed to generate signature");
  return {vaultId, message, *signature, *version, std::string()};
}

SigningObject VaultSigningObjectProviderBase::createSigningObject() const {
  auto& security = OBSecurity::shared();
  auto pair = security.getGroupSigningKeyPair(userId, workspaceId, vaultName, view(SigningObjectFactory::kGroupSigningInfo));
  std::string version = security.getHashedVaultEncapPublic(userId, workspaceId, vaultName);
  return SigningObjectFactory::createSigningObject(vaultId, pair, version);
}

}  // namespace ob::network
