#pragma once
// The design tool's export (identifier "figma"): {"result": {"language": text,
// "textLayers": [{"key": text, "value": text}, ...]}}. Members are read typed and strictly;
// other members are ignored. Later layers win per key. Stateless; any thread.

#include "OBCore/Foundation/Errors.h"
#include "OBi18n/localisation-kit/Parsers/TranslationParser.h"

namespace ob::i18n {

class FigmaJSONTranslationParser final : public TranslationParser {
 public:
  class ParseError : public LocalizedError {
   public:
    enum class Code { invalidFormat, noTextLayers };
    static ParseError invalidFormat(const std::string& causeDescription) {
      return ParseError(Code::invalidFormat, "Invalid Figma JSON format: " + causeDescription);
    }
    static ParseError noTextLayers() { return ParseError(Code::noTextLayers, "No text layers found in Figma output"); }
    Code code() const { return code_; }

   private:
    ParseError(Code c, const std::string& d) : LocalizedError(d), code_(c) {}
    Code code_;
  };

  static constexpr const char* kIdentifier = "figma";
  std::string identifier() const override { return kIdentifier; }
  std::vector<std::string> supportedExtensions() const override { return {"json"}; }
  TranslationParseResult parse(std::string_view data) const override;
  /// An object whose "result" is an object with "textLayers" and "language" members.
  bool canParse(std::string_view data) const noexcept override;
};

}  // namespace ob::i18n
