#pragma once
// A flat JSON object of one language (identifier "simple-json"): key to text, every member a
// text. Built with the language of every file it reads. Stateless; any thread.

#include "OBCore/Foundation/Errors.h"
#include "OBi18n/localisation-kit/Parsers/TranslationParser.h"

namespace ob::i18n {

class SimpleJSONTranslationParser final : public TranslationParser {
 public:
  class ParseError : public LocalizedError {
   public:
    enum class Code { invalidFormat, emptyFile };
    static ParseError invalidFormat(const std::string& causeDescription) {
      return ParseError(Code::invalidFormat, "Invalid JSON format: " + causeDescription);
    }
    static ParseError emptyFile() { return ParseError(Code::emptyFile, "JSON file is empty"); }
    Code code() const { return code_; }

   private:
    ParseError(Code c, const std::string& d) : LocalizedError(d), code_(c) {}
    Code code_;
  };

  explicit SimpleJSONTranslationParser(LanguageTag language) : language_(std::move(language)) {}
  explicit SimpleJSONTranslationParser(std::string_view code) : language_(LanguageTag::parse(code)) {}

  static constexpr const char* kIdentifier = "simple-json";
  std::string identifier() const override { return kIdentifier; }
  std::vector<std::string> supportedExtensions() const override { return {"json"}; }
  TranslationParseResult parse(std::string_view data) const override;
  /// A non-empty object of texts.
  bool canParse(std::string_view data) const noexcept override;
  const LanguageTag& language() const { return language_; }

 private:
  LanguageTag language_;
};

}  // namespace ob::i18n
