#include <gtest/gtest.h>

#include <string>

#include "OBUI/Color/Color.h"
#include "OBUI/Color/OBColor.h"
#include "OBUI/Font/AppFont.h"
#include "OBUI/Theme/OBTheme.h"
#include "OBUI/Tokens/OBTokens.h"
#include "TestColors.h"

using namespace ob::ui;
using ob::ui::test::rgb;
using ob::ui::test::rgba;

TEST(ParseHex, Forms) {
  struct Case {
    std::string text;
    std::optional<Rgba> expected;
  };
  const Rgba blue = rgb(0x1E3A8A);
  const Case cases[] = {
      {"#1E3A8A", blue},
      {"1E3A8A", blue},
      {" #1E3A8A\n", blue},
      {"\t\u3000#1E3A8A\r\n\u2028", blue},  // ideographic space and line separator are trimmed too
      {"##1E3A8A", blue},
      {"#1E3#A8A", blue},
      {"#1e3a8a", blue},
      {"#FFF", kWhite},
      {"fff", kWhite},
      {"F0A8", rgba(0xFF00AA88)},
      {"#111111CC", rgb(0x111111, 0xCC / 255.0)},
      {"#11111166", rgb(0x111111, 0x66 / 255.0)},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"12", std::nullopt},
      {"12345", std::nullopt},
      {"1234567", std::nullopt},
      {"123456789", std::nullopt},
      {"GG0000", std::nullopt},
      {"12345G", rgb(0x012345)},  // read as far as the digits go; the layout follows the length
      {"0x1234", rgb(0x001234)},  // an optional 0x prefix
      {"0X12345678", std::nullopt},  // ten characters
      {"# 12345", rgb(0x012345)},  // the scanner skips the blank left after the "#"
      {"-12345", std::nullopt},    // no sign, unlike strtoull
      {"+12345", std::nullopt},
      {"ABCDÉF", rgb(0x000ABCD)},           // six characters; the scan stops at the accent
      {"ABCDE\u0301F", rgb(0x0ABCDE)},      // E + combining acute is one character
      // Three characters doubled (A A B+mark B+mark C C): six characters whose scan reads AAB.
      {"AB\u0301C", rgb(0x000AAB)},
      {"\uFF11\uFF12\uFF13", std::nullopt},  // full-width digits are not hex digits
      {"\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16", std::nullopt},
      {"AARRGGBB", rgba(0x000000AA)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseHex(c.text), c.expected) << "[" << c.text << "]";
  }
  // Eight characters with an 0x prefix: six digits, still the eight-character layout.
  EXPECT_EQ(parseHex("0x123456"), rgba(0x00123456));
}

TEST(Colours, AdaptiveFormsAndFallback) {
  using B = OBTokens::BrandColorToken;
  const Color palette = Color::adaptive(B::primary600, B::neutral800);
  EXPECT_EQ(palette.resolve(Appearance::light), rgb(0x2266D9));
  EXPECT_EQ(palette.resolve(Appearance::dark), rgb(0x1F2937));
  EXPECT_EQ(palette.resolve(Appearance::unmatched), rgb(0x2266D9));
  const Color mixed = Color::adaptive(B::white, "#050505");
  EXPECT_EQ(mixed.resolve(Appearance::light), kWhite);
  EXPECT_EQ(mixed.resolve(Appearance::dark), rgb(0x050505));
  const Color mixed2 = Color::adaptive("#F6F9FD", B::clear);
  EXPECT_EQ(mixed2.resolve(Appearance::dark), kClear);
  const Color invalid = Color::adaptive("#12", "#0029FF");
  EXPECT_EQ(invalid.resolve(Appearance::light), rgb(0x8E8E93));
  EXPECT_EQ(invalid.resolve(Appearance::dark), rgb(0x0029FF));
  EXPECT_EQ(Color::fromHex("nope", Color::fixed(kBlack)), Color::fixed(kBlack));
  EXPECT_FALSE(Color::fromHex("nope"));
  EXPECT_EQ(OBTokens::sharedColor(OBTokens::SharedColorSet::burgundy, OBTokens::SharedColorToken::textbody),
            Color::fixed(rgb(0x242443)));
  for (auto set : allCases<OBTokens::SharedColorSet>()) {
    for (auto token : allCases<OBTokens::SharedColorToken>()) {
      EXPECT_EQ(OBTokens::sharedColor(set, token), Color::fixed(rgb(0x242443)));
    }
  }
}

TEST(Colours, NamedColoursAndDepth) {
  const auto modal = namedColor("ModalBackground");
  ASSERT_TRUE(modal);
  EXPECT_EQ(modal->resolve(Appearance::dark), rgb(0x111111, 0.8));
  EXPECT_EQ(modal->resolve(Appearance::light), rgb(0x111111, 0.4));
  EXPECT_EQ(namedColor("surfaceBackground"), namedColor("textPrimaryAdaptive"));
  EXPECT_EQ(namedColor("surfaceBackground")->resolve(Appearance::dark), kWhite);
  EXPECT_EQ(namedColor("surfaceBackground")->resolve(Appearance::light), kBlack);
  EXPECT_EQ(namedColor("OnboardingBackground")->resolve(Appearance::light), rgb(0xE2E2E2));
  EXPECT_EQ(namedColor("Black100"), Color::fixed(Rgba{0.05, 0.05, 0.05, 0.05}));
  EXPECT_EQ(namedColor("BlackBlack8"), Color::fixed(rgb(0x1D1F23)));
  EXPECT_FALSE(namedColor("Black200"));
  EXPECT_EQ(Depth::Depth0, 0);
  EXPECT_EQ(Depth::Depth025, 1);
  EXPECT_EQ(Depth::Depth100, 4);
}

TEST(Colours, SemanticEdgeCases) {
  EXPECT_EQ(OBColor::get("AvatarQuotaSection.quotaText"), OBColor::get("Status.success"));
  EXPECT_EQ(OBColor::get("Text.error"), OBColor::get("OBTextField.errorText"));
  EXPECT_EQ(OBColor::get("OBTextField.borderError"), OBColor::get("DeleteVault.destructiveSelectedBorder"));
  EXPECT_NE(OBColor::get("Border.error"), OBColor::get("OBTextField.borderError"));
  // Equal values stay dynamic and resolve alike.
  EXPECT_EQ(OBColor::kind("Border.input"), OBColor::Kind::dynamic);
  const Color input = *OBColor::get("Border.input");
  EXPECT_EQ(input.resolve(Appearance::light), input.resolve(Appearance::dark));
  EXPECT_EQ(OBColor::get("Text.primary")->resolve(Appearance::unmatched), rgb(0x111827));
}

TEST(Fonts, OneStepLighter) {
  struct Case {
    FontWeight weight;
    int css;
  };
  for (Case c : {Case{FontWeight::ultraLight, 100}, {FontWeight::thin, 100}, {FontWeight::light, 200},
                 {FontWeight::regular, 300}, {FontWeight::medium, 400}, {FontWeight::semibold, 500},
                 {FontWeight::bold, 600}, {FontWeight::heavy, 700}, {FontWeight::black, 800},
                 {static_cast<FontWeight>(42), 400}}) {
    EXPECT_EQ(appFont(14, c.weight), (FontSpec{14, c.css})) << static_cast<int>(c.weight);
  }
}

TEST(Theme, FontsColoursAndRegistry) {
  OBTheme& theme = OBTheme::shared();
  EXPECT_EQ(&theme, &OBTheme::shared());
  using Ty = OBTheme::TypographyToken;
  EXPECT_EQ(theme.font(Ty::header1), (FontSpec{48, 600}));
  EXPECT_EQ(theme.font(Ty::body5), (FontSpec{10, 300}));
  EXPECT_EQ(theme.font(Ty::bodyBold), (FontSpec{14, 500}));
  EXPECT_EQ(theme.font(Ty::body3), theme.font(Ty::bodyDefault));
  for (Ty t : {Ty::label, Ty::helperText, Ty::inputLabel}) EXPECT_EQ(theme.font(t), theme.font(Ty::body4));
  const Color bg = theme.color(OBTheme::ColorToken::backgroundColor);
  EXPECT_EQ(bg.resolve(Appearance::light), rgb(0x1F2937));
  EXPECT_EQ(bg.resolve(Appearance::dark), kWhite);
  EXPECT_EQ(bg.resolve(Appearance::unmatched), rgb(0x1F2937));
  EXPECT_EQ(theme.color(OBTheme::ColorToken::textFontColor).resolve(Appearance::dark), rgb(0x050505));
  EXPECT_FALSE(theme.registeredTokenTable<int>("OBButtonTokenSet"));
  EXPECT_FALSE(fromRawValue<OBTheme::ColorToken>(2));
}
