#pragma once
// The name of a language throughout the localisation kit: a primary language, an optional
// script and an optional region, with a lenient parser that never fails.
//
// The constructor and the parser lower-case the language and upper-case the region (full,
// locale-independent case mapping); the script is kept as written. Equality and hashing
// compare the three parts exactly. JSON form: {"language", "script"?, "region"?}, decoded
// without any case change. A plain value; any thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ob::i18n {

class LanguageTag {
 public:
  /// The empty language.
  LanguageTag() = default;
  LanguageTag(std::string_view language, std::optional<std::string> script, std::optional<std::string> region);
  /// `parse(text)`.
  explicit LanguageTag(std::string_view text);

  /// Cuts at "-": one part is the language; two parts are language and script (when the
  /// second has exactly four characters) or region; three are language, script and region;
  /// four or more make the whole text (lower-cased) the language.
  static LanguageTag parse(std::string_view text);
  /// A tag holding the three parts exactly as given (the decoder's form).
  static LanguageTag verbatim(std::string language, std::optional<std::string> script, std::optional<std::string> region);

  const std::string& language() const { return language_; }
  const std::optional<std::string>& script() const { return script_; }
  const std::optional<std::string>& region() const { return region_; }

  /// language, then "-" and the script when present, then "-" and the region when present.
  const std::string& code() const { return code_; }
  const std::string& description() const { return code_; }
  const std::string& id() const { return code_; }

  bool operator==(const LanguageTag& o) const {
    return language_ == o.language_ && script_ == o.script_ && region_ == o.region_;
  }
  std::size_t hash() const;

  static const LanguageTag& english();
  static const LanguageTag& vietnamese();
  static const LanguageTag& japanese();
  static const LanguageTag& korean();
  static const LanguageTag& french();
  static const LanguageTag& german();
  static const LanguageTag& spanish();
  static const LanguageTag& chineseSimplified();
  static const LanguageTag& chineseTraditional();

 private:
  void buildCode();
  std::string language_;
  std::optional<std::string> script_;
  std::optional<std::string> region_;
  std::string code_;
};

void to_json(nlohmann::json& j, const LanguageTag& tag);
/// Throws `ob::DecodingError` when "language" is missing or not a text, or when "script" or
/// "region" is present, not null and not a text.
void from_json(const nlohmann::json& j, LanguageTag& tag);

}  // namespace ob::i18n

template <>
struct std::hash<ob::i18n::LanguageTag> {
  std::size_t operator()(const ob::i18n::LanguageTag& t) const noexcept { return t.hash(); }
};
