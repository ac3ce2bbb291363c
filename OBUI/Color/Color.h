#pragma once
// Colours of the design system: hex colour texts, appearance-dependent colours, a few named
// colours and the depth constants.
//
// A `Color` carries the value for the light and for the dark appearance; drawing code picks
// one with `resolve`. Colours are values: nothing here caches or locks, and every function
// may be called from any thread.

#include <optional>
#include <string_view>

#include "OBUI/Generated/DesignTokens.h"

namespace ob::ui {

/// An sRGB colour, each channel and the opacity between 0 and 1.
struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Rgba&) const = default;
};

/// The appearance a colour is drawn for. Anything that is neither light nor dark (an
/// appearance that matches neither) is drawn as light.
enum class Appearance { light, dark, unmatched };

inline bool isDarkAppearance(Appearance a) { return a == Appearance::dark; }

/// Reads a hex colour text: surrounding white space and line breaks are trimmed, every "#"
/// is dropped, 3 or 4 characters are doubled to 6 or 8; then, at exactly 6 or 8
/// characters, the hex number at the start (after blanks and an optional 0x) is read as
/// RRGGBB or RRGGBBAA by the length of the text. None for anything else.
std::optional<Rgba> parseHex(std::string_view text);

/// The toolkit's standard grey (#8E8E93), for hex texts that cannot be read.
Rgba systemGrey();
inline constexpr Rgba kWhite{1, 1, 1, 1};
inline constexpr Rgba kClear{0, 0, 0, 0};
inline constexpr Rgba kBlack{0, 0, 0, 1};

class Color {
 public:
  Color() = default;
  Color(Rgba light, Rgba dark) : light_(light), dark_(dark) {}
  /// One value for both appearances.
  static Color fixed(Rgba value) { return Color(value, value); }

  /// `parseHex` of the text, or none.
  static std::optional<Color> fromHex(std::string_view text);
  /// `parseHex` of the text, or `fallback`.
  static Color fromHex(std::string_view text, Color fallback);
  /// `parseHex` of the text, or the standard grey.
  static Color hexOrGrey(std::string_view text);

  /// A colour taking `dark` in the dark appearance and `light` otherwise; a palette entry
  /// is its palette colour, an unreadable hex text the standard grey.
  static Color adaptive(gen::BrandColorToken light, gen::BrandColorToken dark);
  static Color adaptive(std::string_view lightHex, std::string_view darkHex);
  static Color adaptive(gen::BrandColorToken light, std::string_view darkHex);
  static Color adaptive(std::string_view lightHex, gen::BrandColorToken dark);

  Rgba resolve(Appearance appearance) const { return isDarkAppearance(appearance) ? dark_ : light_; }
  Rgba light() const { return light_; }
  Rgba dark() const { return dark_; }
  /// The same colour with its opacity multiplied by `factor`.
  Color withOpacity(double factor) const;
  bool operator==(const Color&) const = default;

 private:
  Rgba light_{};
  Rgba dark_{};
};

/// A colour reference of the generated tables, resolved to its one value.
Rgba resolveRef(const gen::ColorRef& ref);

/// The named colours ("OnboardingBackground", "ModalBackground", "Black100", ...), or none.
std::optional<Color> namedColor(std::string_view name);

/// Depth constants: `Depth::Depth0` 0, `Depth::Depth025` 1, `Depth::Depth100` 4.
using Depth = gen::Depth;

}  // namespace ob::ui
