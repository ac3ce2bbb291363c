#pragma once
// A checked formatter for translated texts. Downloaded texts are outside input, so they are
// never handed to C printf: the placeholders are parsed here and each is checked against the
// type of its argument. Accepted: %@ (any argument, written plainly), %d %i %ld %lld (signed
// or unsigned integers), %u %lu %llu (integers that are not negative), %f with an optional
// precision (%.2f; floating-point), %s (texts), %% and positional forms (%1$@, %2$d).
// Numbers are written without locale (no grouping, "." as decimal point).
//
// On an unknown placeholder, a missing argument, a type mismatch or mixed positional and
// sequential placeholders, the text comes back unfilled and `problem` says why. Arguments
// beyond the last placeholder are ignored. Pure; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ob::i18n {

class FormatArgument {
 public:
  FormatArgument(const char* s) : value_(std::string(s)) {}
  FormatArgument(std::string s) : value_(std::move(s)) {}
  FormatArgument(std::string_view s) : value_(std::string(s)) {}
  FormatArgument(double d) : value_(d) {}
  FormatArgument(float f) : value_(static_cast<double>(f)) {}
  FormatArgument(bool b) : value_(static_cast<std::int64_t>(b)) {}
  FormatArgument(int v) : value_(static_cast<std::int64_t>(v)) {}
  FormatArgument(long v) : value_(static_cast<std::int64_t>(v)) {}
  FormatArgument(long long v) : value_(static_cast<std::int64_t>(v)) {}
  FormatArgument(unsigned v) : value_(static_cast<std::uint64_t>(v)) {}
  FormatArgument(unsigned long v) : value_(static_cast<std::uint64_t>(v)) {}
  FormatArgument(unsigned long long v) : value_(static_cast<std::uint64_t>(v)) {}

  const std::variant<std::int64_t, std::uint64_t, double, std::string>& value() const { return value_; }

 private:
  std::variant<std::int64_t, std::uint64_t, double, std::string> value_;
};

struct L10nFormatter {
  /// The filled text, or nothing (with `problem` set) when the text and arguments disagree.
  static std::optional<std::string> format(std::string_view text, std::span<const FormatArgument> args,
                                           std::string* problem = nullptr);
};

}  // namespace ob::i18n
