#include "OBUI/Font/AppFont.h"

namespace ob::ui {

int appFontCssWeight(FontWeight weight) {
  switch (weight) {
    case FontWeight::ultraLight:
    case FontWeight::thin:
      return 100;
    case FontWeight::light:
      return 200;
    case FontWeight::regular:
      return 300;
    case FontWeight::medium:
      return 400;
    case FontWeight::semibold:
      return 500;
    case FontWeight::bold:
      return 600;
    case FontWeight::heavy:
      return 700;
    case FontWeight::black:
      return 800;
  }
  return 400;
}

FontSpec appFont(double size, FontWeight weight) { return FontSpec{size, appFontCssWeight(weight)}; }

}  // namespace ob::ui
