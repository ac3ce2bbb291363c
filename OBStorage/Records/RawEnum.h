#pragma once
// Enumerations stored and coded as raw texts. A type opts in by specialising `RawCases`
// with its (case, raw text) table; building from any other text gives no value. The states
// the core module shares (OBCore/Status/SharedStatus.h) keep their one table there and are
// read through it.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "OBCore/Status/SharedStatus.h"

namespace ob {

template <class E>
struct RawCases {};  // specialised: static constexpr std::array<std::pair<E, std::string_view>, N> cases;

template <class E>
concept HasRawCases = requires { RawCases<E>::cases; };

template <class E>
  requires HasRawCases<E>
constexpr std::string_view rawValue(E value) {
  for (const auto& [c, raw] : RawCases<E>::cases)
    if (c == value) return raw;
  return {};
}

template <class E>
constexpr std::optional<E> fromRaw(std::string_view raw) {
  if constexpr (HasRawCases<E>) {
    for (const auto& [c, text] : RawCases<E>::cases)
      if (text == raw) return c;
    return std::nullopt;
  } else {
    return fromRawValue<E>(raw);
  }
}

template <class E>
  requires HasRawCases<E>
constexpr auto allCases() {
  std::array<E, RawCases<E>::cases.size()> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = RawCases<E>::cases[i].first;
  return out;
}

}  // namespace ob
