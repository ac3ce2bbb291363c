#include "OBFeatures/User/PanicAction.h"

namespace ob::features {

namespace {
struct Entry {
  PanicActionType::Value value;
  const char* raw;
  const char* title;
  const char* subtitle;
};
constexpr Entry kEntries[] = {
    {PanicActionType::clearCache, "CLEAR_CACHE", "panic.setting.action.clear_cache", "panic.setting.action.clear_cache"},
    {PanicActionType::deleteMyVaultLocal, "DELETE_MY_VAULT_LOCAL", "panic.setting.action.delete_local.label",
     "panic.setting.action.delete_local.subtitle"},
    {PanicActionType::deleteMyVaultLocalRemote, "DELETE_MY_VAULT_LOCAL_REMOTE", "panic.setting.action.delete_all.label",
     "panic.setting.action.delete_all.subtitle"},
    {PanicActionType::hideMyVaultLocal, "HIDE_MY_VAULT_LOCAL", "panic.setting.action.hide_from_vault.label",
     "panic.setting.action.hide_from_vault.subtitle"},
    {PanicActionType::lockVaults, "LOCK_VAULTS", "panic.setting.action.lock_vaults", "panic.setting.action.lock_vaults"},
    {PanicActionType::logout, "LOGOUT", "panic.setting.action.logout", "panic.setting.action.logout"},
    {PanicActionType::quitApp, "QUIT_APP", "panic.setting.action.quit_app", "panic.setting.action.quit_app"},
};
const Entry& entry(PanicActionType::Value v) { return kEntries[static_cast<int>(v)]; }
}  // namespace

std::optional<PanicActionType> PanicActionType::fromRaw(std::string_view raw) {
  for (const auto& e : kEntries)
    if (raw == e.raw) return PanicActionType(e.value);
  return std::nullopt;
}

const std::vector<PanicActionType>& PanicActionType::allCases() {
  static const std::vector<PanicActionType> all = {clearCache, deleteMyVaultLocal, deleteMyVaultLocalRemote,
                                                   hideMyVaultLocal, lockVaults, logout, quitApp};
  return all;
}

std::string_view PanicActionType::rawValue() const { return entry(value_).raw; }
std::string PanicActionType::title() const { return entry(value_).title; }
std::string PanicActionType::subtitle() const { return entry(value_).subtitle; }

PanicAction::PanicAction(PanicActionType action_, bool isEnabled_, bool isEditable_, std::optional<std::string> id_,
                         std::optional<std::string> title_, std::optional<std::string> subtitle_,
                         std::optional<bool> isDangerous_)
    : id(id_ ? *id_ : std::string(action_.rawValue())),
      action(action_),
      title(title_ ? *title_ : action_.title()),
      subtitle(subtitle_ ? *subtitle_ : action_.subtitle()),
      isEnabled(isEnabled_),
      isEditable(isEditable_),
      isDangerous(isDangerous_.value_or(action_.isDangerous())) {}

}  // namespace ob::features
