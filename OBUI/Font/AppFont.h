#pragma once
// The application font: a size in points and a weight. Which family draws it is the toolkit
// layer's choice ("SF Pro" where installed, else the desktop's UI font); this layer fixes
// the size and the weight, which is drawn one step lighter than its name.

#include "OBUI/Font/FontWeight.h"

namespace ob::ui {

struct FontSpec {
  double pointSize = 0;
  int cssWeight = 400;  // 100 to 900, as CSS and fontconfig's mapping read it
  bool operator==(const FontSpec&) const = default;
};

/// The CSS weight a requested weight is drawn with: one step lighter than its name
/// (bold draws semibold, black draws heavy); a value outside the enumeration draws 400.
int appFontCssWeight(FontWeight weight);

/// The application font at `size` points and `weight`. Never fails.
FontSpec appFont(double size, FontWeight weight);

}  // namespace ob::ui
