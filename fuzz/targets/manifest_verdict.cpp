// The verdict on a pulled manifest change whose signing object the server supplies: message,
// signature and key version are outside input. Properties: verify never throws; every verdict
// that lets a change through carries its change and only a trusted key can mark it signed;
// every other verdict carries a reason; the reason's key-version prefix never cuts a UTF-8
// sequence.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "OBSync/Authenticity/ManifestChangeVerifier.h"

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto cut1 = rest.find('\0');
  const auto cut2 = cut1 == std::string::npos ? std::string::npos : rest.find('\0', cut1 + 1);
  ob::ManifestChangeInput input;
  ob::network::UserSigningObject signing;
  signing.message = rest.substr(0, cut1);
  if (cut1 != std::string::npos) signing.userKeyVersion = rest.substr(cut1 + 1, cut2 == std::string::npos ? cut2 : cut2 - cut1 - 1);
  if (cut2 != std::string::npos) signing.signature = rest.substr(cut2 + 1);
  if (!(flags & 0x01)) input.userSigning = signing;
  input.changeFileId = "F1";
  input.serverStatusDeleted = flags & 0x02;
  if (flags & 0x04) input.isDirectory = (flags & 0x08) != 0;
  const ob::Timestamp now = ob::Timestamp{} + std::chrono::seconds(1'749'988'800);
  if (flags & 0x10) input.anchor = now;
  input.serverMerkleRoot = std::string("ab");
  std::optional<ob::SignerResolution> signer;
  switch ((flags >> 5) & 0x03) {
    case 0: break;
    case 1: signer = ob::SignerResolution::unknown(); break;
    case 2: signer = ob::SignerResolution::unavailable(); break;
    default: signer = ob::SignerResolution::key(ob::Bytes(32, 0x42)); break;
  }
  const auto verdict = ob::ManifestChangeVerifier::verify(input, signer, now, flags & 0x80);
  using C = ob::ManifestChangeVerdict::Case;
  const bool passes = verdict.kind == C::apply || verdict.kind == C::deletion || verdict.kind == C::applyIfDekProven;
  OB_FUZZ_CHECK(passes == verdict.change.has_value());
  OB_FUZZ_CHECK(passes == verdict.reason.empty());
  if (verdict.change && verdict.change->isSigned)
    OB_FUZZ_CHECK(signer && signer->kind == ob::SignerResolution::Case::key);
  (void)ob::DekProofRouting::pendingProof(verdict, flags & 0x40);

  const std::string prefix = ob::ManifestChangeVerifier::prefixCharacters(signing.userKeyVersion, 12);
  OB_FUZZ_CHECK(signing.userKeyVersion.compare(0, prefix.size(), prefix) == 0);
  if (prefix.size() < signing.userKeyVersion.size())
    OB_FUZZ_CHECK(!continuation(static_cast<unsigned char>(signing.userKeyVersion[prefix.size()])));
  return 0;
}
