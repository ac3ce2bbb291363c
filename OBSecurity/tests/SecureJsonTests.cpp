// The wiping JSON coder agrees with the general JSON library on what it writes and reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OBSecurity/Support/SecureJson.h"

using namespace ob;
using namespace ob::security;

TEST(SecureJson, WritesWhatTheLibraryWrites) {
  const std::string texts[] = {"", "plain", "q\"b\\s/", "\b\f\n\r\t\x01\x1f", "é → 😀", "AQID+/=="};
  for (const auto& t : texts) {
    SecureJsonWriter w;
    w.string("k", t).boolean("b", true).number("n", 12.5).number("i", 10.0);
    const auto ours = w.finish();
    nlohmann::ordered_json j;
    j["k"] = t;
    j["b"] = true;
    j["n"] = 12.5;
    j["i"] = 10.0;
    EXPECT_EQ(std::string(ours.begin(), ours.end()), j.dump()) << t;
  }
  SecureJsonWriter bad;
  EXPECT_THROW(bad.string("k", "\xff"), std::invalid_argument);
}

TEST(SecureJson, ReadsWhatTheLibraryReads) {
  const char* good[] = {
      R"({})",
      R"( { "a" : "x\u00e9\ud83d\ude00\/\"" , "b":false,"c":null,"d":-1.5e2,"e":{"n":[1,{"x":"y"}]},"a2":"" } )",
      R"({"a":"1","a":"2"})",
  };
  for (const char* text : good) {
    const auto ours = parseSecureJsonObject(view(text));
    ASSERT_TRUE(ours) << text;
    const auto theirs = nlohmann::json::parse(text);
    EXPECT_EQ(ours->size(), theirs.size()) << text;
    for (const auto& [name, v] : *ours) {
      const auto& t = theirs.at(name);
      switch (v.kind) {
        case SecureJsonValue::Kind::string: EXPECT_EQ(std::string(v.text.begin(), v.text.end()), t.get<std::string>()); break;
        case SecureJsonValue::Kind::boolean: EXPECT_EQ(v.boolean, t.get<bool>()); break;
        case SecureJsonValue::Kind::number: EXPECT_EQ(v.number, t.get<double>()); break;
        case SecureJsonValue::Kind::null: EXPECT_TRUE(t.is_null()); break;
        case SecureJsonValue::Kind::nested: EXPECT_TRUE(t.is_structured()); break;
      }
    }
  }
  const char* bad[] = {"", "[]", "\"x\"", "{", R"({"a":})", R"({"a":"x)", R"({"a":1,})", R"({"a":01})",
                       R"({"a":"\x"})", R"({"a":"\ud800"})", "{\"a\":\"\xff\"}", "{\"a\":\"\x01\"}",
                       R"({"a":tru})", R"({} x)", R"({"a":1.})"};
  for (const char* text : bad) {
    EXPECT_FALSE(parseSecureJsonObject(view(text))) << text;
    EXPECT_TRUE(nlohmann::json::parse(text, nullptr, false).is_discarded() ||
                !nlohmann::json::parse(text, nullptr, false).is_object())
        << text;
  }
  std::string deep = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_FALSE(parseSecureJsonObject(view(deep)));  // nesting is bounded
}
