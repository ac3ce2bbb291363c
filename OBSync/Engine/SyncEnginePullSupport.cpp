#include "OBSync/Engine/SyncEnginePullSupport.h"

#include <nlohmann/json.hpp>

#include "OBSync/Authenticity/ManifestSignatureGate.h"

namespace ob::sync::detail {

std::optional<UserSigningObject> storedUserSigning(const FileManifest& row) {
  if (!row.userSigningJson) return std::nullopt;
  auto json = nlohmann::json::parse(*row.userSigningJson, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  try {
    return json.get<UserSigningObject>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ManifestChangeVerdict judgeStoredManifest(const std::shared_ptr<ManifestSignatureGating>& gate, const FileManifest& row) {
  const auto signing = storedUserSigning(row);
  if (!gate) throw SignatureVerificationDeferred();
  auto verdict = gate->evaluate(signing, row.id, false, false, row.merkleRoot);
  if (verdict.kind == ManifestChangeVerdict::Case::retry) throw SignatureVerificationDeferred();
  if (verdict.kind == ManifestChangeVerdict::Case::applyIfDekProven) verdict.kind = ManifestChangeVerdict::Case::apply;
  return verdict;
}

std::string describeVerdict(const ManifestChangeVerdict& verdict) {
  using Case = ManifestChangeVerdict::Case;
  switch (verdict.kind) {
    case Case::apply: return "apply";
    case Case::deletion: return "delete";
    case Case::applyIfDekProven: return "applyIfDekProven";
    case Case::ignore: return "ignore(\"" + verdict.reason + "\")";
    case Case::fail: return "fail(\"" + verdict.reason + "\")";
    case Case::retry: return "retry(\"" + verdict.reason + "\")";
  }
  return "unknown";
}

}  // namespace ob::sync::detail
