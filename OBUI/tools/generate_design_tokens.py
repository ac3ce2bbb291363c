#!/usr/bin/env python3
"""Writes the C++ tables of the design system from OBUI/data/design-tokens.json.

Usage: generate_design_tokens.py <design-tokens.json> <output header>

Every value of the design system is written once, in the JSON file; this script only
changes its notation. The header is rewritten only when its text changes, so an edit of the
script alone does not rebuild everything that includes it.
"""
import json
import sys

SYSTEM = {"system white": "systemWhite", "system clear": "systemClear", "system black": "systemBlack"}


def fail(msg):
    sys.exit("generate_design_tokens: " + msg)


def num(v):
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        fail("expected a number, got %r" % (v,))
    return repr(float(v))


def sv(text):
    return json.dumps(text)  # a JSON string is a valid C++ narrow string literal for this data


class Out:
    def __init__(self):
        self.lines = []

    def __call__(self, line=""):
        self.lines.append(line)

    def enum(self, name, cases):
        if len(set(cases)) != len(cases):
            fail("duplicate case in " + name)
        self("enum class %s : int { %s };" % (name, ", ".join(cases)))
        self("inline constexpr std::array<std::string_view, %d> %sNames{%s};" %
             (len(cases), name, ", ".join(sv(c) for c in cases)))

    def array(self, ctype, name, values):
        self("inline constexpr std::array<%s, %d> %s{{" % (ctype, len(values), name))
        for v in values:
            self("    %s," % v)
        self("}};")


def main():
    src, dst = sys.argv[1], sys.argv[2]
    with open(src, encoding="utf-8") as f:
        d = json.load(f)
    o = Out()
    o("#pragma once")
    o("// Generated from OBUI/data/design-tokens.json by OBUI/tools/generate_design_tokens.py.")
    o("// Do not edit: change the JSON file.")
    o()
    o("#include <array>")
    o("#include <string_view>")
    o()
    o('#include "OBUI/Font/FontWeight.h"')
    o()
    o("namespace ob::ui::gen {")
    o()
    o("enum class RefKind : unsigned char { palette, hex, systemWhite, systemClear, systemBlack };")
    o("/// A colour as the tables write it: a palette entry, a hex text or a framework colour.")
    o("struct ColorRef {")
    o("  RefKind kind;")
    o("  int palette;")
    o("  std::string_view hex;")
    o("};")
    o("enum class SemanticKind : unsigned char { dynamic, stored, fixed };")
    o("enum class ValueKind : unsigned char { color, number, font, size, dash };")
    o("struct FontRow {")
    o("  double size;")
    o("  FontWeight weight;")
    o("};")
    o()

    palette_names = [p[0] for p in d["palette"]]

    def ref(text):
        if text in SYSTEM:
            return "ColorRef{RefKind::%s, -1, {}}" % SYSTEM[text]
        if text.startswith("#"):
            return "ColorRef{RefKind::hex, -1, %s}" % sv(text)
        if text not in palette_names:
            fail("unknown palette entry " + text)
        return "ColorRef{RefKind::palette, %d, {}}" % palette_names.index(text)

    def weight(w):
        if w not in ("ultraLight", "thin", "light", "regular", "medium", "semibold", "bold", "heavy", "black"):
            fail("unknown weight " + w)
        return "FontWeight::" + w

    # Metric tokens.
    for key, enum in (("spacing", "SpacingToken"), ("cornerRadius", "CornerRadiusToken"),
                      ("strokeWidth", "StrokeWidthToken"), ("sizeHeight", "SizeHeightToken"),
                      ("fontSize", "FontSizeToken")):
        rows = d[key]
        o.enum(enum, [r[0] for r in rows])
        o.array("double", enum + "Values", [num(r[1]) for r in rows])
        o()
    o.enum("FontWeightToken", d["fontWeight"])
    o.array("FontWeight", "FontWeightTokenValues", [weight(w) for w in d["fontWeight"]])
    o()
    for key, enum in (("cellSize", "CellSizeToken"), ("dialogSize", "DialogSizeToken")):
        rows = d[key]
        o.enum(enum, [r[0] for r in rows])
        o.array("double", enum + "Widths", [num(r[1]) for r in rows])
        o.array("double", enum + "Heights", [num(r[2]) for r in rows])
        o()

    # Palette and default colours.
    o.enum("BrandColorToken", palette_names)
    o.array("ColorRef", "BrandColorValues", [ref(p[1]) for p in d["palette"]])
    o()
    dc = d["defaultColors"]
    o.enum("SharedColorToken", [r["name"] for r in dc])
    o.array("std::string_view", "SharedColorDark", [sv(r["dark"]) for r in dc])
    o.array("std::string_view", "SharedColorLight", [sv(r["light"]) for r in dc])
    o.enum("SharedColorSet", d["sharedColorSet"])
    o("inline constexpr std::string_view SharedColorHex = %s;" % sv(d["sharedColor"]))
    o("inline constexpr std::string_view ControlFallbackHex = %s;" % sv(d["controlFallbackColor"]))
    o("inline constexpr std::string_view SystemGreyHex = %s;" % sv(d["systemGrey"]))
    o()

    # Named colours and depth constants.
    o("struct NamedColorRow {")
    o("  std::string_view name;")
    o("  SemanticKind kind;")
    o("  std::string_view dark;   // hex texts; empty for a colour given by components")
    o("  std::string_view light;")
    o("  double rgb, opacity, thenOpacity;  // the component form, when `dark` is empty")
    o("};")
    rows = []
    for r in d["namedColors"]:
        kind = r["kind"]
        if "rgb" in r:
            rows.append("NamedColorRow{%s, SemanticKind::%s, {}, {}, %s, %s, %s}" %
                        (sv(r["name"]), kind, num(r["rgb"]), num(r["opacity"]), num(r["thenOpacity"])))
        else:
            dark = r.get("dark", r.get("hex"))
            light = r.get("light", r.get("hex"))
            rows.append("NamedColorRow{%s, SemanticKind::%s, %s, %s, 0, 0, 0}" %
                        (sv(r["name"]), kind, sv(dark), sv(light)))
    o.array("NamedColorRow", "NamedColors", rows)
    o("struct Depth {")
    for name, value in d["depth"]:
        o("  static constexpr double %s = %s;" % (name, num(value)))
    o("};")
    o()

    # Theme.
    shared_names = [r["name"] for r in dc]
    o.enum("ThemeColorToken", [r[0] for r in d["themeColors"]])
    o.array("SharedColorToken", "ThemeColorRows", ["SharedColorToken::" + r[1] for r in d["themeColors"]
                                                   if r[1] in shared_names or fail("theme colour " + r[1])])
    ty = d["typography"]
    o.enum("TypographyToken", [r[0] for r in ty])
    o.array("FontRow", "TypographyRows", ["FontRow{%s, %s}" % (num(r[1]), weight(r[2])) for r in ty])
    o()

    # Semantic colours.
    sem = d["semanticColors"]
    names = [r["name"] for r in sem]
    if len(set(names)) != len(names):
        fail("duplicate semantic colour")
    o("struct SemanticColorRow {")
    o("  std::string_view name;")
    o("  ColorRef light;")
    o("  ColorRef dark;")
    o("  SemanticKind kind;")
    o("  int aliasOf;  // index of the row whose stored colour this one returns, or -1")
    o("};")
    rows = []
    for r in sem:
        alias = names.index(r["aliasOf"]) if "aliasOf" in r else -1
        rows.append("SemanticColorRow{%s, %s, %s, SemanticKind::%s, %d}" %
                    (sv(r["name"]), ref(r["light"]), ref(r["dark"]), r["kind"], alias))
    o.array("SemanticColorRow", "SemanticColors", rows)
    o()

    # Button.
    b = d["button"]
    tokens = [t[0] for t in b["tokens"]]
    o.enum("OBButtonToken", tokens)
    o.array("ValueKind", "OBButtonTokenKinds", ["ValueKind::" + t[1] for t in b["tokens"]])
    o.enum("OBButtonStyle", b["styles"])
    o("struct ColorCell {")
    o("  bool isColor;  // false for the tokens that are not colours")
    o("  ColorRef light;")
    o("  ColorRef dark;")
    o("};")
    rows = []
    for style in b["styles"]:
        cells = []
        colors = dict(b["colors"][style])
        for tok, same in b["sameAs"].items():
            colors[tok] = colors[same]
        for tok, kind in b["tokens"]:
            if kind != "color":
                cells.append("ColorCell{false, ColorRef{RefKind::systemClear, -1, {}}, ColorRef{RefKind::systemClear, -1, {}}}")
                continue
            if tok not in colors:
                fail("button style %s lacks %s" % (style, tok))
            v = colors[tok]
            light, dark = (v, v) if isinstance(v, str) else (v[0], v[1])
            cells.append("ColorCell{true, %s, %s}" % (ref(light), ref(dark)))
        rows.append("std::array<ColorCell, %d>{{%s}}" % (len(tokens), ", ".join(cells)))
    o.array("std::array<ColorCell, %d>" % len(tokens), "OBButtonColors", rows)
    o("/// Sizes in the order of OBButtonSize's alternatives.")
    o("struct ButtonSizeRow {")
    o("  bool heightFromCustom;")
    o("  double height;")
    o("  double squareHeight;")
    o("  FontRow font;")
    o("  double cornerRadius, horizontalPadding, verticalPadding;")
    o("};")
    rows = []
    for size in b["sizes"]:
        r = b["bySize"][size]
        custom = r["size"] == "height"
        h = 0 if custom else r["size"]
        sq = r.get("squareSize", h)
        rows.append("ButtonSizeRow{%s, %s, %s, FontRow{%s, %s}, %s, %s, %s}" %
                    ("true" if custom else "false", num(h), num(sq), num(r["font"][0]), weight(r["font"][1]),
                     num(r["cornerRadius"]), num(r["horizontalPadding"]), num(r["verticalPadding"])))
    o.array("ButtonSizeRow", "OBButtonSizeRows", rows)
    o.array("bool", "OBButtonSquareHeight", ["true" if s in b["squareStyles"] else "false" for s in b["styles"]])
    o("inline constexpr double OBButtonImageSize = %s;" % num(b["imageSize"]))
    o("struct Metric {")
    o("  bool bySize;")
    o("  double value;")
    o("};")
    o("struct ButtonStyleRow {")
    o("  double borderWidth, borderWidthDisabled;")
    o("  Metric cornerRadius;")
    o("  double padding;")
    o("  double spacing, spacingXsmall;")
    o("  Metric horizontalPadding, verticalPadding;")
    o("  std::array<double, 2> dashPattern;")
    o("};")

    def metric(v):
        return "Metric{true, 0.0}" if v == "bySize" else "Metric{false, %s}" % num(v)

    rows = []
    for style in b["styles"]:
        r = b["byStyle"][style]
        sp = r["spacing"]
        spacing, spacing_xs = (sp["other"], sp["xsmall"]) if isinstance(sp, dict) else (sp, sp)
        if len(r["dashPattern"]) != 2:
            fail("dash pattern of " + style)
        rows.append("ButtonStyleRow{%s, %s, %s, %s, %s, %s, %s, %s, {%s, %s}}" %
                    (num(r["borderWidth"]), num(r["borderWidthDisabled"]), metric(r["cornerRadius"]), num(r["padding"]),
                     num(spacing), num(spacing_xs), metric(r["horizontalPadding"]), metric(r["verticalPadding"]),
                     num(r["dashPattern"][0]), num(r["dashPattern"][1])))
    o.array("ButtonStyleRow", "OBButtonStyleRows", rows)
    o()

    # Toast.
    t = d["toast"]
    ttokens = [x[0] for x in t["tokens"]]
    o.enum("OBToastToken", ttokens)
    o.array("ValueKind", "OBToastTokenKinds", ["ValueKind::" + x[1] for x in t["tokens"]])
    o.enum("OBToastStyle", t["styles"])
    o("enum class SizeSource : unsigned char { value, customHeight, customWidth };")
    o("struct SizeCell {")
    o("  SizeSource source;")
    o("  double value;")
    o("  FontRow font;")
    o("};")
    o("/// One toast token: by style (hex texts), by size (sizes in the order of OBToastSize's")
    o("/// alternatives) or one fixed value.")
    o("struct ToastTokenRow {")
    o("  enum class From : unsigned char { style, size, fixed } from;")
    o("  std::array<std::string_view, %d> styleHex;" % len(t["styles"]))
    o("  std::array<SizeCell, %d> sizes;" % len(t["sizes"]))
    o("  ColorRef fixedColor;")
    o("  double fixedNumber;")
    o("};")
    empty_sizes = "{}"
    empty_styles = "{}"
    clear = "ColorRef{RefKind::systemClear, -1, {}}"
    rows = []
    for tok, kind in t["tokens"]:
        if tok in t["colorsByStyle"]:
            hexes = t["colorsByStyle"][tok]
            rows.append("ToastTokenRow{ToastTokenRow::From::style, {{%s}}, %s, %s, 0.0}" %
                        (", ".join(sv(hexes[s]) for s in t["styles"]), empty_sizes, clear))
        elif tok in t["bySize"]:
            cells = []
            for s in t["sizes"]:
                v = t["bySize"][tok][s]
                if v == "height":
                    cells.append("SizeCell{SizeSource::customHeight, 0.0, FontRow{0.0, FontWeight::regular}}")
                elif v == "width":
                    cells.append("SizeCell{SizeSource::customWidth, 0.0, FontRow{0.0, FontWeight::regular}}")
                elif isinstance(v, list):
                    cells.append("SizeCell{SizeSource::value, 0.0, FontRow{%s, %s}}" % (num(v[0]), weight(v[1])))
                else:
                    cells.append("SizeCell{SizeSource::value, %s, FontRow{0.0, FontWeight::regular}}" % num(v))
            rows.append("ToastTokenRow{ToastTokenRow::From::size, %s, {{%s}}, %s, 0.0}" % (empty_styles, ", ".join(cells), clear))
        elif tok in t["fixed"]:
            v = t["fixed"][tok]
            if kind == "color":
                rows.append("ToastTokenRow{ToastTokenRow::From::fixed, %s, %s, %s, 0.0}" % (empty_styles, empty_sizes, ref(v)))
            else:
                rows.append("ToastTokenRow{ToastTokenRow::From::fixed, %s, %s, %s, %s}" % (empty_styles, empty_sizes, clear, num(v)))
        else:
            fail("toast token without a default: " + tok)
    o.array("ToastTokenRow", "OBToastTokenRows", rows)
    o()
    o("}  // namespace ob::ui::gen")
    text = "\n".join(o.lines) + "\n"
    try:
        with open(dst, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(dst, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
