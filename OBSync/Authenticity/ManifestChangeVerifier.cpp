#include "OBSync/Authenticity/ManifestChangeVerifier.h"

#include <chrono>

#include "crypto/LibQuarn/AESCBindgen.h"
#include "OBCore/Utilities/Base64.h"
#include "OBNetwork/Signing/SignedMessageFormat.h"
#include "OBStorage/Integrity/MerkleTree.h"

namespace ob {
namespace {

using network::ParsedManifestMessage;
using network::SignedMessageFormat;
using network::SignedMessageParser;

bool presentNotEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

ExpectedContent rootIfChunksOrUnchecked(const std::optional<std::string>& root) {
  return presentNotEmpty(root) ? ExpectedContent::merkleRootIfChunks(*root) : ExpectedContent::unchecked();
}

ManifestChangeVerdict legacyVerdict(const ManifestChangeInput& input, ExpectedContent expected) {
  if (input.anchor) return ManifestChangeVerdict::ignore("legacy change after a v2 anchor (possible replay / old client)");
  if (input.serverStatusDeleted)
    return ManifestChangeVerdict::ignore("legacy deletion from an unresolved signer cannot be proven");
  return ManifestChangeVerdict::applyIfDekProven({std::move(expected), std::nullopt, false});
}

const auto kTolerance = std::chrono::seconds(600);

}  // namespace

std::string ManifestChangeVerifier::prefixCharacters(const std::string& text, std::size_t count) {
  std::size_t starts = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    if (!continuation && ++starts > count) return text.substr(0, i);
  }
  return text;
}

ManifestChangeVerdict ManifestChangeVerifier::verify(const ManifestChangeInput& input,
                                                     const std::optional<SignerResolution>& signer, Timestamp now,
                                                     bool allowLegacyDekProof) {
  if (!input.userSigning) {
    if (allowLegacyDekProof) return legacyVerdict(input, rootIfChunksOrUnchecked(input.serverMerkleRoot));
    return ManifestChangeVerdict::fail("user_signing missing");
  }
  const UserSigningObject& signing = *input.userSigning;
  if (signer && signer->kind == SignerResolution::Case::unavailable)
    return ManifestChangeVerdict::retry("signer lookup unavailable");

  const ParsedManifestMessage parsed = SignedMessageParser::parseManifest(signing.message);
  if (!signer || signer->kind == SignerResolution::Case::unknown) {
    if (allowLegacyDekProof && parsed.isLegacy())
      return legacyVerdict(input, rootIfChunksOrUnchecked(std::get<ParsedManifestMessage::Legacy>(parsed.value).checksum));
    return ManifestChangeVerdict::fail("signer " + prefixCharacters(signing.userKeyVersion, 12) + "\u2026 not trusted");
  }

  if (!network::UserSignatureVerifier::isValid(signing, signer->signingPublicKey))
    return ManifestChangeVerdict::fail("signature invalid");
  if (parsed.isMalformed()) return ManifestChangeVerdict::fail("malformed v2 message");

  if (parsed.isLegacy()) {
    if (input.anchor)
      return ManifestChangeVerdict::ignore("legacy message after a v2 anchor (possible replay / old client)");
    if (input.serverStatusDeleted) return ManifestChangeVerdict::ignore("legacy signature cannot authorize a deletion");
    return ManifestChangeVerdict::apply(
        {rootIfChunksOrUnchecked(std::get<ParsedManifestMessage::Legacy>(parsed.value).checksum), std::nullopt, true});
  }

  const network::ManifestSigningMessage& message = *parsed.message();
  if (message.fileId != input.changeFileId) return ManifestChangeVerdict::fail("signed file_id does not match change");
  const auto time = SignedMessageFormat::parseTimestamp(message.time);
  if (!time) return ManifestChangeVerdict::fail("unparseable time");
  const Timestamp t = *time;
  if (t > now + kTolerance) return ManifestChangeVerdict::ignore("message time in the future");
  if (input.anchor && t < *input.anchor - kTolerance)
    return ManifestChangeVerdict::ignore("message older than local anchor (replay/rollback)");
  if (message.isDeletion()) {
    if (input.serverStatusDeleted) return ManifestChangeVerdict::deletion({ExpectedContent::empty(), t, true});
    return ManifestChangeVerdict::fail("signed deletion served as active");
  }
  if (input.serverStatusDeleted) return ManifestChangeVerdict::ignore("DELETED without signed deletion intent");
  const bool hasChecksum = presentNotEmpty(message.checksum);
  if (input.isDirectory.value_or(false) && hasChecksum)
    return ManifestChangeVerdict::fail("folder signed with a content checksum");
  return ManifestChangeVerdict::apply(
      {hasChecksum ? ExpectedContent::merkleRoot(*message.checksum) : ExpectedContent::empty(), t, true});
}

bool ManifestChangeVerifier::contentMatches(const ExpectedContent& expected, const std::vector<Bytes>& chunkHashes) {
  auto rootMatches = [&] {
    try {
      return MerkleTree::computeRoot(chunkHashes) == expected.root;
    } catch (...) {
      return false;
    }
  };
  switch (expected.kind) {
    case ExpectedContent::Case::merkleRoot:
      return !chunkHashes.empty() && rootMatches();
    case ExpectedContent::Case::merkleRootIfChunks:
      return chunkHashes.empty() || rootMatches();
    case ExpectedContent::Case::empty:
      return chunkHashes.empty();
    case ExpectedContent::Case::unchecked:
      return true;
  }
  return false;
}

std::optional<DekProofRouting::Pending> DekProofRouting::pendingProof(const ManifestChangeVerdict& verdict,
                                                                      bool ownerScope) {
  if (verdict.kind == ManifestChangeVerdict::Case::apply && ownerScope && verdict.change)
    return Pending{*verdict.change, false};
  if (verdict.kind == ManifestChangeVerdict::Case::applyIfDekProven && verdict.change)
    return Pending{*verdict.change, true};
  return std::nullopt;
}

namespace {

std::optional<SecureBytes> tryDecrypt(ByteView sealed, ByteView key) {
  try {
    return AESCBindgen::decrypt(sealed, key);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

LegacyDekProof LegacyDekProofRule::prove(const std::optional<std::string>& dekEncrypted,
                                         const std::optional<std::string>& metadataEncrypted,
                                         const std::optional<std::string>& parentId, bool isVault,
                                         const std::optional<SecureBytes>& rootDek,
                                         const std::optional<SecureBytes>& kemDEK, const ParentDEKFunction& parentDEK) {
  std::optional<Bytes> wrapped;
  if (presentNotEmpty(dekEncrypted)) wrapped = base64Decode(*dekEncrypted);
  if (!wrapped || wrapped->empty()) return LegacyDekProof::notProven("dek_encrypted missing");
  if (!rootDek) return LegacyDekProof::notProven("rootDEK unavailable");

  std::optional<SecureBytes> dek = tryDecrypt(*wrapped, *rootDek);
  if (!dek) {
    if (isVault) return LegacyDekProof::notProven("dek_encrypted does not unwrap with rootDEK");
    if (!presentNotEmpty(parentId) || *parentId == "ROOT")
      return LegacyDekProof::notProven("top-level dek_encrypted does not unwrap with rootDEK");
    ParentDEKLookup lookup = ParentDEKLookup::found(std::nullopt);
    try {
      if (parentDEK) lookup = parentDEK(*parentId);
    } catch (...) {
      // A lookup that fails proves nothing (the default: found without a DEK).
    }
    if (lookup.missing) return LegacyDekProof::parentMissing();
    if (lookup.dek) dek = tryDecrypt(*wrapped, *lookup.dek);
    if (!dek) return LegacyDekProof::notProven("dek_encrypted does not unwrap with the parent's DEK");
  }
  if (presentNotEmpty(metadataEncrypted)) {
    auto sealed = base64Decode(*metadataEncrypted);
    if (!sealed || !tryDecrypt(*sealed, *dek)) return LegacyDekProof::notProven("proven DEK does not decrypt the metadata");
  }
  if (!kemDEK || !constantTimeEquals(*kemDEK, *dek))
    return LegacyDekProof::notProven("encap_dek_by_vault does not carry the proven DEK");
  return LegacyDekProof::proven();
}

}  // namespace ob
