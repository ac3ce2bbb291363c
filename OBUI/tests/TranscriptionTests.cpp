// Rows written out by hand from the design tables, compared with the generated lookups:
// the first and last row of each table and every odd or misspelt value.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "OBUI/Button/OBButtonTokenSet.h"
#include "OBUI/Color/OBColor.h"
#include "OBUI/Theme/OBTheme.h"
#include "OBUI/Toast/OBToastTokenSet.h"
#include "OBUI/Tokens/OBTokens.h"
#include "TestColors.h"

using namespace ob::ui;
using ob::ui::test::rgb;
using ob::ui::test::rgba;
using T = OBTokens;

TEST(Transcription, CountsPerTable) {
  EXPECT_EQ(allCases<T::SpacingToken>().size(), 28u);
  EXPECT_EQ(allCases<T::CornerRadiusToken>().size(), 13u);
  EXPECT_EQ(allCases<T::StrokeWidthToken>().size(), 9u);
  EXPECT_EQ(allCases<T::SizeHeightToken>().size(), 6u);
  EXPECT_EQ(allCases<T::FontSizeToken>().size(), 15u);
  EXPECT_EQ(allCases<T::FontWeightToken>().size(), 7u);
  EXPECT_EQ(allCases<T::CellSizeToken>().size(), 11u);
  EXPECT_EQ(allCases<T::DialogSizeToken>().size(), 22u);
  EXPECT_EQ(allCases<T::BrandColorToken>().size(), 44u);
  EXPECT_EQ(allCases<T::SharedColorToken>().size(), 4u);
  EXPECT_EQ(allCases<T::SharedColorSet>().size(), 5u);
  EXPECT_EQ(allCases<OBTheme::TypographyToken>().size(), 38u);
  EXPECT_EQ(allCases<OBTheme::ColorToken>().size(), 2u);
  EXPECT_EQ(OBColor::rows().size(), 217u);
  EXPECT_EQ(allCases<OBButtonToken>().size(), 26u);
  EXPECT_EQ(allCases<OBButtonStyle>().size(), 18u);
  EXPECT_EQ(allCases<OBToastToken>().size(), 26u);
  EXPECT_EQ(allCases<OBToastStyle>().size(), 4u);
}

TEST(Transcription, MetricTokens) {
  struct Row {
    T::SpacingToken token;
    double points;
  };
  for (Row r : {Row{T::SpacingToken::sizeNone, 0}, {T::SpacingToken::size20, 2}, {T::SpacingToken::size60, 6},
                {T::SpacingToken::size70, 6}, {T::SpacingToken::size480, 48}, {T::SpacingToken::spacingXXS, 2},
                {T::SpacingToken::spacingSM, 6}, {T::SpacingToken::spacing4XL, 32}, {T::SpacingToken::spacingLG, 12}}) {
    EXPECT_EQ(T::spacing(r.token), r.points) << tokenName(r.token);
  }
  EXPECT_EQ(allCases<T::SpacingToken>().back(), T::SpacingToken::spacingLG);
  EXPECT_EQ(allCases<T::SpacingToken>()[26], T::SpacingToken::spacing4XL);

  EXPECT_EQ(T::corner(T::CornerRadiusToken::radiusNone), 0);
  EXPECT_EQ(T::corner(T::CornerRadiusToken::radius10), 1);
  EXPECT_EQ(T::corner(T::CornerRadiusToken::radius1000), 100);
  EXPECT_EQ(T::corner(T::CornerRadiusToken::radiusCircular), 9999);
  EXPECT_EQ(T::corner(T::CornerRadiusToken::radiusLG), 10);
  EXPECT_EQ(allCases<T::CornerRadiusToken>().back(), T::CornerRadiusToken::radiusLG);

  EXPECT_EQ(T::stroke(T::StrokeWidthToken::widthNone), 0);
  EXPECT_EQ(T::stroke(T::StrokeWidthToken::width025), 0.25);
  EXPECT_EQ(T::stroke(T::StrokeWidthToken::width05), 0.5);
  EXPECT_EQ(T::stroke(T::StrokeWidthToken::width15), 1.5);
  EXPECT_EQ(T::stroke(T::StrokeWidthToken::width60), 6);

  EXPECT_EQ(T::sizeHeight(T::SizeHeightToken::size48), 48);
  EXPECT_EQ(T::sizeHeight(T::SizeHeightToken::size34), 34);
  EXPECT_EQ(T::sizeHeight(T::SizeHeightToken::size24), 24);
  EXPECT_EQ(allCases<T::SizeHeightToken>().front(), T::SizeHeightToken::size48);

  EXPECT_EQ(T::fontSize(T::FontSizeToken::size480), 48);
  EXPECT_EQ(T::fontSize(T::FontSizeToken::size260), 26);
  EXPECT_EQ(T::fontSize(T::FontSizeToken::size280), 28);
  EXPECT_EQ(T::fontSize(T::FontSizeToken::size130), 13);
  EXPECT_EQ(T::fontSize(T::FontSizeToken::size100), 10);
  // Unsorted declaration order: size220 comes before size280 and size240.
  const auto& fs = allCases<T::FontSizeToken>();
  EXPECT_EQ(fs[4], T::FontSizeToken::size220);
  EXPECT_EQ(fs[5], T::FontSizeToken::size280);
  EXPECT_EQ(fs[6], T::FontSizeToken::size240);

  EXPECT_EQ(T::fontWeight(T::FontWeightToken::black), FontWeight::black);
  EXPECT_EQ(T::fontWeight(T::FontWeightToken::semibold), FontWeight::semibold);
  EXPECT_EQ(T::fontWeight(T::FontWeightToken::thin), FontWeight::thin);
  EXPECT_EQ(allCases<T::FontWeightToken>().front(), T::FontWeightToken::black);

  EXPECT_EQ(T::cellSize(T::CellSizeToken::size1), (Size{156, 108}));
  EXPECT_EQ(T::cellSize(T::CellSizeToken::size4), (Size{220, 343}));
  EXPECT_EQ(T::cellSize(T::CellSizeToken::size9), (Size{95, 168}));
  EXPECT_EQ(T::cellSize(T::CellSizeToken::size11), (Size{375, 300}));

  EXPECT_EQ(T::dialogSize(T::DialogSizeToken::login), (Size{510, 340}));
  EXPECT_EQ(T::dialogSize(T::DialogSizeToken::createANewVault), (Size{400, 680}));
  EXPECT_EQ(T::dialogSize(T::DialogSizeToken::confirmPinDialog), (Size{320, 330}));
  EXPECT_EQ(T::dialogSize(T::DialogSizeToken::receiveVaultWaitingConfirmation), (Size{400, 239}));
  EXPECT_EQ(T::dialogSize(T::DialogSizeToken::updateSharedVault), (Size{480, 705}));
  EXPECT_EQ(T::dialogSize(T::DialogSizeToken::authenticateVault), (Size{400, 228}));
  EXPECT_EQ(T::dialogSize(T::DialogSizeToken::vaultDetail), (Size{400, 228}));
  // Declaration runs down the first column of the table, then the second.
  EXPECT_EQ(allCases<T::DialogSizeToken>()[10], T::DialogSizeToken::receiveVaultAuthenReceive);
  EXPECT_EQ(allCases<T::DialogSizeToken>()[11], T::DialogSizeToken::receiveVaultWaitingConfirmation);
}

TEST(Transcription, Palette) {
  struct Row {
    long raw;
    std::string name;
    Rgba colour;
  };
  for (const Row& r : {Row{0, "primary900", rgb(0x1E3A8A)}, Row{3, "primary600", rgb(0x2266D9)},
                       Row{10, "primary", rgb(0x2266D9)}, Row{11, "neutral900", rgb(0x111827)},
                       Row{20, "neutral50", rgb(0xF9FAFB)}, Row{21, "neutralBoder", rgb(0xE5E7EB)},
                       Row{22, "error700", rgb(0xB91C1C)}, Row{34, "warning700", rgb(0xA16207)},
                       Row{39, "infoBG", rgb(0xEEF2FA)}, Row{40, "infoDefault", rgb(0x2E5AAC)},
                       Row{41, "brand400", rgb(0x60A5FA)}, Row{42, "white", kWhite}, Row{43, "clear", kClear}}) {
    auto token = fromRawValue<T::BrandColorToken>(r.raw);
    ASSERT_TRUE(token) << r.raw;
    EXPECT_EQ(tokenName(*token), r.name);
    EXPECT_EQ(T::brandColor(*token), Color::fixed(r.colour)) << r.name;
  }
  EXPECT_FALSE(fromRawValue<T::BrandColorToken>(44));
  EXPECT_FALSE(fromRawValue<T::BrandColorToken>(-1));
}

TEST(Transcription, DefaultColoursKeepTheirInvertedRows) {
  struct Row {
    T::SharedColorToken token;
    Rgba dark, light;
  };
  for (const Row& r : {Row{T::SharedColorToken::defaultFont, rgb(0x050505), rgb(0xF9FAFB)},
                       Row{T::SharedColorToken::defaultBackground, rgb(0xFFFFFF), rgb(0x1F2937)},
                       Row{T::SharedColorToken::defaultInfo, rgb(0x2E5AAC), rgb(0x60A5FA)},
                       Row{T::SharedColorToken::textbody, rgb(0x00152C), rgb(0xE5E7EB)}}) {
    const Color c = T::defaultColor(r.token);
    EXPECT_EQ(c.resolve(Appearance::dark), r.dark) << tokenName(r.token);
    EXPECT_EQ(c.resolve(Appearance::light), r.light) << tokenName(r.token);
    EXPECT_EQ(c.resolve(Appearance::unmatched), r.light) << tokenName(r.token);
  }
  EXPECT_EQ(tokenName(allCases<T::SharedColorSet>().back()), "darkOrange");
}

TEST(Transcription, Typography) {
  struct Row {
    long raw;
    std::string name;
    double size;
    FontWeight weight;
  };
  for (const Row& r : {Row{0, "header1", 48, FontWeight::bold}, Row{5, "sectionHeader", 28, FontWeight::semibold},
                       Row{7, "tableHeader", 14, FontWeight::medium}, Row{11, "body3", 14, FontWeight::regular},
                       Row{12, "body3Plus", 13, FontWeight::regular}, Row{21, "body4Plus", 11, FontWeight::regular},
                       Row{25, "body5", 10, FontWeight::regular}, Row{28, "bodyBold", 14, FontWeight::semibold},
                       Row{33, "buttonCTA", 16, FontWeight::medium}, Row{36, "componentsBadgeLabel", 12, FontWeight::medium},
                       Row{37, "inputLabel", 12, FontWeight::regular}}) {
    auto token = fromRawValue<OBTheme::TypographyToken>(r.raw);
    ASSERT_TRUE(token);
    EXPECT_EQ(tokenName(*token), r.name);
    EXPECT_EQ(OBTheme::shared().font(*token), appFont(r.size, r.weight)) << r.name;
  }
  EXPECT_FALSE(fromRawValue<OBTheme::TypographyToken>(38));
}

TEST(Transcription, SemanticColours) {
  using K = OBColor::Kind;
  struct Row {
    std::string name;
    Rgba light, dark;
    K kind;
  };
  const Rgba neutral50 = rgb(0xF9FAFB), neutral900 = rgb(0x111827), neutral500 = rgb(0x6B7280);
  const Rgba neutral700 = rgb(0x374151), neutral800 = rgb(0x1F2937), neutral300 = rgb(0xD1D5DB);
  const Rgba primary600 = rgb(0x2266D9), primary500 = rgb(0x3B82F6), primary700 = rgb(0x1D4ED8);
  const Rgba primary100 = rgb(0xDBEAFE), primary50 = rgb(0xEFF6FF);
  for (const Row& r : {
           Row{"Text.primary", neutral900, neutral50, K::dynamic},
           Row{"Text.onPrimary", kWhite, kWhite, K::stored},
           Row{"Text.error", rgb(0xB91C1C), rgb(0xB91C1C), K::fixed},
           Row{"Surface.overlay", rgba(0x00000066), rgba(0x000000CC), K::dynamic},
           Row{"Border.error", rgb(0xEF4444), rgb(0xEF4444), K::fixed},
           Row{"Brand.default", rgb(0x2266D9), rgb(0x2266D9), K::stored},
           Row{"RecoveryKeyFileImport.fileBorder", kClear, kClear, K::dynamic},
           Row{"WorkspaceSelector.background", kWhite, rgb(0x050505), K::dynamic},
           Row{"WorkspaceSelector.border", primary100, kClear, K::dynamic},
           Row{"AvatarQuotaSection.quotaText", rgb(0x22C55E), rgb(0x22C55E), K::stored},
           Row{"AvatarQuotaSection.enterpriseProgressThumb", rgb(0x8566E6), rgb(0x8566E6), K::stored},
           Row{"Onboarding.statusTitle", neutral700, rgb(0xF7F7F7), K::dynamic},
           Row{"PinBox.filledSymbol", kWhite, kWhite, K::dynamic},
           Row{"OBTextField.borderError", rgb(0xDC2626), rgb(0xDC2626), K::fixed},
           Row{"OBTextField.warningText", rgb(0xCA8A04), rgb(0xCA8A04), K::fixed},
           Row{"Sidebar.spotlightSectionBackground", rgba(0x00000000), neutral800, K::dynamic},
           Row{"Drive.EmptyState.icon", neutral500, neutral300, K::dynamic},
           Row{"Drive.ActionButton.spotlightBackground", primary600, primary600, K::dynamic},
           Row{"VaultRotation.progressGradientStart", primary500, rgb(0x04FFFF), K::dynamic},
           Row{"VaultRotation.headerButtonBackground", primary50, kClear, K::dynamic},
           Row{"TransferStatusDialog.buttonBackground", kClear, kClear, K::fixed},
           Row{"RebrandBanner.iconGlyph", kWhite, kWhite, K::stored},
           Row{"Checkbox.checkedFill", rgb(0x026EEE), neutral500, K::dynamic},
           Row{"Checkbox.checkedBorder", kClear, rgb(0x9CA3AF), K::dynamic},
           Row{"DeleteVault.destructiveSelectedBackground", rgb(0xFEF2F2), rgb(0x7F1D1D), K::dynamic},
           Row{"DeleteVault.cancelTitle", neutral700, neutral500, K::dynamic},
           Row{"CreateVaultButton.hover", primary700, neutral700, K::dynamic},
       }) {
    auto c = OBColor::get(r.name);
    ASSERT_TRUE(c) << r.name;
    EXPECT_EQ(c->resolve(Appearance::light), r.light) << r.name;
    EXPECT_EQ(c->resolve(Appearance::dark), r.dark) << r.name;
    EXPECT_EQ(OBColor::kind(r.name), r.kind) << r.name;
  }
  EXPECT_EQ(OBColor::rows().front().name, "Text.primary");
  EXPECT_EQ(OBColor::rows().back().name, "DeleteVault.cancelTitle");
}

TEST(Transcription, SemanticColourKindsAndPairings) {
  using K = OBColor::Kind;
  using gen::RefKind;
  std::map<K, int> kinds;
  int paletteBoth = 0, hexBoth = 0, hexDarkPaletteLight = 0, paletteDarkHexLight = 0, aliases = 0;
  std::set<std::string> namespaces;
  for (const auto& row : OBColor::rows()) {
    ++kinds[row.kind];
    const std::string name(row.name);
    namespaces.insert(name.substr(0, name.rfind('.')));
    if (row.aliasOf >= 0) ++aliases;
    if (row.kind != K::dynamic) continue;
    const bool lp = row.light.kind == RefKind::palette, dp = row.dark.kind == RefKind::palette;
    const bool lh = row.light.kind == RefKind::hex, dh = row.dark.kind == RefKind::hex;
    paletteBoth += lp && dp;
    hexBoth += lh && dh;
    hexDarkPaletteLight += lp && dh;
    paletteDarkHexLight += lh && dp;
  }
  EXPECT_EQ(kinds[K::dynamic], 166);
  EXPECT_EQ(kinds[K::stored], 44);
  EXPECT_EQ(kinds[K::fixed], 7);
  EXPECT_EQ(paletteBoth, 138);
  EXPECT_EQ(hexBoth, 15);
  EXPECT_EQ(hexDarkPaletteLight, 9);
  EXPECT_EQ(paletteDarkHexLight, 4);
  EXPECT_EQ(aliases, 1);  // 44 stored colours on 43 stored values
  EXPECT_EQ(namespaces.size(), 36u);
  EXPECT_FALSE(OBColor::get("Drive.icon"));
  EXPECT_FALSE(OBColor::get("Text.Primary"));
  EXPECT_FALSE(OBColor::get(""));
}

TEST(Transcription, ButtonColourRows) {
  struct Row {
    OBButtonStyle style;
    OBButtonToken token;
    Rgba light, dark;
  };
  const Rgba neutral300 = rgb(0xD1D5DB), neutral700 = rgb(0x374151), neutral200 = rgb(0xE5E7EB);
  for (const Row& r : {
           Row{OBButtonStyle::primary, OBButtonToken::backgroundColor, rgb(0x3B82F6), rgb(0x3B82F6)},
           Row{OBButtonStyle::primary, OBButtonToken::backgroundHoverColor, rgb(0x1D4ED8), rgb(0x1E40AF)},
           Row{OBButtonStyle::primary, OBButtonToken::backgroundPressedColor, rgb(0x1D4ED8), rgb(0x1E40AF)},
           Row{OBButtonStyle::primary, OBButtonToken::borderDisabledColor, rgb(0xE5E7EB), kClear},
           Row{OBButtonStyle::primary, OBButtonToken::textColorDisabled, neutral300, rgb(0x4B5563)},
           Row{OBButtonStyle::text, OBButtonToken::backgroundColor, kClear, kClear},
           Row{OBButtonStyle::text, OBButtonToken::backgroundHoverColor, kWhite, rgb(0xF9FAFB)},
           Row{OBButtonStyle::text, OBButtonToken::backgroundActiveColor, rgb(0xF9FAFB), rgb(0xF9FAFB)},
           Row{OBButtonStyle::text, OBButtonToken::boderActiveColor, neutral200, neutral700},
           Row{OBButtonStyle::text, OBButtonToken::borderPressedColor, neutral200, neutral700},
           Row{OBButtonStyle::link, OBButtonToken::textColorHovered, rgb(0x60A5FA), rgb(0x60A5FA)},
           Row{OBButtonStyle::tonal1, OBButtonToken::textColorHovered, rgb(0xF9FAFB), rgb(0xF9FAFB)},
           Row{OBButtonStyle::dangerousDashed, OBButtonToken::cornerRadiusColor, rgb(0x9CA3AF), rgb(0x9CA3AF)},
           Row{OBButtonStyle::squarePrimary, OBButtonToken::textColor, kWhite, kWhite},
           Row{OBButtonStyle::squarePrimary, OBButtonToken::textColorHovered, kWhite, neutral300},
           Row{OBButtonStyle::circlePrimary, OBButtonToken::backgroundColor, rgb(0x3B82F6), rgb(0x2266D9)},
           Row{OBButtonStyle::ctaDangerous, OBButtonToken::backgroundActiveColor, rgb(0xEF4444), rgb(0xB91C1C)},
           Row{OBButtonStyle::ctaDangerous, OBButtonToken::borderDisabledColor, neutral200, neutral700},
           Row{OBButtonStyle::ctaDangerous, OBButtonToken::textColorDisabled, neutral300, neutral300},
       }) {
    OBButtonTokenSet set([s = r.style] { return s; }, [] { return OBButtonSize{button_size::Medium{}}; });
    const Color c = set[r.token].uiColor();
    EXPECT_EQ(c.resolve(Appearance::light), r.light) << tokenName(r.style) << "." << tokenName(r.token);
    EXPECT_EQ(c.resolve(Appearance::dark), r.dark) << tokenName(r.style) << "." << tokenName(r.token);
  }
  EXPECT_EQ(tokenName(OBButtonToken::boderHoverColor), "boderHoverColor");
  EXPECT_EQ(allCases<OBButtonToken>()[6], OBButtonToken::boderHoverColor);
  EXPECT_EQ(allCases<OBButtonToken>().back(), OBButtonToken::imageSize);
  EXPECT_EQ(fromRawValue<OBButtonStyle>(17), OBButtonStyle::ctaDangerous);
  EXPECT_FALSE(fromRawValue<OBButtonStyle>(18));
}

TEST(Transcription, ToastRows) {
  struct Row {
    OBToastStyle style;
    OBToastToken token;
    Rgba colour;
  };
  for (const Row& r : {Row{OBToastStyle::success, OBToastToken::backgroundColor, rgb(0xDCFCE7)},
                       Row{OBToastStyle::success, OBToastToken::backgroundHoverColor, rgb(0xDBEAFE)},
                       Row{OBToastStyle::error, OBToastToken::backgroundHoverColor, rgb(0xFEE2E2)},
                       Row{OBToastStyle::warning, OBToastToken::backgroundHoverColor, rgb(0xDBEAFE)},
                       Row{OBToastStyle::error, OBToastToken::borderColor, rgb(0xFECACA)},
                       Row{OBToastStyle::warning, OBToastToken::borderHoverColor, rgb(0xA16207)},
                       Row{OBToastStyle::warning, OBToastToken::iconColor, rgb(0xCA8A04)},
                       Row{OBToastStyle::information, OBToastToken::textColor, rgb(0x1D4ED8)},
                       Row{OBToastStyle::information, OBToastToken::backgroundDisabledColor, rgb(0xF3F4F6)},
                       Row{OBToastStyle::information, OBToastToken::textColorDisabled, rgb(0x6B7280)},
                       Row{OBToastStyle::error, OBToastToken::shadowColor, kBlack}}) {
    OBToastTokenSet set([s = r.style] { return s; }, [] { return OBToastSize{toast_size::Medium{}}; });
    const Color c = set[r.token].uiColor();
    EXPECT_EQ(c, Color::fixed(r.colour)) << tokenName(r.style) << "." << tokenName(r.token);
  }
  struct Metric {
    OBToastToken token;
    double large, medium, small, custom;  // custom of 300 by 50
  };
  for (const Metric& m : {Metric{OBToastToken::iconSize, 24, 20, 16, 20}, Metric{OBToastToken::horizontalPadding, 20, 8, 12, 16},
                          Metric{OBToastToken::verticalPadding, 16, 8, 8, 12}, Metric{OBToastToken::contentSpacing, 8, 8, 4, 6},
                          Metric{OBToastToken::dismissButtonSize, 20, 16, 14, 16}, Metric{OBToastToken::minHeight, 64, 33, 40, 50},
                          Metric{OBToastToken::maxWidth, 370, 370, 370, 300}, Metric{OBToastToken::shadowOpacity, 0.1, 0.1, 0.1, 0.1},
                          Metric{OBToastToken::shadowOffsetY, 2, 2, 2, 2}, Metric{OBToastToken::borderWidth, 1, 1, 1, 1}}) {
    int i = 0;
    for (OBToastSize size : {OBToastSize{toast_size::Large{}}, OBToastSize{toast_size::Medium{}},
                             OBToastSize{toast_size::Small{}}, OBToastSize{toast_size::Custom{300, 50}}}) {
      OBToastTokenSet set([] { return OBToastStyle::success; }, [size] { return size; });
      const double expected[] = {m.large, m.medium, m.small, m.custom};
      EXPECT_EQ(set[m.token].floatValue(), expected[i]) << tokenName(m.token) << " size " << i;
      ++i;
    }
  }
  OBToastTokenSet large([] { return OBToastStyle::success; }, [] { return OBToastSize{toast_size::Large{}}; });
  EXPECT_EQ(large[OBToastToken::titleFont].uiFont(), appFont(14, FontWeight::semibold));
  EXPECT_EQ(large[OBToastToken::messageFont].uiFont(), appFont(16, FontWeight::regular));
  OBToastTokenSet medium([] { return OBToastStyle::success; }, [] { return OBToastSize{toast_size::Medium{}}; });
  EXPECT_EQ(medium[OBToastToken::titleFont].uiFont(), appFont(16, FontWeight::regular));
  EXPECT_EQ(medium[OBToastToken::messageFont].uiFont(), appFont(13, FontWeight::medium));
  EXPECT_EQ(allCases<OBToastToken>().back(), OBToastToken::maxWidth);
  EXPECT_EQ(fromRawValue<OBToastStyle>(3), OBToastStyle::information);
  EXPECT_FALSE(fromRawValue<OBToastStyle>(4));
}
