#include "OmbrixFileProvider/Core/FinderActions.h"

#include "OBVault/Format/SlotData.h"

namespace ob::fileprovider {

namespace {

struct ActionName {
  FinderAction action;
  std::string_view name;
};
constexpr ActionName kActions[] = {{FinderAction::share, "share"},
                                   {FinderAction::lockVault, "lockVault"},
                                   {FinderAction::shareVault, "shareVault"},
                                   {FinderAction::unmount, "unmount"}};

constexpr std::string_view kActionMarker = ".action.";

bool hasControlCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::optional<std::string> textProblem(std::string_view what, const std::string& text) {
  if (text.empty()) return std::string(what) + " is empty";
  if (text.size() > FinderActionLimits::maxIdentifierBytes) return std::string(what) + " is too long";
  if (!vault::isValidUtf8(text)) return std::string(what) + " is not UTF-8 text";
  if (hasControlCharacter(text)) return std::string(what) + " holds a control character";
  return std::nullopt;
}

}  // namespace

std::optional<FinderAction> finderActionFor(std::string_view identifier) {
  for (const auto& a : kActions) {
    const std::string ending = std::string(kActionMarker) + std::string(a.name);
    if (identifier.size() >= ending.size() && identifier.substr(identifier.size() - ending.size()) == ending)
      return a.action;
  }
  return std::nullopt;
}

std::optional<FinderAction> finderActionNamed(std::string_view name) {
  for (const auto& a : kActions)
    if (a.name == name) return a.action;
  return std::nullopt;
}

std::string_view finderActionShortName(FinderAction action) {
  for (const auto& a : kActions)
    if (a.action == action) return a.name;
  return {};
}

std::string finderActionIdentifier(FinderAction action) {
  return std::string(finderActionIdentifierPrefix) + std::string(finderActionShortName(action));
}

std::string finderActionLogName(std::string_view identifier) {
  const auto at = identifier.rfind(kActionMarker);
  if (at == std::string_view::npos) return std::string(identifier);
  return std::string(identifier.substr(at + kActionMarker.size()));
}

std::optional<std::string> finderActionRequestProblem(const std::string& actionIdentifier,
                                                      const std::vector<std::string>& itemIdentifiers) {
  if (auto problem = textProblem("the action identifier", actionIdentifier)) return problem;
  if (itemIdentifiers.size() > FinderActionLimits::maxItems) return std::string("too many items");
  for (const auto& id : itemIdentifiers) {
    if (auto problem = textProblem("an item identifier", id)) return problem;
    std::string_view rest(id);
    if (rest.starts_with("path:")) rest.remove_prefix(5);
    if (rest.empty()) return std::string("an item identifier names no item");
    std::size_t start = 0;
    for (;;) {
      const auto slash = rest.find('/', start);
      const auto piece = rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (piece.empty() || piece == "." || piece == "..")
        return std::string("an item identifier holds an empty, \".\" or \"..\" piece");
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  return std::nullopt;
}

}  // namespace ob::fileprovider
