#include <gtest/gtest.h>

#include <sstream>

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Configuration/AppEnvironment.h"
#include "OBCore/tests/TestSupport.h"

using namespace ob;
using nlohmann::json;

namespace {
json completeBundle() {
  return {{"SIGNUP_URL", "https://signup.example.test/join"},
          {"SSO_BASE_URL", "https://sso.example.test"},
          {"SSO_CLIENT_ID", "desktop"},
          {"SSO_REDIRECT_URI", "ombrix://auth"},
          {"SSO_RESOURCE", "api"},
          {"BFF_BASE_URL", "https://api.example.test"},
          {"BFF_BASE_PATH", "/desktop"},
          {"URL_SCHEME", "ombrix"},
          {"APP_GROUP_ID", "group.test"},
          {"XCP_SERVICE_NAME", "com.ombrix.xpc"},
          {"CFBundleShortVersionString", "1.2.3"},
          {"CFBundleVersion", "45"},
          {"CFBundleName", "Ombrix"},
          {"CFBundleIdentifier", "com.ombrix.desktop"}};
}
}  // namespace

TEST(AppConfiguration, ReadingRules) {
  struct Case {
    const char* key;
    json value;
    std::string (*read)();
    std::string expected;
  } cases[] = {
      {"SSO_BASE_URL", "https://$(HOST)/", &AppConfiguration::ssoBaseURL, ""},
      {"SSO_BASE_URL", "", &AppConfiguration::ssoBaseURL, ""},
      {"SSO_BASE_URL", "https://sso", &AppConfiguration::ssoBaseURL, "https://sso"},
      {"I18N_BASE_URL", "$(I18N)", &AppConfiguration::i18nBaseURL, ""},
      {"BFF_BASE_URL", 42, &AppConfiguration::bffBaseURL, ""},
      {"SSO_CLIENT_ID", "$(CLIENT)", &AppConfiguration::ssoClientId, "$(CLIENT)"},
      {"SSO_CLIENT_ID", 42, &AppConfiguration::ssoClientId, ""},
      {"SIGNUP_URL", "$(SIGNUP)", &AppConfiguration::signupURL, "$(SIGNUP)"},
      {"SIGNUP_URL", "https://s", &AppConfiguration::signupURL, "https://s"},
      {"BFF_BASE_PATH", "/p", &AppConfiguration::bffClientPlatform, "/p"},
      {"CFBundleName", "Named", &AppConfiguration::appName, "Named"},
  };
  for (const auto& c : cases) {
    ScopedBundle bundle(json{{c.key, c.value}});
    EXPECT_EQ(c.read(), c.expected) << c.key << " = " << c.value.dump();
  }
  ScopedBundle both(json{{"CFBundleDisplayName", "Shown"}, {"CFBundleName", "Named"}});
  EXPECT_EQ(AppConfiguration::appName(), "Shown");
}

TEST(AppConfiguration, ServiceBaseHasOneSlashAtTheJoint) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  } cases[] = {
      {"https://api.test", "/desktop/v1", "https://api.test/desktop/v1"},
      {"https://api.test", "desktop/v1", "https://api.test/desktop/v1"},
      {"https://api.test/", "/desktop/v1", "https://api.test/desktop/v1"},
      {"https://api.test//", "//desktop/v1/", "https://api.test/desktop/v1/"},
      {"https://api.test/", "desktop/v1", "https://api.test/desktop/v1"},
      {"https://api.test", "", "https://api.test"},
      {"", "/desktop/v1", "/desktop/v1"},
      {"/", "desktop/v1", "/desktop/v1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinURLPath(c.base, c.path), c.expected) << c.base << " + " << c.path;
    ScopedBundle bundle(json{{"BFF_BASE_URL", c.base}, {"BFF_BASE_PATH", c.path}});
    if (*c.base && *c.path) {
      EXPECT_EQ(AppConfiguration::bffServiceBaseURL(), c.expected) << c.base << " + " << c.path;
    }
  }
}

TEST(AppConfiguration, ValidationAndPrinting) {
  {
    ScopedBundle bundle(completeBundle());
    EXPECT_TRUE(AppConfiguration::validateConfiguration().empty());
    std::ostringstream out;
    AppConfiguration::printConfiguration(out);
    const auto text = out.str();
    EXPECT_EQ(text.rfind("\U0001F4CB App Configuration:\n   \u2022 App Name: Ombrix\n   \u2022 Version: 1.2.3 (45)\n", 0), 0u);
    EXPECT_NE(text.find("   \u2022 Debug Mode: false\n\u2705 All configuration values are present\n"), std::string::npos);
    EXPECT_EQ(text,
              "\U0001F4CB App Configuration:\n"
              "   \u2022 App Name: Ombrix\n"
              "   \u2022 Version: 1.2.3 (45)\n"
              "   \u2022 Bundle ID: com.ombrix.desktop\n"
              "   \u2022 Signup URL: https://signup.example.test/join\n"
              "   \u2022 SSO Base URL: https://sso.example.test\n"
              "   \u2022 SSO Client ID: desktop\n"
              "   \u2022 SSO Redirect URI: ombrix://auth\n"
              "   \u2022 BFF Base URL: https://api.example.test\n"
              "   \u2022 BFF Base Path: /desktop\n"
              "   \u2022 URL Scheme: ombrix\n"
              "   \u2022 App Group ID: group.test\n"
              "   \u2022 XCP Service Name: com.ombrix.xpc\n"
              "   \u2022 Debug Mode: false\n"
              "\u2705 All configuration values are present\n");
    EXPECT_TRUE(AppConfiguration::isUrlSchemeValid());
  }
  {
    auto b = completeBundle();
    b.erase("URL_SCHEME");
    b.erase("APP_GROUP_ID");
    ScopedBundle bundle(b);
    EXPECT_EQ(AppConfiguration::validateConfiguration(), (std::vector<std::string>{"URL_SCHEME", "APP_GROUP_ID"}));
    std::ostringstream out;
    AppConfiguration::printConfiguration(out);
    EXPECT_NE(out.str().find("\u26A0\uFE0F  Missing configuration values: URL_SCHEME, APP_GROUP_ID\n"), std::string::npos);
  }
  {
    auto b = completeBundle();
    b["SSO_BASE_URL"] = "";
    b["URL_SCHEME"] = "om brix";
    b["SIGNUP_URL"] = "not a url";
    ScopedBundle bundle(b);
    EXPECT_EQ(AppConfiguration::validateConfiguration(),
              (std::vector<std::string>{"SIGNUP_URL (invalid format)", "SSO_BASE_URL", "SSO_BASE_URL (invalid format)"}));
    EXPECT_FALSE(AppConfiguration::isUrlSchemeValid());
    EXPECT_FALSE(AppConfiguration::isSignupURLValid());
  }
}

TEST(AppConfiguration, EmptyBundleListsEveryProblemInOrder) {
  ScopedBundle bundle(json::object());
  EXPECT_EQ(AppConfiguration::validateConfiguration(),
            (std::vector<std::string>{"SIGNUP_URL", "SIGNUP_URL (invalid format)", "SSO_BASE_URL", "SSO_CLIENT_ID",
                                      "SSO_REDIRECT_URI", "BFF_BASE_URL", "BFF_BASE_PATH", "SSO_RESOURCE", "URL_SCHEME",
                                      "APP_GROUP_ID", "SSO_BASE_URL (invalid format)",
                                      "SSO_REDIRECT_URI (invalid format)", "BFF_BASE_URL (invalid format)"}));
}

TEST(AppConfiguration, DecoyMarkerKeyIsASettingWithABuiltInDefault) {
  {
    ScopedBundle bundle(json::object());
    EXPECT_EQ(AppConfiguration::decoyMarkerKey().size(), 40u);
  }
  ScopedBundle bundle(json{{"DECOY_MARKER_KEY", "other-key"}});
  EXPECT_EQ(AppConfiguration::decoyMarkerKey(), "other-key");
}

TEST(AppEnvironment, RawValuesNamesAndBundleConfiguration) {
  EXPECT_EQ(AppEnvironment::fromRaw("Production")->value(), AppEnvironment::production);
  EXPECT_EQ(AppEnvironment::fromRaw("production"), std::nullopt);
  EXPECT_EQ(AppEnvironment(AppEnvironment::dev).shortName(), "Dev");
  EXPECT_EQ(AppEnvironment(AppEnvironment::dev).displayName(), "Development");
  struct Case {
    json bundle;
    AppEnvironment::Case env;
    bool debug;
  } cases[] = {
      {{{"APP_ENVIRONMENT", "Staging"}, {"APP_IS_DEBUG", true}}, AppEnvironment::staging, true},
      {{{"APP_ENVIRONMENT", "Development"}}, AppEnvironment::dev, false},
      {json::object(), AppEnvironment::production, false},
      {{{"APP_ENVIRONMENT", "staging"}, {"APP_IS_DEBUG", true}}, AppEnvironment::production, false},
  };
  for (const auto& c : cases) {
    ScopedBundle bundle(c.bundle);
    AppEnvironment::configureFromBundle();
    EXPECT_EQ(AppEnvironment::current().value(), c.env) << c.bundle.dump();
    EXPECT_EQ(AppEnvironment::isDebug(), c.debug) << c.bundle.dump();
  }
  AppEnvironment::configure(AppEnvironment::dev, false);
}
