// Signed statements that arrive from the service: manifest and share messages, their
// timestamps, and the unlock check of a share record with arbitrary message and signature
// text. Input: one selector byte, then lines "message\nsignature\nvaultKeyVersion\nvaultKey".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OBNetwork/Signing/SignedMessageFormat.h"
#include "OBNetwork/Signing/SigningObjects.h"
#include "OBNetwork/Trust/ShareRecordTrust.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::string_view nextLine(std::string_view& rest) {
  const auto cut = rest.find('\n');
  const std::string_view line = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob;
  using namespace ob::network;
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view whole = rest;

  (void)SignedMessageParser::isVersioned(whole);
  const auto manifest = SignedMessageParser::parseManifest(whole);
  if (const auto* m = manifest.message()) (void)m->date();
  const auto share = SignedMessageParser::parseShareV2(whole);
  if (share) {
    (void)share->ownerSigningKey();
    (void)share->receiverSigningKey();
    (void)share->expiredDate();
    (void)ShareRecordTrust::shareDekAAD(*share, "kv");
  }
  if (const auto instant = SignedMessageFormat::parseTimestamp(whole)) (void)SignedMessageFormat::timestamp(*instant);

  const std::string message(nextLine(rest));
  const std::string signature(nextLine(rest));
  const std::string vaultKeyVersion(nextLine(rest));
  const std::string vaultKey(nextLine(rest));
  const std::optional<UserSigningObject> record =
      selector & 1 ? std::nullopt : std::optional<UserSigningObject>(UserSigningObject{message, signature, "uk"});
  // Aim the receiver check at the message's own receiver half the time so the later checks run.
  std::string myKeyVersion = "mine";
  if (selector & 2)
    if (auto parsed = SignedMessageParser::parseShareV2(message)) myKeyVersion = parsed->receiverKeyVersion;
  const HashKeyFunction hashKey = [&](const std::string& key) -> std::optional<std::string> {
    if (selector & 4) return std::nullopt;
    return selector & 8 ? vaultKeyVersion : key;
  };
  const auto evaluation =
      ShareRecordTrust::evaluateForUnlock(record, selector & 16 ? std::nullopt : std::optional<std::string>(vaultKeyVersion),
                                          selector & 32 ? std::nullopt : std::optional<std::string>(vaultKey),
                                          myKeyVersion, hashKey);
  OB_FUZZ_CHECK((evaluation.v2() != nullptr) != (evaluation.rejection() != nullptr));
  (void)ShareRecordTrust::selfSignedVaultMessage(record);
  (void)ShareRecordTrust::verifiedMessage(record, ShareRecordKind::drive(std::nullopt), view(signature));
  return 0;
}
