#pragma once
// Enumerations stored and coded as raw texts. A type opts in by specialising `RawCases`
// with its (case, raw text) table; building from any other text gives no value.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace ob {

template <class E>
struct RawCases;  // static constexpr std::array<std::pair<E, std::string_view>, N> cases;

template <class E>
constexpr std::string_view rawValue(E value) {
  for (const auto& [c, raw] : RawCases<E>::cases)
    if (c == value) return raw;
  return {};
}

template <class E>
constexpr std::optional<E> fromRaw(std::string_view raw) {
  for (const auto& [c, text] : RawCases<E>::cases)
    if (text == raw) return c;
  return std::nullopt;
}

template <class E>
constexpr auto allCases() {
  std::array<E, RawCases<E>::cases.size()> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = RawCases<E>::cases[i].first;
  return out;
}

}  // namespace ob
