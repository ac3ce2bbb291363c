#include "OBVault/Rotation/DEKRotationTypes.h"

#include <functional>

namespace ob::vault {

std::size_t VaultRotationKeyHash::operator()(const VaultRotationKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.userId);
  for (const auto* part : {&k.workspaceId, &k.vaultId}) h = h * 1000003u ^ std::hash<std::string>{}(*part);
  return h;
}

namespace {
std::string genericDescription(int code) {
  return "The operation couldn't be completed. (OBVault.DEKRotationServiceError error " + std::to_string(code) + ".)";
}
}  // namespace

DEKRotationServiceError::DEKRotationServiceError(Code code, std::string text)
    : LocalizedError(genericDescription(static_cast<int>(code))), code_(code), text_(std::move(text)) {}

std::string rotationErrorDescription(const std::exception_ptr& error) { return localizedDescriptionOf(error); }

}  // namespace ob::vault
