// Decisions of the controls: the button's look by state, the spinner's geometry, drop-down
// text and placement, and which toasts a container draws.
#include <gtest/gtest.h>

#include <cmath>

#include "OBUI/Controls/ButtonLook.h"
#include "OBUI/Controls/Dropdown.h"
#include "OBUI/Controls/Spinner.h"
#include "OBUI/Controls/ToastFilter.h"

using namespace ob::ui;
using T = OBButtonToken;
using S = OBButtonStyle;

namespace {

OBButtonSize medium() { return button_size::Medium{}; }

const Color kCustomTitle = Color::fixed({0.1, 0.2, 0.3, 1});
const Color kCustomHover = Color::fixed({0.4, 0.5, 0.6, 1});
const Color kCustomBg = Color::fixed({0.7, 0.8, 0.9, 1});
const Color kCustomBorder = Color::fixed({0.9, 0.1, 0.1, 1});

ButtonCustom allColours() {
  ButtonCustom c;
  c.titleColor = kCustomTitle;
  c.backgroundHoverColor = kCustomHover;
  c.backgroundColor = kCustomBg;
  c.borderColor = kCustomBorder;
  return c;
}

// An expected colour: a token of the set, or one of the custom colours.
struct Want {
  std::optional<T> token;
  Color custom;
  Want(T t) : token(t) {}  // NOLINT(google-explicit-constructor)
  Want(Color c) : custom(c) {}  // NOLINT(google-explicit-constructor)
  Color of(const OBButtonTokenSet& s) const { return token ? s[*token].uiColor() : custom; }
};

}  // namespace

TEST(ButtonLook, StatePrecedenceTable) {
  struct Case {
    const char* name;
    ButtonState state;
    bool custom;
    Want background, border, title, content;
    T borderWidth;
    double scale;
  };
  const ButtonState disabled{false, false, false, false}, disabledPressedHovered{false, true, true, true};
  const Case cases[] = {
      {"rest", {}, false, T::backgroundColor, T::borderColor, T::textColor, T::textColor, T::borderWidth, 1},
      {"rest custom", {}, true, kCustomBg, kCustomBorder, kCustomTitle, T::textColor, T::borderWidth, 1},
      {"disabled", disabled, false, T::backgroundDisabledColor, T::borderDisabledColor, T::textColorDisabled,
       T::textColorDisabled, T::borderWidthDisabled, 1},
      {"disabled with custom colours, pressed", disabledPressedHovered, true, T::backgroundDisabledColor,
       T::borderDisabledColor, T::textColorDisabled, T::textColorDisabled, T::borderWidthDisabled, 1},
      {"pressed and hovered", {true, true, true, false}, false, T::backgroundPressedColor, T::borderPressedColor,
       T::textColor, T::textColorHovered, T::borderWidth, 0.98},
      {"pressed and hovered custom", {true, true, true, false}, true, T::backgroundPressedColor,
       T::borderPressedColor, kCustomTitle, T::textColorHovered, T::borderWidth, 0.98},
      {"hovered", {true, false, true, false}, false, T::backgroundHoverColor, T::boderHoverColor,
       T::textColorHovered, T::textColorHovered, T::borderWidth, 1},
      {"hovered custom", {true, false, true, false}, true, kCustomHover, T::boderHoverColor, kCustomTitle,
       T::textColorHovered, T::borderWidth, 1},
      {"active and hovered", {true, false, true, true}, false, T::backgroundHoverColor, T::boderHoverColor,
       T::textColorActive, T::textColorActive, T::borderWidth, 1},
      {"active", {true, false, false, true}, false, T::backgroundActiveColor, T::boderActiveColor,
       T::textColorActive, T::textColorActive, T::borderWidth, 1},
      {"active custom", {true, false, false, true}, true, kCustomBg, kCustomBorder, kCustomTitle,
       T::textColorActive, T::borderWidth, 1},
      {"active pressed", {true, true, false, true}, false, T::backgroundPressedColor, T::borderPressedColor,
       T::textColorActive, T::textColorActive, T::borderWidth, 0.98},
  };
  for (S style : {S::primary, S::secondary, S::dashed}) {
    OBButtonTokenSet set([style] { return style; }, medium);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const ButtonLook look = resolveButton(set, c.state, c.custom ? allColours() : ButtonCustom{});
      EXPECT_EQ(look.background, c.background.of(set));
      EXPECT_EQ(look.border, c.border.of(set));
      EXPECT_EQ(look.titleColor, c.title.of(set));
      EXPECT_EQ(look.contentColor, c.content.of(set));
      EXPECT_EQ(look.borderWidth, set[c.borderWidth].floatValue());
      EXPECT_EQ(look.scale, c.scale);
    }
  }
}

TEST(ButtonLook, StylesSizesAndCustomMetrics) {
  // A link keeps a clear background and no visible border in every state.
  OBButtonTokenSet link([] { return S::link; }, medium);
  for (ButtonState st : {ButtonState{}, ButtonState{true, true, true, false}, ButtonState{true, false, true, true},
                         ButtonState{false, false, false, false}}) {
    const ButtonLook look = resolveButton(link, st);
    EXPECT_EQ(look.background.light().a, 0);
    EXPECT_EQ(look.background.dark().a, 0);
    EXPECT_TRUE(look.borderWidth == 0 || look.border.light().a == 0);
  }
  // Title-only primary: the resting background, the palette's primary500.
  OBButtonTokenSet primary([] { return S::primary; }, medium);
  EXPECT_EQ(resolveButton(primary, {}).background.light(), *parseHex("#3B82F6"));
  // A disabled primary draws the disabled border width.
  EXPECT_EQ(resolveButton(primary, {false}).borderWidth, primary[T::borderWidthDisabled].floatValue());
  // A large square primary: its height is its size token, the dash solid.
  OBButtonTokenSet square([] { return S::squarePrimary; }, [] { return OBButtonSize{button_size::Large{}}; });
  const ButtonLook sq = resolveButton(square, {});
  EXPECT_EQ(sq.height, square[T::size].floatValue());
  EXPECT_GT(sq.height, 0);
  EXPECT_FALSE(sq.dashed);  // its pattern has a zero gap
  // A custom size sets the height frame to its height; its width changes nothing.
  OBButtonTokenSet custom([] { return S::primary; }, [] { return OBButtonSize{button_size::Custom{500, 30}}; });
  const ButtonLook cl = resolveButton(custom, {});
  EXPECT_EQ(cl.height, 30);
  EXPECT_FALSE(cl.contentWidth.has_value());
  // Custom metrics replace their tokens always, also while disabled.
  ButtonCustom m;
  m.cornerRadius = 3;
  m.horizontalPadding = 5;
  m.verticalPadding = 6;
  m.imageSize = 7;
  m.width = 80;
  m.font = FontSpec{20, 700};
  const ButtonLook ml = resolveButton(primary, {false}, m);
  EXPECT_EQ(ml.cornerRadius, 3);
  EXPECT_EQ(ml.horizontalPadding, 5);
  EXPECT_EQ(ml.verticalPadding, 6);
  EXPECT_EQ(ml.imageSize, 7);
  EXPECT_EQ(ml.contentWidth, 80);
  EXPECT_EQ(ml.font, (FontSpec{20, 700}));
  // Dashed styles carry a dash pattern.
  OBButtonTokenSet dashed([] { return S::dashed; }, medium);
  EXPECT_TRUE(resolveButton(dashed, {}).dashed);
  EXPECT_FALSE(resolveButton(primary, {}).dashed);
}

TEST(Spinner, Geometry) {
  struct Case {
    double size, line, radius, height;
  };
  for (const Case& c : {Case{24, 2.5, 7.68, 6}, Case{40, 4, 12.8, 10}, Case{16, 2, 5.12, 4}}) {
    const auto caps = spinnerCapsules(c.size, c.line);
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      const auto& k = caps[i];
      EXPECT_NEAR(std::hypot(k.centerX - c.size / 2, k.centerY - c.size / 2), c.radius, 1e-9);
      EXPECT_EQ(k.width, c.line);
      EXPECT_DOUBLE_EQ(k.height, c.height);
      EXPECT_EQ(k.angleDegrees, i * 45.0);
      EXPECT_EQ(k.opacity, kSpinnerOpacities[i]);
    }
    // 0 straight above, 2 to the right, 4 below, 6 to the left (y down).
    EXPECT_NEAR(caps[0].centerX, c.size / 2, 1e-9);
    EXPECT_NEAR(caps[0].centerY, c.size / 2 - c.radius, 1e-9);
    EXPECT_NEAR(caps[2].centerX, c.size / 2 + c.radius, 1e-9);
    EXPECT_NEAR(caps[4].centerY, c.size / 2 + c.radius, 1e-9);
    EXPECT_NEAR(caps[6].centerX, c.size / 2 - c.radius, 1e-9);
    EXPECT_LT(caps[7].centerX, c.size / 2);
    EXPECT_LT(caps[7].centerY, c.size / 2);
  }
}

TEST(Spinner, ProgressSizes) {
  EXPECT_EQ(progressMetrics(ProgressSize::small).size, 16);
  EXPECT_EQ(progressMetrics(ProgressSize::small).lineWidth, 2);
  EXPECT_EQ(progressMetrics(ProgressSize::medium).size, 24);
  EXPECT_EQ(progressMetrics(ProgressSize::medium).lineWidth, 2.5);
  EXPECT_EQ(progressMetrics(ProgressSize::large).size, 32);
  EXPECT_EQ(progressMetrics(ProgressSize::large).lineWidth, 3);
}

TEST(Dropdown, ShownTextAndSelectedRow) {
  const std::vector<DropdownOption> ab{{"a", "Alpha"}, {"b", "Beta"}};
  struct Case {
    const char* name;
    std::vector<DropdownOption> options;
    std::optional<DropdownOption> selected;
    std::string text;
    int row;
  };
  const Case cases[] = {
      {"no selection: first option, no row", ab, std::nullopt, "Alpha", -1},
      {"selection shows its own text", ab, DropdownOption{"b", "Beta (own)"}, "Beta (own)", 1},
      {"selection not among the options", ab, DropdownOption{"z", "Zed"}, "Zed", -1},
      {"no options, a selection", {}, DropdownOption{"z", "Zed"}, "Zed", -1},
      {"nothing at all: blank", {}, std::nullopt, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dropdownShownText(c.options, c.selected), c.text);
    EXPECT_EQ(dropdownSelectedRow(c.options, c.selected ? std::optional(c.selected->id) : std::nullopt), c.row);
  }
}

TEST(Dropdown, PopupPlacement) {
  const RectF frame{0, 0, 800, 600};
  struct Case {
    const char* name;
    RectF field;
    double w, h;
    std::optional<RectF> visible;
    PointF want;
  };
  const Case cases[] = {
      {"below the field", {100, 100, 200, 32}, 200, 120, frame, {100, 132}},
      {"near the right edge", {700, 100, 200, 32}, 200, 120, frame, {600, 132}},
      {"near the left edge", {-50, 100, 200, 32}, 200, 120, frame, {0, 132}},
      {"near the bottom: above the field", {100, 550, 200, 32}, 200, 120, frame, {100, 430}},
      {"taller than both sides: top on the frame's top", {100, 300, 200, 32}, 200, 500, frame, {100, 0}},
      {"wider than the frame: left edge on the frame's left", {300, 100, 900, 32}, 900, 120, frame, {0, 132}},
      {"no visible frame", {700, 550, 200, 32}, 200, 120, std::nullopt, {700, 582}},
      {"frame with an offset", {10, 60, 100, 20}, 100, 50, RectF{20, 50, 300, 80}, {20, 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(popupPosition(c.field, c.w, c.h, c.visible), c.want);
  }
}

TEST(ToastFilter, WholeTextTargets) {
  auto item = [](const char* id, std::optional<std::string> target) {
    ToastItem t;
    t.id = id;
    t.target = std::move(target);
    return t;
  };
  const OBToastManager::List list{item("1", std::nullopt), item("2", "dialog"), item("3", "dialog-2"),
                                  item("4", ""), item("5", std::nullopt), item("6", "dialog")};
  auto ids = [](const OBToastManager::List& l) {
    std::string s;
    for (const auto& t : l) s += t.id;
    return s;
  };
  EXPECT_EQ(ids(visibleToasts(list, std::nullopt)), "15");
  EXPECT_EQ(ids(visibleToasts(list, "dialog")), "26");
  EXPECT_EQ(ids(visibleToasts(list, "dialog-2")), "3");
  EXPECT_EQ(ids(visibleToasts(list, "")), "4");
  EXPECT_EQ(ids(visibleToasts(list, "dia")), "");
}
