// Hex colour texts of the design tokens and of anything that hands the design system a colour
// as text: any text either reads as a colour or gives none.
#include <cstdint>
#include <string_view>

#include "OBUI/Color/Color.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob::ui;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parseHex(text);
  (void)Color::hexOrGrey(text);
  return 0;
}
