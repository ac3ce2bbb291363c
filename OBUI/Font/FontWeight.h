#pragma once
// The font weights a design value may name, lightest first.

namespace ob::ui {

enum class FontWeight : int { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

}  // namespace ob::ui
