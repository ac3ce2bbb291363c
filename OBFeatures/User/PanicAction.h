#pragma once
// The panic-action vocabulary: the seven actions with their texts and localisation keys, and
// one action as a settings row shows it.
#include <optional>
#include <string>
#include <vector>

namespace ob::features {

class PanicActionType {
 public:
  enum Value { clearCache, deleteMyVaultLocal, deleteMyVaultLocalRemote, hideMyVaultLocal, lockVaults, logout, quitApp };
  constexpr PanicActionType(Value v) : value_(v) {}  // NOLINT: implicit like an enum
  static std::optional<PanicActionType> fromRaw(std::string_view raw);  // exact text
  static const std::vector<PanicActionType>& allCases();
  std::string_view rawValue() const;
  /// Localisation keys, not display texts.
  std::string title() const;
  std::string subtitle() const;
  bool isDangerous() const { return value_ == deleteMyVaultLocalRemote; }
  Value value() const { return value_; }
  bool operator==(const PanicActionType&) const = default;
  auto operator<=>(const PanicActionType&) const = default;

 private:
  Value value_;
};

struct PanicAction {
  /// Absent texts take the action's raw text and keys; an absent `isDangerous` the action's.
  PanicAction(PanicActionType action, bool isEnabled, bool isEditable, std::optional<std::string> id = std::nullopt,
              std::optional<std::string> title = std::nullopt, std::optional<std::string> subtitle = std::nullopt,
              std::optional<bool> isDangerous = std::nullopt);
  std::string id;
  PanicActionType action;
  std::string title;
  std::string subtitle;
  bool isEnabled;
  bool isEditable;
  bool isDangerous;
  bool operator==(const PanicAction&) const = default;
};

}  // namespace ob::features
