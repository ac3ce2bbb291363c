// Vaults another user shares with this user: their home under the workspace's "share"
// folder with the placeholder key file, and the unlock from their JSON slots.

#include <fstream>
#include <system_error>

#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBSecurity/Format/VaultError.h"
#include "OBSecurity/Format/VaultFileHeader.h"
#include "OBSecurity/OBSecurity.h"
#include "OBVault/Container/OBVault.h"
#include "OBVault/Format/VaultFileConstants.h"
#include "Platform/Files/FileUtilities.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"

namespace ob::vault {

using security::OBSecurity;
using security::VaultError;
namespace fs = std::filesystem;

namespace {

bool isSinglePathComponent(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

std::string redact(const std::string& text, const char* label) {
  return LogRedaction::redacted(std::optional<std::string_view>(text), label);
}

/// The owner's key as this device's user knows it: version = hex SHA-256 of the base64
/// ML-KEM public key text.
std::string ownKeyVersion(const std::string& userId) {
  auto publicKey = OBSecurity::shared().getUserPublicKey(userId);
  if (!publicKey) return {};
  return OBSecurity::shared().getHashed(*publicKey).value_or("");
}

}  // namespace

std::filesystem::path OBVault::initializeSharedVaultStructure(const std::string& ownerId,
                                                              const std::string& groupKeyVersion,
                                                              const std::string& remoteSlotKey,
                                                              const std::string& userId,
                                                              const std::string& workspaceId) {
  OB_LOG_INFO(logCategory(), "🔧 [SharedVault] Initializing shared vault structure");
  OB_LOG_INFO(logCategory(), "   Owner ID: " + ownerId);
  OB_LOG_INFO(logCategory(), "   Group Key Version: " + redact(groupKeyVersion, "groupKeyVersion"));
  OB_LOG_INFO(logCategory(), "   Remote Slot Key: " + redact(remoteSlotKey, "remoteSlotKey"));
  for (const auto* part : {&ownerId, &groupKeyVersion, &remoteSlotKey})
    if (!isSinglePathComponent(*part))
      throw VaultError::fileSystemError("Not a single path component");
  const std::string workspace = VaultServices::current().databasePaths->getWorkspaceFolderPath(userId, workspaceId);
  const fs::path owner = fs::path(workspace + "/share") / ownerId / groupKeyVersion;
  fs::create_directories(owner);
  // The paths below name the group key version and the slot key: log them redacted.
  const std::string ownerShown = (fs::path(workspace + "/share") / ownerId).string() + "/" +
                                 redact(groupKeyVersion, "groupKeyVersion");
  OB_LOG_INFO(logCategory(), "✅ [SharedVault] Created owner directory: " + ownerShown);
  const fs::path keyFile = owner / VaultFileConstants::componentNameOld;
  if (fs::exists(keyFile)) {
    OB_LOG_INFO(logCategory(), "⚠️ [SharedVault] key.ombrix already exists at: " + ownerShown + "/key.ombrix");
    return keyFile;
  }
  createSharedVaultFile(keyFile, remoteSlotKey, ownerId, groupKeyVersion);
  OB_LOG_INFO(logCategory(), "✅ [SharedVault] Created key.ombrix at: " + ownerShown + "/key.ombrix");
  fs::create_directories(owner / remoteSlotKey);
  OB_LOG_INFO(logCategory(),
              "✅ [SharedVault] Created slot directory: " + ownerShown + "/" + redact(remoteSlotKey, "remoteSlotKey"));
  return keyFile;
}

void OBVault::createSharedVaultFile(const std::filesystem::path& url, const std::string&, const std::string&,
                                    const std::string&) {
  const Bytes salt(VaultFileConstants::saltSize, 0);
  const auto header = security::VaultFileHeader(static_cast<std::uint16_t>(VaultFileConstants::maxSlots),
                                                VaultFileConstants::defaultRecordSize, salt)
                          .toData();
  OB_LOG_INFO(logCategory(), "📦 [SharedVault] Header size: " + std::to_string(header.size()) + " bytes");
  Bytes file = header;
  for (int i = 1; i <= VaultFileConstants::maxSlots; ++i) {
    file.insert(file.end(), VaultFileConstants::defaultRecordSize, 0);
    OB_LOG_INFO(logCategory(), "📝 [SharedVault] Added dummy slot " + std::to_string(i) + " (512 bytes)");
  }
  // Temporary file and rename: a kill never leaves a partial file that a later call would
  // take as present.
  platform::writeFileAtomically(url, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
  OB_LOG_INFO(logCategory(), "✅ [SharedVault] Vault file written: " + std::to_string(file.size()) + " bytes");
  OB_LOG_INFO(logCategory(), "   Header: " + std::to_string(header.size()) + " bytes");
  OB_LOG_INFO(logCategory(), "   Slots: 5 x 512 bytes");
}

void OBVault::getSharedVaultBySlots(const std::vector<SharedSlotInfo>& slots, const std::string& vaultName,
                                    const std::string& password, const RequestOptions& options,
                                    SignerPinning& signerPins, const CreatedVaultHandler& completed,
                                    bool* ownerKeyPinned) {
  auto services = VaultServices::current();
  const std::string userId = currentUserIdOrEmpty();
  const std::string myKeyVersion = ownKeyVersion(userId);
  auto hashKey = [](const std::string& text) { return OBSecurity::shared().getHashed(text).value_or(""); };
  std::vector<ShareUnlockEvaluation> evaluations;
  std::vector<ShareTrustAnchor> anchors;
  for (const auto& s : slots) {
    evaluations.push_back(
        services.shareTrust->evaluateForUnlock(s.userSigning, s.vaultKeyVersion, s.vaultPublicKey, myKeyVersion, hashKey));
    if (auto v2 = evaluations.back().accepted()) anchors.push_back(v2->anchor);
  }
  const auto conflicting = conflictingOwnerKeyVersions(anchors);
  std::vector<ShareUnlockRejection> rejections;

  for (std::size_t i = 0; i < slots.size(); ++i) {
    const auto& candidate = slots[i];
    const auto& evaluation = evaluations[i];
    if (auto r = evaluation.rejection()) {
      OB_LOG_ERROR(logCategory(), "Share record rejected before decrypt: " + r->caseName());
      rejections.push_back(*r);
      continue;
    }
    const auto& v2 = *evaluation.accepted();
    if (conflicting.count(v2.anchor.ownerKeyVersion)) {
      OB_LOG_ERROR(logCategory(), "Share record rejected: owner_key_version claimed with different signing keys");
      rejections.emplace_back(ShareUnlockRejection::Code::conflictingOwnerKeys);
      continue;
    }
    auto rootDek = OBSecurity::shared().getRootDekFromShareVault(
        userId, options.workspaceId, candidate.encapCipherTextByReceiver.value_or(""),
        candidate.encapDekByReceiver.value_or(""), candidate.salt.value_or(""), password, ByteView(v2.aad));
    if (!rootDek) {
      OB_LOG_ERROR(AppLogCategory::general, "Failed to generate slot key");
      continue;
    }
    OB_LOG_INFO(logCategory(), "Root DEK derived: " + std::to_string(rootDek->size()) + " bytes");
    SecureBytes kdf;
    try {
      SecureBytes ikm = *rootDek;
      ikm.insert(ikm.end(), password.begin(), password.end());
      kdf = Crypto::deriveKey(ikm, std::nullopt, std::nullopt, 32, "hkdf-sha512");
    } catch (const std::exception& e) {
      OB_LOG_ERROR(logCategory(), std::string("Failed to derive root DEK KDF for candidate slot, trying next: ") + e.what());
      continue;
    }
    OB_LOG_DEBUG(logCategory(), "✅ Root DEK KDF successful, root_dek_kdf length: " + std::to_string(kdf.size()) + " bytes");
    CreatedVault result;
    bool pinned = false;
    try {
      Bytes sealed = base64Decode(candidate.slot.value_or("")).value_or(Bytes{});
      auto plain = AESCBindgen::decrypt(sealed, kdf);
      auto records = parseSlotData(plain, "", std::nullopt);
      if (records.empty()) {
        OB_LOG_ERROR(logCategory(), "Failed to parse slot data from shared vault");
        throw VaultError(VaultError::Code::vaultSeedNotFound);
      }
      Bytes salt = base64Decode(candidate.salt.value_or("")).value_or(Bytes{});
      if (!candidate.vaultPublicKey) {
        OB_LOG_ERROR(logCategory(), "Failed to decode vault public key from shared vault");
        throw VaultError(VaultError::Code::vaultSeedNotFound);
      }
      result.name = vaultName;
      result.slot = sealed;
      result.salt = salt;
      result.slotID = records.front().remote_slot_key;
      result.slotData = records.front();
      result.rootDekKdf = kdf;
      result.rootDekRaw = *rootDek;
      result.vaultPublicKey = base64Decode(*candidate.vaultPublicKey).value_or(Bytes{});
      result.sharedSlotInfo = candidate;
      result.shareTrustAnchor = v2.anchor;
      result.usedLegacyFormula = false;
    } catch (const std::exception& e) {
      OB_LOG_ERROR(logCategory(), std::string("Failed to decrypt slot data from shared vault, trying next candidate: ") +
                                      e.what());
      continue;
    }
    if (!candidate.shareByUserId || candidate.shareByUserId->empty()) {
      // Stored records may lack the sharer: the password and the AAD still bind the owner's
      // key, but there is nobody to pin it for; the caller learns it was not pinned.
      OB_LOG_INFO(logCategory(), "⚠️ Share record carries no share_by_user_id — owner key verified by password+AAD but "
                                 "not pinned");
    } else {
      auto answer = signerPins.check(*candidate.shareByUserId, candidate.shareByEmail, v2.anchor.ownerKeyVersion,
                                     v2.anchor.ownerSigningPublicKey);
      switch (answer) {
        case SignerPinCheck::match: pinned = true; break;
        case SignerPinCheck::matchTmp:
        case SignerPinCheck::notPinned:
          try {
            signerPins.pin(*candidate.shareByUserId, candidate.shareByEmail, v2.anchor.ownerKeyVersion,
                           v2.anchor.ownerSigningPublicKey);
            pinned = true;
          } catch (const std::exception& e) {
            OB_LOG_ERROR(logCategory(), std::string("Failed to pin owner key after unlock (continuing): ") + e.what());
          }
          break;
        case SignerPinCheck::mismatch:
          OB_LOG_ERROR(logCategory(),
                       "Share record rejected after unlock: owner key differs from the key pinned for this user (TOFU "
                       "§5.4) — key_version " +
                           v2.anchor.ownerKeyVersion.substr(0, 12) + "…");
          rejections.push_back(ShareUnlockRejection::ownerKeyChanged(
              ShareOwnerKeyChange{*candidate.shareByUserId, candidate.shareByEmail, v2.anchor}));
          continue;
        case SignerPinCheck::unavailable:
          OB_LOG_ERROR(logCategory(), "Share record not accepted after unlock: pin store unavailable — blocking this "
                                      "attempt (review 2026-10-02)");
          rejections.emplace_back(ShareUnlockRejection::Code::pinStoreUnavailable);
          continue;
      }
    }
    if (ownerKeyPinned) *ownerKeyPinned = pinned;
    if (completed) completed(result);
    return;
  }
  OB_LOG_ERROR(logCategory(), "Failed to decrypt shared vault with any known key");
  if (auto r = ShareUnlockRejection::unlockFailure(rejections, slots.size())) throw *r;
  throw VaultError(VaultError::Code::vaultSeedNotFound);
}

}  // namespace ob::vault
