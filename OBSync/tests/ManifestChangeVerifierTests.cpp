#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/LibQuarn/AESCBindgen.h"
#include "OBCore/Utilities/Base64.h"
#include "OBCore/Utilities/Hex.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OBSync/Authenticity/ManifestChangeVerifier.h"
#include "OBSync/tests/SigningFixtures.h"

namespace ob {
namespace {

using namespace std::chrono;
using V = ManifestChangeVerdict;
using E = ExpectedContent;
using testing::SigningFixtures;

// 2025-06-15T12:00:00Z (date -u -d 2025-06-15T12:00:00Z +%s), the time of the fixture messages.
const Timestamp kNow = Timestamp{} + seconds(1749988800);
const std::string kRoot = "5b1d2a3c4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff0";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct VerdictCase {
  std::string name;
  std::optional<std::string> message;  // fixture name; nothing: no signing object
  std::optional<SignerResolution> signer;
  bool allowLegacy = false;
  bool deleted = false;
  std::optional<bool> isDirectory{};
  std::optional<Timestamp> anchor{};
  std::optional<std::string> serverRoot{};
  V want;
  std::string keyVersion = "kv-member-0001";
};

TEST(ManifestChangeVerifierTest, VerdictTable) {
  const auto& f = SigningFixtures::shared();
  const auto signer = SignerResolution::key(f.key("signer"));
  const auto other = SignerResolution::key(f.key("other"));
  const auto unknown = SignerResolution::unknown();
  const Timestamp t = kNow;
  const std::string replay = "message older than local anchor (replay/rollback)";
  const std::vector<VerdictCase> cases = {
      {"unsigned", std::nullopt, std::nullopt, false, false, {}, {}, kRoot, V::fail("user_signing missing")},
      {"unsigned legacy", std::nullopt, std::nullopt, true, false, {}, {}, kRoot,
       V::applyIfDekProven({E::merkleRootIfChunks(kRoot), std::nullopt, false})},
      {"unsigned no root", std::nullopt, std::nullopt, true, false, {}, {}, "", V::applyIfDekProven({E::unchecked(), {}, false})},
      {"unsigned after anchor", std::nullopt, std::nullopt, true, false, {}, t, kRoot,
       V::ignore("legacy change after a v2 anchor (possible replay / old client)")},
      {"unsigned deletion", std::nullopt, std::nullopt, true, true, {}, {}, {},
       V::ignore("legacy deletion from an unresolved signer cannot be proven")},
      {"unavailable", "content", SignerResolution::unavailable(), true, false, {}, {}, {}, V::retry("signer lookup unavailable")},
      {"unknown 16", "content", unknown, false, false, {}, {}, {}, V::fail("signer 0123456789ab\u2026 not trusted"), "0123456789abcdef"},
      {"absent short", "content", std::nullopt, false, false, {}, {}, {}, V::fail("signer kv\u2026 not trusted"), "kv"},
      {"unknown multibyte", "content", unknown, false, false, {}, {}, {},
       V::fail("signer " + repeat("\xC3\xA9", 12) + "\u2026 not trusted"), repeat("\xC3\xA9", 13)},
      {"unknown v2 legacy allowed", "content", unknown, true, false, {}, {}, {}, V::fail("signer kv-member-00\u2026 not trusted")},
      {"unknown legacy", "legacy", unknown, true, false, {}, {}, {},
       V::applyIfDekProven({E::merkleRootIfChunks(kRoot), std::nullopt, false})},
      {"unknown legacy plain", "legacy_plain", std::nullopt, true, false, {}, {}, {}, V::applyIfDekProven({E::unchecked(), {}, false})},
      {"raw-signed", "content_raw", signer, false, false, {}, {}, {}, V::fail("signature invalid")},
      {"other key", "content", other, false, false, {}, {}, {}, V::fail("signature invalid")},
      {"malformed", "malformed", signer, false, false, {}, {}, {}, V::fail("malformed v2 message")},
      {"legacy after anchor", "legacy", signer, false, false, {}, t, {},
       V::ignore("legacy message after a v2 anchor (possible replay / old client)")},
      {"legacy deletion", "legacy", signer, false, true, {}, {}, {}, V::ignore("legacy signature cannot authorize a deletion")},
      {"legacy", "legacy", signer, false, false, {}, {}, {}, V::apply({E::merkleRootIfChunks(kRoot), std::nullopt, true})},
      {"legacy plain", "legacy_plain", signer, false, false, {}, {}, {}, V::apply({E::unchecked(), std::nullopt, true})},
      {"other file", "other_file", signer, false, false, {}, {}, {}, V::fail("signed file_id does not match change")},
      {"future 600", "future600", signer, false, false, {}, {}, {}, V::apply({E::merkleRoot(kRoot), t + seconds(600), true})},
      {"future 601", "future601", signer, false, false, {}, {}, {}, V::ignore("message time in the future")},
      {"anchor +601", "content", signer, false, false, {}, t + seconds(601), {}, V::ignore(replay)},
      {"anchor +600", "content", signer, false, false, {}, t + seconds(600), {}, V::apply({E::merkleRoot(kRoot), t, true})},
      {"anchor same", "content", signer, false, false, {}, t, {}, V::apply({E::merkleRoot(kRoot), t, true})},
      {"anchor older", "content", signer, false, false, {}, t - seconds(601), {}, V::apply({E::merkleRoot(kRoot), t, true})},
      {"deletion", "deletion", signer, false, true, {}, {}, {}, V::deletion({E::empty(), t, true})},
      {"deletion served live", "deletion", signer, false, false, {}, {}, {}, V::fail("signed deletion served as active")},
      {"content served deleted", "content", signer, false, true, {}, {}, {}, V::ignore("DELETED without signed deletion intent")},
      {"folder with checksum", "content", signer, false, false, true, {}, {}, V::fail("folder signed with a content checksum")},
      {"folder empty", "empty_checksum", signer, false, false, true, {}, {}, V::apply({E::empty(), t, true})},
      {"file empty", "empty_checksum", signer, false, false, false, {}, {}, V::apply({E::empty(), t, true})},
      {"kind unknown", "content", signer, false, false, std::nullopt, {}, {}, V::apply({E::merkleRoot(kRoot), t, true})},
  };
  for (const auto& c : cases) {
    ManifestChangeInput input;
    if (c.message) input.userSigning = f.signing(*c.message, c.keyVersion);
    input.changeFileId = "F1";
    input.serverStatusDeleted = c.deleted;
    input.isDirectory = c.isDirectory;
    input.anchor = c.anchor;
    input.serverMerkleRoot = c.serverRoot;
    const auto got = ManifestChangeVerifier::verify(input, c.signer, kNow, c.allowLegacy);
    EXPECT_EQ(got.kind, c.want.kind) << c.name;
    EXPECT_EQ(got.reason, c.want.reason) << c.name;
    EXPECT_EQ(got.change, c.want.change) << c.name;
  }
}

TEST(ManifestChangeVerifierTest, PrefixNeverCutsACharacter) {
  EXPECT_EQ(ManifestChangeVerifier::prefixCharacters("0123456789abcdef", 12), "0123456789ab");
  EXPECT_EQ(ManifestChangeVerifier::prefixCharacters("short", 12), "short");
  // 11 ASCII characters then a 4-byte character: the 12th character is kept whole.
  const std::string emoji = "0123456789a\xF0\x9F\x94\x91xyz";
  EXPECT_EQ(ManifestChangeVerifier::prefixCharacters(emoji, 12), "0123456789a\xF0\x9F\x94\x91");
}

TEST(ManifestChangeVerifierTest, ContentMatches) {
  const Bytes h1(32, 0x11), h2(32, 0x22);
  const std::string single = hexEncodedString(h1);  // a single chunk's hash is the root itself
  const std::string pair = MerkleTree::computeRoot({h1, h2});
  struct Case {
    E expected;
    std::vector<Bytes> chunks;
    bool want;
  };
  const std::vector<Case> cases = {
      {E::merkleRoot(single), {h1}, true},           {E::merkleRoot(single), {}, false},
      {E::merkleRoot(single), {h2}, false},          {E::merkleRoot(pair), {h1, h2}, true},
      {E::merkleRoot(pair), {h2, h1}, false},        {E::merkleRoot(single.substr(1)), {h1}, false},
      {E::merkleRootIfChunks(single), {}, true},     {E::merkleRootIfChunks(single), {h1}, true},
      {E::merkleRootIfChunks(single), {h2}, false},  {E::empty(), {}, true},
      {E::empty(), {h1}, false},                     {E::unchecked(), {h1, h2}, true},
      {E::unchecked(), {}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(ManifestChangeVerifier::contentMatches(cases[i].expected, cases[i].chunks), cases[i].want) << i;
}

TEST(ManifestChangeVerifierTest, PendingProofRouting) {
  const AcceptedManifestChange c{E::empty(), kNow, true};
  using P = DekProofRouting::Pending;
  EXPECT_EQ(DekProofRouting::pendingProof(V::apply(c), true), (P{c, false}));
  EXPECT_EQ(DekProofRouting::pendingProof(V::apply(c), false), std::nullopt);
  EXPECT_EQ(DekProofRouting::pendingProof(V::applyIfDekProven(c), false), (P{c, true}));
  EXPECT_EQ(DekProofRouting::pendingProof(V::applyIfDekProven(c), true), (P{c, true}));
  EXPECT_EQ(DekProofRouting::pendingProof(V::deletion(c), true), std::nullopt);
  EXPECT_EQ(DekProofRouting::pendingProof(V::ignore("x"), true), std::nullopt);
}

TEST(LegacyDekProofRuleTest, ProofTable) {
  const SecureBytes root(32, 0x01), parent(32, 0x02), dek(32, 0x03), stranger(32, 0x04);
  auto wrap = [](const SecureBytes& plain, const SecureBytes& key) { return base64Encode(AESCBindgen::encrypt(plain, key)); };
  const std::string underRoot = wrap(dek, root), underParent = wrap(dek, parent);
  const std::string metadata = base64Encode(AESCBindgen::encrypt(view(std::string(R"({"fileName":"a"})")), dek));
  const std::string foreignMetadata = base64Encode(AESCBindgen::encrypt(view(std::string("{}")), stranger));
  using L = LegacyDekProofRule::ParentDEKLookup;
  using O = std::optional<std::string>;
  struct Case {
    std::string name;
    O dekEncrypted, metadataEncrypted, parentId;
    bool isVault;
    std::optional<SecureBytes> rootDek, kem;
    std::optional<L> lookup;  // nothing: must not be called
    LegacyDekProof want;
  };
  const std::string parentReason = "dek_encrypted does not unwrap with the parent's DEK";
  const std::vector<Case> cases = {
      {"absent", std::nullopt, metadata, "P", false, root, dek, std::nullopt, LegacyDekProof::notProven("dek_encrypted missing")},
      {"empty", "", metadata, "P", false, root, dek, std::nullopt, LegacyDekProof::notProven("dek_encrypted missing")},
      {"not base64", "@@@", metadata, "P", false, root, dek, std::nullopt, LegacyDekProof::notProven("dek_encrypted missing")},
      {"no root", underRoot, metadata, "P", false, std::nullopt, dek, std::nullopt, LegacyDekProof::notProven("rootDEK unavailable")},
      {"root proven", underRoot, metadata, "P", true, root, dek, std::nullopt, LegacyDekProof::proven()},
      {"no metadata", underRoot, std::nullopt, "P", true, root, dek, std::nullopt, LegacyDekProof::proven()},
      {"kem differs", underRoot, metadata, "P", true, root, stranger, std::nullopt,
       LegacyDekProof::notProven("encap_dek_by_vault does not carry the proven DEK")},
      {"kem absent", underRoot, metadata, "P", true, root, std::nullopt, std::nullopt,
       LegacyDekProof::notProven("encap_dek_by_vault does not carry the proven DEK")},
      {"foreign metadata", underRoot, foreignMetadata, "P", true, root, dek, std::nullopt,
       LegacyDekProof::notProven("proven DEK does not decrypt the metadata")},
      {"metadata not base64", underRoot, "%%", "P", true, root, dek, std::nullopt,
       LegacyDekProof::notProven("proven DEK does not decrypt the metadata")},
      {"vault parent-wrapped", underParent, metadata, "P", true, root, dek, std::nullopt,
       LegacyDekProof::notProven("dek_encrypted does not unwrap with rootDEK")},
      {"top ROOT", underParent, metadata, "ROOT", false, root, dek, std::nullopt,
       LegacyDekProof::notProven("top-level dek_encrypted does not unwrap with rootDEK")},
      {"top absent", underParent, metadata, std::nullopt, false, root, dek, std::nullopt,
       LegacyDekProof::notProven("top-level dek_encrypted does not unwrap with rootDEK")},
      {"parent proven", underParent, metadata, "P", false, root, dek, L::found(parent), LegacyDekProof::proven()},
      {"parent missing", underParent, metadata, "P", false, root, dek, L::notFound(), LegacyDekProof::parentMissing()},
      {"parent without DEK", underParent, metadata, "P", false, root, dek, L::found(std::nullopt), LegacyDekProof::notProven(parentReason)},
      {"parent wrong DEK", underParent, metadata, "P", false, root, dek, L::found(stranger), LegacyDekProof::notProven(parentReason)},
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto lookup = [&](const std::string& id) {
      ++calls;
      EXPECT_EQ(id, "P") << c.name;
      return c.lookup.value_or(L::notFound());
    };
    const auto got = LegacyDekProofRule::prove(c.dekEncrypted, c.metadataEncrypted, c.parentId, c.isVault, c.rootDek,
                                               c.kem, lookup);
    EXPECT_EQ(got, c.want) << c.name << ": " << got.reason;
    EXPECT_EQ(calls, c.lookup ? 1 : 0) << c.name;
  }
  EXPECT_EQ(LegacyDekProof::notProven("a"), LegacyDekProof::notProven("a"));
  EXPECT_NE(LegacyDekProof::notProven("a"), LegacyDekProof::notProven("b"));
  EXPECT_NE(LegacyDekProof::proven(), LegacyDekProof::parentMissing());
}

}  // namespace
}  // namespace ob
