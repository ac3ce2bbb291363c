// Loading translations into the facade's store.
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "OBi18n/localisation-kit/Errors/L10nError.h"
#include "OBi18n/localisation-kit/Facade/L10n.h"
#include "OBi18n/localisation-kit/Parsers/CSVTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/JSONFormatDetection.h"
#include "OBi18n/localisation-kit/Text/L10nText.h"
#include "Platform/Bundle/BundleInfo.h"

namespace ob::i18n {

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fs::filesystem_error("Cannot read file", path, std::error_code(errno ? errno : ENOENT, std::generic_category()));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw fs::filesystem_error("Cannot read file", path, std::error_code(EIO, std::generic_category()));
  return out.str();
}

std::string removingAll(std::string name, const std::string& what) {
  for (auto at = name.find(what); at != std::string::npos; at = name.find(what)) name.erase(at, what.size());
  return name;
}

// The bundle's resource `<name>.<extension>`, or fileNotFound with the name as given.
fs::path resource(const platform::BundleInfo& bundle, const std::string& givenName, const std::string& extension) {
  const std::string base = removingAll(givenName, "." + extension);
  const fs::path path = bundle.resourceDirectory() / (base + "." + extension);
  std::error_code ec;
  if (base.empty() || !fs::is_regular_file(path, ec)) throw L10nError::fileNotFound(givenName);
  return path;
}

std::string quotedList(const std::vector<std::string>& codes) {
  std::string out = "[";
  for (std::size_t i = 0; i < codes.size(); ++i) out += (i ? ", \"" : "\"") + codes[i] + "\"";
  return out + "]";
}

}  // namespace

void L10n::loadParseResult(const TranslationParseResult& result) {
  const auto order = result.mergeOrder();
  // The whole document becomes visible to readers at once.
  std::vector<std::pair<LanguageTag, const TranslationTable*>> tables;
  for (const auto& tag : order) tables.emplace_back(tag, &result.translations.at(tag));
  store_.loadAll(tables);
  const auto s = state();
  for (const auto& [tag, table] : tables) {
    const auto count = static_cast<std::int64_t>(table->size());
    {
      std::lock_guard g(diagnosticsLock_);
      records_.loadedLanguages.push_back(tag.code());
      records_.keyCountPerLanguage[tag.code()] = count;
    }
    observer_.emitTranslationsLoaded(LanguageTag::parse(tag.code()), count);
    if (s->config.debugMode)
      s->config.logger->info("Loaded " + std::to_string(count) + " keys for '" + tag.code() + "' (" + result.parserIdentifier +
                             " format)");
  }
}

void L10n::loadJSONData(std::string_view data, const std::optional<std::string>& language) {
  const std::string code = language ? *language : config().defaultLanguage.code();
  loadParseResult(parseDetectedJSON(data, code));
}

void L10n::loadJSONFile(const std::string& name, const platform::BundleInfo& bundle) {
  loadJSONData(readFile(resource(bundle, name, "json")));
}

void L10n::loadJSONFile(const std::string& name) { loadJSONFile(name, *platform::BundleInfo::main()); }

void L10n::loadJSONURL(const fs::path& path) { loadJSONData(readFile(path)); }

void L10n::loadData(std::string_view data, const TranslationParser& parser) { loadParseResult(parser.parse(data)); }

void L10n::loadDictionary(const TranslationTable& table, const LanguageTag& language) { store_.load(table, language); }

std::int64_t L10n::loadCSVData(std::string_view data) {
  data = text::dropByteOrderMark(data);
  if (!text::isValidUTF8(data)) throw CSVTranslationParser::ParseError(CSVTranslationParser::ParseError::Code::invalidEncoding);
  const auto result = CSVTranslationParser().parseContent(data);
  loadParseResult(result);
  const auto s = state();
  if (s->config.debugMode)
    s->config.logger->info("CSV loaded: " + std::to_string(result.keyCount()) + " keys, languages: " + quotedList(result.languageCodes()));
  return result.keyCount();
}

std::int64_t L10n::loadCSVString(std::string_view text) {
  // Text that is not valid UTF-8 cannot be encoded as UTF-8.
  if (!text::isValidUTF8(text)) throw L10nError::invalidCSV("Invalid CSV encoding");
  text = text::dropByteOrderMark(text);
  const auto result = CSVTranslationParser().parseContent(text);
  loadParseResult(result);
  return result.keyCount();
}

std::int64_t L10n::loadCSVFile(const std::string& name, const platform::BundleInfo& bundle) {
  return loadCSVData(readFile(resource(bundle, name, "csv")));
}

std::int64_t L10n::loadCSVFile(const std::string& name) { return loadCSVFile(name, *platform::BundleInfo::main()); }

std::int64_t L10n::loadCSVURL(const fs::path& path) { return loadCSVData(readFile(path)); }

}  // namespace ob::i18n
