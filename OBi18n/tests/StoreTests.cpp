#include <gtest/gtest.h>

#include "OBi18n/localisation-kit/Store/DictionaryStore.h"

using namespace ob::i18n;

namespace {
std::vector<std::string> codes(const std::vector<LanguageTag>& tags) {
  std::vector<std::string> out;
  for (const auto& t : tags) out.push_back(t.code());
  return out;
}
}  // namespace

TEST(DictionaryStore, MergesAndLists) {
  DictionaryStore store;
  const auto en = LanguageTag::english();
  store.load({{"a", "A1"}, {"b", "B1"}}, en);
  store.load({{"b", "B2"}, {"c", "C2"}}, en);
  EXPECT_EQ(store.allKeys(en), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(store.string("a", en), std::optional<std::string>("A1"));
  EXPECT_EQ(store.string("b", en), std::optional<std::string>("B2"));
  EXPECT_TRUE(store.containsKey("c", en));
  // No fallback between languages.
  EXPECT_FALSE(store.string("a", LanguageTag::french()));

  // An empty table creates the language.
  store.load(TranslationTable{}, LanguageTag::parse("vi"));
  EXPECT_EQ(store.keyCount(LanguageTag::parse("vi")), 0u);
  EXPECT_TRUE(store.allKeys(LanguageTag::parse("vi")).empty());

  // The text form normalises: EN-us is stored under en-US.
  store.load({{"x", "X"}}, std::string("EN-us"));
  EXPECT_EQ(store.string("x", LanguageTag::parse("en-US")), std::optional<std::string>("X"));
  EXPECT_FALSE(store.string("x", en));
  EXPECT_EQ(codes(store.availableLanguages()), (std::vector<std::string>{"en", "en-US", "vi"}));

  store.clear(LanguageTag::german());  // never loaded: nothing happens
  EXPECT_EQ(store.availableLanguages().size(), 3u);
  store.clear(LanguageTag::parse("vi"));
  EXPECT_EQ(codes(store.availableLanguages()), (std::vector<std::string>{"en", "en-US"}));
  store.clear();
  EXPECT_TRUE(store.availableLanguages().empty());
}

TEST(DictionaryStore, LoadAllPublishesOnceAndSnapshotsStayStable) {
  DictionaryStore store;
  store.load({{"k", "old"}}, LanguageTag::english());
  const auto before = store.snapshot();
  const auto version = store.version();
  const TranslationTable en = {{"k", "new"}}, vi = {{"k", "mới"}};
  store.loadAll({{LanguageTag::english(), &en}, {LanguageTag::parse("vi"), &vi}});
  EXPECT_EQ(store.version(), version + 1);
  EXPECT_EQ(before->at("en")->at("k"), "old");  // a reader's snapshot never changes under it
  EXPECT_EQ(store.string("k", LanguageTag::parse("vi")), std::optional<std::string>("mới"));
}
