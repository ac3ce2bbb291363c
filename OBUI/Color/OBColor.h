#pragma once
// The semantic colours: 217 colours named by role ("Text.primary", "Drive.EmptyState.icon"),
// each a light and a dark value from the palette or a hex text.
//
// A dynamic colour follows the appearance, a stored or fixed one is the same in both; stored
// colours are built once (`AvatarQuotaSection.quotaText` is the stored colour of
// `Status.success`). Any thread may read.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "OBUI/Color/Color.h"
#include "OBUI/Generated/DesignTokens.h"

namespace ob::ui {

struct OBColor {
  using Kind = gen::SemanticKind;

  OBColor() = delete;
  /// The colour of that name, or none for a name the catalogue lacks.
  static std::optional<Color> get(std::string_view name);
  static std::optional<Kind> kind(std::string_view name);
  /// Every row of the catalogue, in declaration order.
  static std::span<const gen::SemanticColorRow> rows() { return gen::SemanticColors; }
  /// The colour of a row.
  static Color colorAt(std::size_t index);
};

}  // namespace ob::ui
