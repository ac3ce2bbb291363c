#include <gtest/gtest.h>

#include <unordered_set>

#include "OBUI/Button/OBButtonTokenSet.h"
#include "OBUI/Toast/OBToastTokenSet.h"
#include "OBUI/Tokens/ControlTokenSet.h"
#include "TestColors.h"

using namespace ob::ui;
using ob::ui::test::rgb;

namespace {

enum class Tok { a, b };

struct CountingSet {
  int defaultCalls = 0;
  const OBTheme* lastTheme = nullptr;
  ControlTokenSet<Tok> set{[this](Tok t, const OBTheme& theme) {
    ++defaultCalls;
    lastTheme = &theme;
    return ControlTokenValue::number([t] { return t == Tok::a ? 1.0 : 2.0; });
  }};
};

}  // namespace

TEST(ControlTokenSet, OverrideRemovalModifyAndTheme) {
  CountingSet s;
  int announced = 0;
  auto sub = s.set.subscribeWillChange([&] { ++announced; });
  EXPECT_EQ(s.set[Tok::a].floatValue(), 1);
  EXPECT_EQ(s.set[Tok::a].floatValue(), 1);
  EXPECT_EQ(s.defaultCalls, 2);  // computed at each read
  EXPECT_EQ(s.lastTheme, &OBTheme::shared());
  EXPECT_FALSE(s.set.hasOverrideTable());

  s.set.setOverrideValue(ControlTokenValue::number([] { return 7.0; }), Tok::a);
  EXPECT_EQ(announced, 2);  // the table is created, then changed
  EXPECT_EQ(s.set[Tok::a].floatValue(), 7);
  s.set.set(Tok::a, ControlTokenValue::number([] { return 8.0; }));  // the subscript's write
  EXPECT_EQ(s.set[Tok::a].floatValue(), 8);
  EXPECT_EQ(announced, 3);
  s.set.setOverrideValue(std::nullopt, Tok::a);
  EXPECT_EQ(announced, 4);
  EXPECT_EQ(s.set[Tok::a].floatValue(), 1);
  EXPECT_FALSE(s.set.overrideValue(Tok::a));

  // An in-place modification stores the value read, even unchanged: the default function
  // is not asked again.
  s.set.modify(Tok::b, [](ControlTokenValue&) {});
  EXPECT_EQ(announced, 5);
  const int calls = s.defaultCalls;
  EXPECT_EQ(s.set[Tok::b].floatValue(), 2);
  EXPECT_EQ(s.defaultCalls, calls);
  ASSERT_TRUE(s.set.overrideValue(Tok::b));

  OBTheme other;
  s.set.setFluentTheme(other);
  (void)s.set[Tok::a];
  EXPECT_EQ(s.lastTheme, &other);
  sub.reset();
  s.set.setOverrideValue(std::nullopt, Tok::b);
  EXPECT_EQ(announced, 5);
}

TEST(ControlTokenSet, AccessorFallbacks) {
  const auto number = ControlTokenValue::number([] { return 3.0; });
  const auto colour = ControlTokenValue::color([] { return Color::fixed(kWhite); });
  EXPECT_EQ(number.uiColor(), Color::fixed(rgb(0x242443)));
  EXPECT_EQ(colour.uiFont(), appFont(16, FontWeight::regular));
  EXPECT_EQ(colour.floatValue(), 0);
  EXPECT_EQ(colour.uiSize(), (Size{0, 0}));
  EXPECT_TRUE(number.dash().empty());
  EXPECT_EQ(ControlTokenValue::size([] { return Size{3, 4}; }).uiSize(), (Size{3, 4}));
  EXPECT_EQ(ControlTokenValue::dashPattern([] { return std::vector<double>{4, 6}; }).dash(), (std::vector<double>{4, 6}));
}

TEST(ControlTokenSet, VTokenSetAndDynamicColor) {
  VTokenSet<Tok, int> v{std::nullopt, [](Tok t) { return t == Tok::a ? 10 : 20; }};
  EXPECT_EQ(v[Tok::a], 10);
  v.valueOverrides = std::map<Tok, int>{{Tok::a, 11}};
  EXPECT_EQ(v[Tok::a], 11);
  EXPECT_EQ(v[Tok::b], 20);

  const DynamicColor only(Color::fixed(kWhite));
  EXPECT_EQ(only.resolved().resolve(Appearance::dark), kWhite);
  const DynamicColor pair(Color::fixed(kWhite), Color::fixed(kBlack));
  EXPECT_EQ(pair.resolved().resolve(Appearance::dark), kBlack);
  EXPECT_EQ(pair.resolved().resolve(Appearance::unmatched), kWhite);
  const DynamicColor same(Color::fixed(kWhite), Color::fixed(kBlack));
  EXPECT_EQ(pair, same);
  EXPECT_EQ(pair.hash(), same.hash());
  EXPECT_NE(pair, only);
}

TEST(ButtonTokens, MetricsByStyleAndSize) {
  using S = OBButtonStyle;
  struct Case {
    S style;
    OBButtonSize size;
    double height, corner, padding, hPad, vPad, spacing, border, borderDisabled;
  };
  const OBButtonSize large = button_size::Large{}, medium = button_size::Medium{}, small = button_size::Small{},
                     xs = button_size::XSmall{}, custom = button_size::Custom{999, 30};
  const Case cases[] = {
      {S::squarePrimary, large, 40, 4, 10, 0, 0, 0, 0, 0},
      {S::squareDashed, medium, 36, 4, 10, 0, 0, 0, 1, 1},
      {S::circlePrimary, large, 48, 100, 10, 0, 0, 0, 0, 0},
      {S::primary, xs, 24, 12, 0, 8, 6, 4, 0, 1},
      {S::link, xs, 24, 0, 0, 8, 6, 4, 1, 1},
      {S::secondary, xs, 24, 12, 0, 8, 6, 8, 1, 1},
      {S::ctaPrimary, xs, 24, 24, 0, 8, 0, 10, 1, 1},
      {S::ctaDangerous, large, 48, 24, 0, 16, 0, 10, 1, 1},
      {S::dangerousText, medium, 40, 0, 0, 0, 0, 8, 1, 1},
      {S::primary, large, 48, 24, 0, 16, 10, 8, 0, 1},
      {S::dangerousPrimary, small, 32, 16, 0, 14, 8, 8, 0, 1},
      {S::primary, custom, 30, 20, 0, 32, 12, 8, 0, 1},
  };
  for (const Case& c : cases) {
    OBButtonTokenSet set([s = c.style] { return s; }, [z = c.size] { return z; });
    const std::string at = std::string(tokenName(c.style)) + "@" + std::to_string(c.size.index());
    EXPECT_EQ(set[OBButtonToken::size].floatValue(), c.height) << at;
    EXPECT_EQ(set[OBButtonToken::cornerRadius].floatValue(), c.corner) << at;
    EXPECT_EQ(set[OBButtonToken::padding].floatValue(), c.padding) << at;
    EXPECT_EQ(set[OBButtonToken::horizontalPadding].floatValue(), c.hPad) << at;
    EXPECT_EQ(set[OBButtonToken::verticalPadding].floatValue(), c.vPad) << at;
    EXPECT_EQ(set[OBButtonToken::spacing].floatValue(), c.spacing) << at;
    EXPECT_EQ(set[OBButtonToken::borderWidth].floatValue(), c.border) << at;
    EXPECT_EQ(set[OBButtonToken::borderWidthDisabled].floatValue(), c.borderDisabled) << at;
    EXPECT_EQ(set[OBButtonToken::imageSize].floatValue(), 16) << at;
  }
  OBButtonTokenSet dashed([] { return S::dashed; }, [] { return OBButtonSize{button_size::Large{}}; });
  EXPECT_EQ(dashed[OBButtonToken::dashPattern].dash(), (std::vector<double>{4, 6}));
  EXPECT_EQ(dashed[OBButtonToken::font].uiFont(), appFont(16, FontWeight::semibold));
  OBButtonTokenSet customSet([] { return S::text; }, [] { return OBButtonSize{button_size::Custom{10, 30}}; });
  EXPECT_EQ(customSet[OBButtonToken::font].uiFont(), appFont(16, FontWeight::medium));
  // A colour token read with a number accessor falls back, it does not throw.
  EXPECT_EQ(dashed[OBButtonToken::backgroundColor].floatValue(), 0);
}

TEST(ButtonTokens, DefaultsFollowTheGettersAtEachRead) {
  OBButtonStyle style = OBButtonStyle::primary;
  OBButtonSize size = button_size::Large{};
  OBButtonTokenSet set([&] { return style; }, [&] { return size; });
  const ControlTokenValue height = set[OBButtonToken::size];
  EXPECT_EQ(height.floatValue(), 48);
  style = OBButtonStyle::squarePrimary;
  EXPECT_EQ(height.floatValue(), 40);  // the value itself is computed when read
  size = button_size::XSmall{};
  EXPECT_EQ(set[OBButtonToken::size].floatValue(), 24);
  set.set(OBButtonToken::size, ControlTokenValue::number([] { return 99.0; }));
  EXPECT_EQ(set[OBButtonToken::size].floatValue(), 99);
}

TEST(ToastTokens, StaticLookupsAndOverride) {
  EXPECT_EQ(OBToastTokenSet::horizontalPadding(toast_size::Medium{}), 8);
  EXPECT_EQ(OBToastTokenSet::horizontalPadding(toast_size::Small{}), 12);
  EXPECT_EQ(OBToastTokenSet::verticalPadding(toast_size::Large{}), 16);
  EXPECT_EQ(OBToastTokenSet::iconSize(toast_size::Custom{1, 2}), 20);
  EXPECT_EQ(OBToastTokenSet::cornerRadius(toast_size::Small{}), 6);
  EXPECT_EQ(OBToastTokenSet::minHeight(toast_size::Medium{}), 33);
  EXPECT_EQ(OBToastTokenSet::minHeight(toast_size::Custom{300, 77}), 77);
  OBToastTokenSet set([] { return OBToastStyle::error; }, [] { return OBToastSize{toast_size::Medium{}}; });
  set.set(OBToastToken::cornerRadius, ControlTokenValue::number([] { return 3.0; }));
  EXPECT_EQ(set[OBToastToken::cornerRadius].floatValue(), 3);
}
