#pragma once
// One JSON object holding several languages (identifier "multi-json"): language code to an
// object of key to text. Languages come out ascending (NFC, then code point order); codes
// that give one tag ("en" and "EN") are merged in that order, the later winning per key.
// Stateless; any thread.

#include "OBCore/Foundation/Errors.h"
#include "OBi18n/localisation-kit/Parsers/TranslationParser.h"

namespace ob::i18n {

class MultiLanguageJSONTranslationParser final : public TranslationParser {
 public:
  class ParseError : public LocalizedError {
   public:
    enum class Code { invalidFormat, emptyFile };
    static ParseError invalidFormat(const std::string& causeDescription) {
      return ParseError(Code::invalidFormat, "Invalid multi-language JSON: " + causeDescription);
    }
    static ParseError emptyFile() { return ParseError(Code::emptyFile, "JSON file is empty"); }
    Code code() const { return code_; }

   private:
    ParseError(Code c, const std::string& d) : LocalizedError(d), code_(c) {}
    Code code_;
  };

  static constexpr const char* kIdentifier = "multi-json";
  std::string identifier() const override { return kIdentifier; }
  std::vector<std::string> supportedExtensions() const override { return {"json"}; }
  TranslationParseResult parse(std::string_view data) const override;
  /// A non-empty object every member of which is an object of texts.
  bool canParse(std::string_view data) const noexcept override;
};

}  // namespace ob::i18n
