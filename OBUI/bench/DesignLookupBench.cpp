// The design system's hottest reads: a spacing, a text style, a semantic colour by name and
// a hex text.
#include <benchmark/benchmark.h>

#include "OBUI/Color/OBColor.h"
#include "OBUI/Theme/OBTheme.h"
#include "OBUI/Tokens/OBTokens.h"

using namespace ob::ui;

static void BM_Spacing(benchmark::State& state) {
  double sum = 0;
  for (auto _ : state) {
    for (auto t : allCases<OBTokens::SpacingToken>()) sum += OBTokens::spacing(t);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(allCases<OBTokens::SpacingToken>().size()));
}
BENCHMARK(BM_Spacing);

static void BM_ThemeFont(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(OBTheme::shared().font(OBTheme::TypographyToken::body3));
}
BENCHMARK(BM_ThemeFont);

static void BM_SemanticColourByName(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(OBColor::get("DeleteVault.cancelTitle"));
}
BENCHMARK(BM_SemanticColourByName);

static void BM_ParseHex(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parseHex(" #1E3A8A\n"));
}
BENCHMARK(BM_ParseHex);

BENCHMARK_MAIN();
