#include <gtest/gtest.h>

#include <map>

#include "I18nTestSupport.h"
#include "OBi18n/localisation-kit/Errors/L10nError.h"
#include "OBi18n/localisation-kit/Parsers/CSVTranslationParser.h"
#include "OBi18n/localisation-kit/Parsers/L10nCSVParser.h"

using namespace ob::i18n;
using Tables = std::map<std::string, std::map<std::string, std::string>>;

namespace {

Tables sorted(const std::map<std::string, TranslationTable>& t) {
  Tables out;
  for (const auto& [code, table] : t) out[code] = std::map<std::string, std::string>(table.begin(), table.end());
  return out;
}

const std::string kHeader = "screen_id,key_name,value_en,value_vi,project_id\n";

}  // namespace

TEST(L10nCSVParser, ParseLine) {
  using V = std::vector<std::string>;
  const std::vector<std::pair<std::string, V>> cases = {
      {"a,b,c", V{"a", "b", "c"}},
      {"a,", V{"a", ""}},
      {"", V{""}},
      {" a , \"Hello, world\" ", V{"a", "Hello, world"}},
      {"\"say \"\"hi\"\"\"", V{"say hi"}},
      {"\"  padded  \",x", V{"padded", "x"}},
      {"\"open, never closed", V{"open, never closed"}},
      {"ab\"cd\"ef", V{"abcdef"}},
      // A quote carrying a combining mark is one character that is not a quote.
      {"\"\xCC\x81x,y", V{"\"\xCC\x81x", "y"}},
      // ...and so is a comma.
      {"a,\xCC\x81" "b", V{"a,\xCC\x81" "b"}},
      {"\xC2\xA0x\xC2\xA0,\xE3\x80\x80y", V{"x", "y"}},
  };
  for (const auto& [line, fields] : cases) EXPECT_EQ(L10nCSVParser::parseLine(line), fields) << line;
}

TEST(L10nCSVParser, CaseTable) {
  struct Case {
    std::string name, content;
    Tables tables;
    std::string projectId;
    std::vector<std::string> languages = {"en", "vi"};
  };
  const std::vector<Case> cases = {
      {"quoted comma", kHeader + "login,title,\"Hello, world\",,P7\n", {{"en", {{"login.title", "Hello, world"}}}, {"vi", {}}}, "P7"},
      {"doubled quotes", kHeader + "login,title,\"say \"\"hi\"\"\",Chào,P\n",
       {{"en", {{"login.title", "say hi"}}}, {"vi", {{"login.title", "Chào"}}}}, "P"},
      {"CRLF and blank lines", "\r\n" + std::string("screen_id,key_name,value_en,value_vi,project_id\r\n\r\n a , b ,x,y,P\r\n   \r\n"),
       {{"en", {{"a.b", "x"}}}, {"vi", {{"a.b", "y"}}}}, "P"},
      {"U+2028 between rows", "screen_id,key_name,value_en,value_vi\xE2\x80\xA8s,k,v,w", {{"en", {{"s.k", "v"}}}, {"vi", {{"s.k", "w"}}}}, "unknown"},
      {"mixed-case quoted header", "\" Screen_ID \",\"KEY_NAME\",\"Value_EN\"\nLogin,Title,Sign in\n",
       {{"en", {{"Login.Title", "Sign in"}}}}, "unknown", {"en"}},
      {"value_en twice", "screen_id,key_name,value_en,VALUE_EN\na,b,first,second\na,c,only,\n",
       {{"en", {{"a.b", "second"}, {"a.c", "only"}}}}, "unknown", {"en", "en"}},
      {"empty first project id", kHeader + "a,b,x,,\nc,d,y,,LATER\n", {{"en", {{"a.b", "x"}, {"c.d", "y"}}}, {"vi", {}}}, ""},
      {"project id from a row skipped for its empty key", kHeader + ",b,x,,P1\n", {{"en", {}}, {"vi", {}}}, "P1"},
      {"short first row keeps unknown", kHeader + "a\na,b,x\n", {{"en", {{"a.b", "x"}}}, {"vi", {}}}, "unknown"},
      {"short rows and empty keys", kHeader + "a,\n,b,x\na,b,x\na,c\n", {{"en", {{"a.b", "x"}}}, {"vi", {}}}, "unknown"},
      {"later non-empty cell wins", kHeader + "a,b,one,uno\na,b,two,\n", {{"en", {{"a.b", "two"}}}, {"vi", {{"a.b", "uno"}}}}, "unknown"},
      {"quote with a combining mark", "screen_id,key_name,value_en\na,b,\"\xCC\x81x,y\n",
       {{"en", {{"a.b", "\"\xCC\x81x"}}}}, "unknown", {"en"}},
      {"line break in quotes splits the record", "screen_id,key_name,value_en\na,b,\"line1\nline2\",\n",
       {{"en", {{"a.b", "line1"}}}}, "unknown", {"en"}},
      {"codes are lower-cased", "screen_id,key_name,value_zh-Hans,value_\na,b,x,y\n", {{"zh-hans", {{"a.b", "x"}}}, {"", {{"a.b", "y"}}}},
       "unknown", {"zh-hans", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = L10nCSVParser::parseContent(c.content);
    EXPECT_EQ(sorted(r.translations), c.tables);
    EXPECT_EQ(r.projectId, c.projectId);
    EXPECT_EQ(r.languages, c.languages);
  }
}

TEST(L10nCSVParser, ErrorsInCheckOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "CSV must have header and at least one row"},
      {"screen_id,key_name,value_en\n\n  \r\n", "CSV must have header and at least one row"},
      {"a,b\nc,d\n", "No language columns found. Expected: value_en, value_vi, ..."},
      {"screen_id,key_name\nc,d\n", "No language columns found. Expected: value_en, value_vi, ..."},
      {"screen_id,value_en\nc,d\n", "Missing required columns: screen_id, key_name"},
      {"key_name,value_en\nc,d\n", "Missing required columns: screen_id, key_name"},
      // A byte-order mark that reaches the header stays in the first name.
      {"\xEF\xBB\xBFscreen_id,key_name,value_en\na,b,c\n", "Missing required columns: screen_id, key_name"},
  };
  for (const auto& [content, message] : cases) {
    try {
      L10nCSVParser::parseContent(content);
      ADD_FAILURE() << "no error for " << content;
    } catch (const L10nError& e) {
      EXPECT_EQ(e.code(), L10nError::Code::invalidCSV);
      EXPECT_EQ(e.localizedDescription(), "L10n: Invalid CSV: " + message);
    }
  }
  try {
    L10nCSVParser::parse("screen_id,key_name,value_en\na,b,\xFF\n");
    ADD_FAILURE();
  } catch (const L10nError& e) {
    EXPECT_EQ(e.localizedDescription(), "L10n: Invalid CSV: Unable to decode CSV as UTF-8");
  }
}

TEST(L10nCSVParser, BytesDropOneByteOrderMark) {
  const auto r = L10nCSVParser::parse("\xEF\xBB\xBFscreen_id,key_name,value_en\na,b,c\n");
  EXPECT_EQ(r.keyCount(), 1);
  EXPECT_THROW(L10nCSVParser::parse("\xEF\xBB\xBF\xEF\xBB\xBFscreen_id,key_name,value_en\na,b,c\n"), L10nError);
}

TEST(L10nCSVParser, DerivedValuesReadTheFirstLanguage) {
  const auto r = L10nCSVParser::parseContent(
      "screen_id,key_name,value_vi,value_en\n"
      "login,title,Đăng nhập,Sign in\n"
      "login,sub.line,x,\n"
      "home,title,Nhà,Home\n");
  EXPECT_EQ(r.keyCount(), 3);  // vi, the first column, has three keys; en two
  EXPECT_EQ(r.keys(), (std::vector<std::string>{"home.title", "login.sub.line", "login.title"}));
  EXPECT_EQ(r.screens(), (std::vector<std::string>{"home", "login"}));
}

TEST(CSVTranslationParser, ResultAndErrors) {
  const CSVTranslationParser parser;
  const auto r = parser.parse(readFixture("translations.csv"));
  EXPECT_EQ(r.parserIdentifier, "csv");
  EXPECT_EQ(r.languageCodes(), (std::vector<std::string>{"en", "vi", "zh-hans"}));
  ASSERT_TRUE(r.metadata);
  EXPECT_EQ(r.metadata->projectId, std::optional<std::string>("ombrix-desktop"));
  EXPECT_TRUE(r.metadata->custom.empty());
  EXPECT_EQ(r.keyCount(), 4);
  EXPECT_EQ(r.translations.at(LanguageTag::parse("vi")).at("sign_in.title"), "Đăng nhập");
  EXPECT_EQ(r.translations.at(LanguageTag::parse("zh-hans")).size(), 1u);
  EXPECT_EQ(r.translations.at(LanguageTag::english()).at("sign_in.error.password_empty"), "Enter your password, please");

  const auto noProject = parser.parseContent("screen_id,key_name,value_en\na,b,c");
  ASSERT_TRUE(noProject.metadata);
  EXPECT_FALSE(noProject.metadata->projectId);

  using C = CSVTranslationParser::ParseError::Code;
  const std::vector<std::tuple<std::string, C, std::string>> errors = {
      {"screen_id,key_name,value_en\na,\xC3\x28,c", C::invalidEncoding, "Unable to decode CSV as UTF-8"},
      {"screen_id,key_name,value_en", C::emptyFile, "CSV must have header and at least one row"},
      {"screen_id,key_name\na,b", C::noLanguageColumns, "No language columns found. Expected: value_en, value_vi, ..."},
      {"screen_id,value_en\na,b", C::missingRequiredColumns, "Missing required columns: screen_id, key_name"},
  };
  for (const auto& [content, code, text] : errors) {
    EXPECT_FALSE(parser.canParse(content));
    try {
      parser.parse(content);
      ADD_FAILURE() << content;
    } catch (const CSVTranslationParser::ParseError& e) {
      EXPECT_EQ(e.code(), code);
      EXPECT_EQ(e.localizedDescription(), text);
    }
  }
  EXPECT_TRUE(parser.canParse("screen_id,key_name,value_en\na,b,c"));
}
