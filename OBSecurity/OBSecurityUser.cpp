// User seed, user key pairs and vault-name hashing.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "OBCore/Logging/AppLogger.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/SecurityLog.h"
#include "OBSecurity/Support/Encoding.h"

namespace ob::security {

namespace p = primitives;

namespace {
const AppLogCategory kSecurity(AppLogCategory::security);
constexpr std::size_t kUserSeedSize = 64;
}  // namespace

std::optional<SecureBytes> OBSecurity::getUserSeed(const std::string& userId) const {
  try {
    return OBKeychain::shared()->readData(userSeedItemKey(userId));
  } catch (const std::exception& e) {
    OB_LOG_INFO(kSecurity, std::string("getUserSeed(for:): Error ") + e.what());
    return std::nullopt;
  }
}

std::optional<SecureBytes> OBSecurity::generateUserSeedAndStore(const std::string& userId) const {
  bool created = false;
  auto seed = getOrCreateSeed(userSeedItemKey(userId), kUserSeedSize, "generateUserSeedAndStore(for:)", &created);
  if (!seed) return std::nullopt;
  if (created) {
    OB_LOG_INFO(kSecurity, "generateUserSeedAndStore(for:): Successfully generated and stored user seed for userId: " +
                               userId + " | " + LogRedaction::redacted(ByteView(*seed), "userSeed"));
  } else {
    OB_LOG_INFO(kSecurity, "generateUserSeedAndStore(for:): kept the stored user seed for userId: " + userId);
  }
  return seed;
}

bool OBSecurity::updateUserSeed(const std::string& userId, ByteView userSeed) const {
  // A seed of another length derives nothing; storing it would lose the working one.
  if (userSeed.size() != kUserSeedSize) {
    OB_LOG_INFO(kSecurity, "updateUserSeed(for:withUserSeed:): Error refusing a user seed of " +
                               std::to_string(userSeed.size()) + " bytes (must be 64)");
    return false;
  }
  try {
    OBKeychain::shared()->write(userSeed, userSeedItemKey(userId), OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
    OB_LOG_INFO(kSecurity, "updateUserSeed(for:withUserSeed:): Successfully updated user seed for userId: " + userId);
    return true;
  } catch (const std::exception& e) {
    OB_LOG_INFO(kSecurity, std::string("updateUserSeed(for:withUserSeed:): Error ") + e.what());
    return false;
  }
}

void OBSecurity::removeUserSeed(const std::string& userId) const {
  OBKeychain::shared()->remove(userSeedItemKey(userId));
  OB_LOG_INFO(kSecurity, "removeUserSeed(for:): Successfully removed user seed for userId: " + userId);
}

std::optional<std::string> OBSecurity::getUserSeedPhrase(const std::string& userId) const {
  auto seed = getUserSeed(userId);
  if (!seed) return std::nullopt;
  return hexEncodedString(*seed);
}

std::optional<SecureBytes> OBSecurity::recoverUserSeed(std::string_view phrase) const {
  auto bytes = bytesFromHexString(phrase);
  if (!bytes) return std::nullopt;
  SecureBytes out(bytes->begin(), bytes->end());
  secureWipe(bytes->data(), bytes->size());
  return out;
}

std::optional<std::string> OBSecurity::getUserPublicKey(const std::string& userId) const {
  auto seed = getUserSeed(userId);
  if (!seed) return std::nullopt;
  try {
    return base64Encode(p::mlKem768KeyPairFromSeed(*seed).publicKey);
  } catch (const std::exception& e) {
    OB_LOG_INFO(kSecurity, std::string("getUserPublicKey(for:): Error ") + e.what());
    return std::nullopt;
  }
}

std::optional<SecureBytes> OBSecurity::getUserPrivateKey(const std::string& userId) const {
  auto seed = getUserSeed(userId);
  if (!seed) return std::nullopt;
  try {
    return p::mlKem768KeyPairFromSeed(*seed).privateKey;
  } catch (const std::exception& e) {
    OB_LOG_INFO(kSecurity, std::string("getUserPrivateKey(for:): Error ") + e.what());
    return std::nullopt;
  }
}

std::optional<Ed25519KeyPair> OBSecurity::getUserSigningKeyPair(const std::string& userId,
                                                                std::optional<ByteView> salt, ByteView info) const {
  auto seed = getUserSeed(userId);
  if (!seed) return std::nullopt;
  try {
    return p::ed25519KeyPairFromSeed32(p::hkdfSha512(*seed, salt, info, 32));
  } catch (const std::exception& e) {
    OB_LOG_INFO(kSecurity, std::string("getUserSigningKeyPair(for:salt:info:): Error ") + e.what());
    return std::nullopt;
  }
}

std::optional<SecureBytes> OBSecurity::getCommonDatabaseEncryptedKey(const std::string& userId) const {
  auto seed = getUserSeed(userId);
  if (!seed) return std::nullopt;
  try {
    const auto& salt = defaultSaltBytes();
    return p::hkdfSha512(*seed, ByteView(salt.data(), salt.size()), view("dbContext"), 32);
  } catch (const std::exception& e) {
    OB_LOG_INFO(facadeCategory(), std::string("getCommonDatabaseEncryptedKey(for:): Error ") + e.what());
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------------
// Vault-name hashing

std::string OBSecurity::normalizeVaultName(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  icu::UnicodeString normalized = U_SUCCESS(status) ? nfkc->normalize(text, status) : text;
  if (U_FAILURE(status)) normalized = text;

  icu::UnicodeString joined;
  bool pendingSpace = false;
  for (int32_t i = 0; i < normalized.length();) {
    const UChar32 c = normalized.char32At(i);
    i += U16_LENGTH(c);
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      pendingSpace = !joined.isEmpty();
      continue;
    }
    if (pendingSpace) joined.append(static_cast<UChar>(0x20));
    pendingSpace = false;
    joined.append(c);
  }
  joined.toLower(icu::Locale::getRoot());
  std::string out;
  joined.toUTF8String(out);
  return out;
}

std::optional<std::string> OBSecurity::getVaultNameHashed(const std::string& userId, const std::string& workspaceId,
                                                          const std::string& vaultName) const {
  const auto normalized = normalizeVaultName(vaultName);
  if (normalized.empty()) {
    OB_LOG_INFO(kSecurity, "getVaultNameHashed(userId:workspaceId:vaultName:): normalized vault name is empty — skipping name hash");
    return std::nullopt;
  }
  auto seed = getUserSeed(userId);
  if (!seed) {
    OB_LOG_INFO(kSecurity, "getVaultNameHashed(userId:workspaceId:vaultName:): userSeed unavailable for userId: " +
                               userId + " — skipping name hash");
    return std::nullopt;
  }
  const std::string salt = std::to_string(userId.size()) + ":" + userId + "/" + std::to_string(workspaceId.size()) +
                           ":" + workspaceId;
  try {
    const auto key = p::hkdfSha512(*seed, view(salt), view("ob-vault-name-hashed-v1"), 32);
    return base64Encode(p::hmacSha256(key, view(normalized)));
  } catch (const std::exception& e) {
    OB_LOG_ERROR(kSecurity, std::string("getVaultNameHashed(userId:workspaceId:vaultName:): failed to derive vault name hash: ") +
                                e.what());
    return std::nullopt;
  }
}

}  // namespace ob::security
