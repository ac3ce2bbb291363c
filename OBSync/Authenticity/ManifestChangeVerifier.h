#pragma once
// The verdict on one pulled manifest change, and what an accepted change vouches for.
//
// `ManifestChangeVerifier::verify` is a pure decision over the facts the signature gate
// collected: the change's signing object, the signer's key as resolution found it, the file's
// anchor (latest accepted message time) and the server record's state. A version-2 message
// binds the file id, the time and the content (Merkle root) or the deletion; a legacy message
// binds at most a checksum; an unsigned change or one from an unresolved signer may pass only
// through a DEK proof, and never once the file has an anchor. Both time checks allow 600 s of
// clock difference. Reason texts are fixed English for the log, never shown to users.
// Everything here is free of side effects; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBNetwork/Signing/SigningObjects.h"
#include "OBStorage/Records/RecordDates.h"
#include "OBSync/Context/LegacyDekProof.h"

namespace ob {

using network::UserSigningObject;

/// What signer resolution found for a key version.
struct SignerResolution {
  enum class Case { key, unknown, unavailable };
  Case kind = Case::unknown;
  Bytes signingPublicKey{};  // `key` only

  static SignerResolution key(Bytes k) { return {Case::key, std::move(k)}; }
  static SignerResolution unknown() { return {Case::unknown, {}}; }
  static SignerResolution unavailable() { return {Case::unavailable, {}}; }
  bool operator==(const SignerResolution&) const = default;
};

struct ManifestChangeInput {
  std::optional<UserSigningObject> userSigning{};
  std::string changeFileId{};
  bool serverStatusDeleted = false;
  std::optional<bool> isDirectory{};
  std::optional<Timestamp> anchor{};
  std::optional<std::string> serverMerkleRoot{};
};

/// What the downloaded content must match.
struct ExpectedContent {
  enum class Case { merkleRoot, merkleRootIfChunks, empty, unchecked };
  Case kind = Case::unchecked;
  std::string root{};  // the two Merkle cases

  static ExpectedContent merkleRoot(std::string r) { return {Case::merkleRoot, std::move(r)}; }
  static ExpectedContent merkleRootIfChunks(std::string r) { return {Case::merkleRootIfChunks, std::move(r)}; }
  static ExpectedContent empty() { return {Case::empty, {}}; }
  static ExpectedContent unchecked() { return {Case::unchecked, {}}; }
  bool operator==(const ExpectedContent&) const = default;
};

struct AcceptedManifestChange {
  ExpectedContent expectedContent{};
  std::optional<Timestamp> messageTime{};
  bool isSigned = false;
  bool operator==(const AcceptedManifestChange&) const = default;
};

struct ManifestChangeVerdict {
  enum class Case { apply, deletion, ignore, fail, retry, applyIfDekProven };
  Case kind = Case::fail;
  std::optional<AcceptedManifestChange> change{};  // apply, deletion, applyIfDekProven
  std::string reason{};                            // ignore, fail, retry

  static ManifestChangeVerdict apply(AcceptedManifestChange c) { return {Case::apply, std::move(c), {}}; }
  static ManifestChangeVerdict deletion(AcceptedManifestChange c) { return {Case::deletion, std::move(c), {}}; }
  static ManifestChangeVerdict applyIfDekProven(AcceptedManifestChange c) {
    return {Case::applyIfDekProven, std::move(c), {}};
  }
  static ManifestChangeVerdict ignore(std::string r) { return {Case::ignore, std::nullopt, std::move(r)}; }
  static ManifestChangeVerdict fail(std::string r) { return {Case::fail, std::nullopt, std::move(r)}; }
  static ManifestChangeVerdict retry(std::string r) { return {Case::retry, std::nullopt, std::move(r)}; }
  bool operator==(const ManifestChangeVerdict&) const = default;
};

struct ManifestChangeVerifier {
  ManifestChangeVerifier() = delete;

  static constexpr double clockTolerance = 600.0;

  static ManifestChangeVerdict verify(const ManifestChangeInput& input, const std::optional<SignerResolution>& signer,
                                      Timestamp now, bool allowLegacyDekProof);
  /// Whether chunk hashes (in chunk order) match what the signer vouched for; a Merkle root
  /// that cannot be computed is a no.
  static bool contentMatches(const ExpectedContent& expected, const std::vector<Bytes>& chunkHashes);
  /// The first `count` characters (code points) of a text, never cutting a UTF-8 sequence.
  static std::string prefixCharacters(const std::string& text, std::size_t count);
};

struct DekProofRouting {
  DekProofRouting() = delete;
  struct Pending {
    AcceptedManifestChange change;
    bool isLegacy = false;
    bool operator==(const Pending&) const = default;
  };
  /// Whether the verdict's change must have its DEK proven before it is applied.
  static std::optional<Pending> pendingProof(const ManifestChangeVerdict& verdict, bool ownerScope);
};

struct LegacyDekProofRule {
  LegacyDekProofRule() = delete;

  struct ParentDEKLookup {
    bool missing = false;           // the parent has no local record
    std::optional<SecureBytes> dek;  // when found and its DEK is at hand
    static ParentDEKLookup found(std::optional<SecureBytes> d) { return {false, std::move(d)}; }
    static ParentDEKLookup notFound() { return {true, std::nullopt}; }
  };
  using ParentDEKFunction = std::function<ParentDEKLookup(const std::string& parentId)>;

  /// Whether `dekEncrypted` unwraps (under the root DEK, or for a nested item of a drive
  /// under the parent's DEK), decrypts the metadata and equals the DEK decapsulated for the
  /// vault. Calls `parentDEK` at most once. Never throws.
  static LegacyDekProof prove(const std::optional<std::string>& dekEncrypted,
                              const std::optional<std::string>& metadataEncrypted,
                              const std::optional<std::string>& parentId, bool isVault,
                              const std::optional<SecureBytes>& rootDek, const std::optional<SecureBytes>& kemDEK,
                              const ParentDEKFunction& parentDEK);
};

}  // namespace ob
