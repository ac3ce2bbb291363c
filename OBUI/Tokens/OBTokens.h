#pragma once
// The design tokens: spacings, corner radii, stroke widths, control heights, font sizes and
// weights, cell and dialog sizes, and the brand palette. All are constants generated from
// OBUI/data/design-tokens.json; lookups are single table reads and may run on any thread.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "OBUI/Color/Color.h"
#include "OBUI/Font/FontWeight.h"
#include "OBUI/Generated/DesignTokens.h"

namespace ob::ui {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

namespace detail {
template <class E, std::size_t N>
std::optional<E> fromRaw(long raw) {
  if (raw < 0 || raw >= static_cast<long>(N)) return std::nullopt;
  return static_cast<E>(raw);
}
template <class E, std::size_t N>
constexpr std::array<E, N> allOf() {
  std::array<E, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<E>(i);
  return out;
}
}  // namespace detail

/// Declaration order of each token kind, and the case's own name.
template <class E>
struct TokenInfo;
#define OB_UI_TOKEN_INFO(E)                                                                     \
  template <>                                                                                   \
  struct TokenInfo<gen::E> {                                                                    \
    static constexpr std::size_t count = gen::E##Names.size();                                  \
    static constexpr std::array<gen::E, count> allCases = detail::allOf<gen::E, count>();       \
    static std::string_view name(gen::E e) { return gen::E##Names[static_cast<std::size_t>(e)]; } \
    static std::optional<gen::E> fromRawValue(long raw) { return detail::fromRaw<gen::E, count>(raw); } \
  };
OB_UI_TOKEN_INFO(SpacingToken)
OB_UI_TOKEN_INFO(CornerRadiusToken)
OB_UI_TOKEN_INFO(StrokeWidthToken)
OB_UI_TOKEN_INFO(SizeHeightToken)
OB_UI_TOKEN_INFO(FontSizeToken)
OB_UI_TOKEN_INFO(FontWeightToken)
OB_UI_TOKEN_INFO(CellSizeToken)
OB_UI_TOKEN_INFO(DialogSizeToken)
OB_UI_TOKEN_INFO(BrandColorToken)
OB_UI_TOKEN_INFO(SharedColorToken)
OB_UI_TOKEN_INFO(SharedColorSet)
OB_UI_TOKEN_INFO(ThemeColorToken)
OB_UI_TOKEN_INFO(TypographyToken)
OB_UI_TOKEN_INFO(OBButtonToken)
OB_UI_TOKEN_INFO(OBButtonStyle)
OB_UI_TOKEN_INFO(OBToastToken)
OB_UI_TOKEN_INFO(OBToastStyle)
#undef OB_UI_TOKEN_INFO

/// Every case of a token kind in declaration order.
template <class E>
constexpr const auto& allCases() { return TokenInfo<E>::allCases; }
/// The case of that number, or none outside 0 to count - 1 (the kinds with a raw value:
/// BrandColorToken, SharedColorToken, SharedColorSet, the theme's tokens, the button style
/// and the toast style).
template <class E>
std::optional<E> fromRawValue(long raw) { return TokenInfo<E>::fromRawValue(raw); }
template <class E>
constexpr long rawValue(E e) { return static_cast<long>(e); }
template <class E>
std::string_view tokenName(E e) { return TokenInfo<E>::name(e); }

struct OBTokens {
  using SpacingToken = gen::SpacingToken;
  using CornerRadiusToken = gen::CornerRadiusToken;
  using StrokeWidthToken = gen::StrokeWidthToken;
  using SizeHeightToken = gen::SizeHeightToken;
  using FontSizeToken = gen::FontSizeToken;
  using FontWeightToken = gen::FontWeightToken;
  using CellSizeToken = gen::CellSizeToken;
  using DialogSizeToken = gen::DialogSizeToken;
  using BrandColorToken = gen::BrandColorToken;
  using SharedColorToken = gen::SharedColorToken;
  using SharedColorSet = gen::SharedColorSet;

  OBTokens() = delete;

  static double spacing(SpacingToken t) { return gen::SpacingTokenValues[idx(t)]; }
  static double corner(CornerRadiusToken t) { return gen::CornerRadiusTokenValues[idx(t)]; }
  static double stroke(StrokeWidthToken t) { return gen::StrokeWidthTokenValues[idx(t)]; }
  static double sizeHeight(SizeHeightToken t) { return gen::SizeHeightTokenValues[idx(t)]; }
  static double fontSize(FontSizeToken t) { return gen::FontSizeTokenValues[idx(t)]; }
  static FontWeight fontWeight(FontWeightToken t) { return gen::FontWeightTokenValues[idx(t)]; }
  static Size cellSize(CellSizeToken t) { return {gen::CellSizeTokenWidths[idx(t)], gen::CellSizeTokenHeights[idx(t)]}; }
  static Size dialogSize(DialogSizeToken t) {
    return {gen::DialogSizeTokenWidths[idx(t)], gen::DialogSizeTokenHeights[idx(t)]};
  }
  /// A palette colour (the same in both appearances; `white` and `clear` are the toolkit's).
  static Color brandColor(BrandColorToken t);
  /// The default colour table: its dark value in the dark appearance, else its light value.
  static Color defaultColor(SharedColorToken t);
  /// "242443" whatever the arguments.
  static Color sharedColor(SharedColorSet set, SharedColorToken token);

 private:
  template <class E>
  static constexpr std::size_t idx(E e) { return static_cast<std::size_t>(e); }
};

}  // namespace ob::ui
