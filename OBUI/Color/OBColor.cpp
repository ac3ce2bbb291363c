#include "OBUI/Color/OBColor.h"

#include <array>

namespace ob::ui {

namespace {

const gen::SemanticColorRow* find(std::string_view name, std::size_t* index) {
  for (std::size_t i = 0; i < gen::SemanticColors.size(); ++i) {
    if (gen::SemanticColors[i].name == name) {
      *index = i;
      return &gen::SemanticColors[i];
    }
  }
  return nullptr;
}

Color build(const gen::SemanticColorRow& row) { return Color(resolveRef(row.light), resolveRef(row.dark)); }

// Stored colours, built once on first use (a function-local static is initialised once
// even under concurrent first reads).
const std::array<Color, gen::SemanticColors.size()>& stored() {
  static const auto table = [] {
    std::array<Color, gen::SemanticColors.size()> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto& row = gen::SemanticColors[i];
      if (row.kind == gen::SemanticKind::stored && row.aliasOf < 0) t[i] = build(row);
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto& row = gen::SemanticColors[i];
      if (row.aliasOf >= 0) t[i] = t[static_cast<std::size_t>(row.aliasOf)];
    }
    return t;
  }();
  return table;
}

}  // namespace

Color OBColor::colorAt(std::size_t index) {
  const auto& row = gen::SemanticColors.at(index);
  if (row.kind == gen::SemanticKind::stored) return stored()[index];
  return build(row);
}

std::optional<Color> OBColor::get(std::string_view name) {
  std::size_t index = 0;
  if (!find(name, &index)) return std::nullopt;
  return colorAt(index);
}

std::optional<OBColor::Kind> OBColor::kind(std::string_view name) {
  std::size_t index = 0;
  if (const auto* row = find(name, &index)) return row->kind;
  return std::nullopt;
}

}  // namespace ob::ui
