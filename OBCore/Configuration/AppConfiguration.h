#pragma once
// Read-only view of the bundle configuration shipped with each program (see
// Platform/Bundle/BundleInfo.h): endpoints, sign-in client settings, URL scheme, application
// group, the extension's service name, and the bundle's name, version and identifier.
// Every value is read afresh from the main bundle; a missing value is the empty text.
//
// Reading rules: the URL keys ("SSO_BASE_URL", "BFF_BASE_URL", "I18N_BASE_URL") treat a
// value that still holds "$(" (an unexpanded build setting) as missing; "SIGNUP_URL" falls
// back to its stored text; every other key returns its stored text; a non-text value is
// missing. Thread-safe.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ob {

class AppConfiguration {
 public:
  static constexpr bool isDebug = false;
  static constexpr bool isRelease = true;

  static std::string signupURL();
  static std::string ssoBaseURL();
  static std::string ssoClientId();
  static std::string ssoRedirectUri();
  static std::string ssoResource();
  static std::string i18nBaseURL();
  static std::string bffBaseURL();
  static std::string bffBasePath();
  /// "BFF_BASE_URL" and "BFF_BASE_PATH" joined with exactly one "/" (see `joinURLPath`).
  static std::string bffServiceBaseURL();
  static std::string bffClientPlatform();
  static std::string urlScheme();
  static std::string appGroupIdentifier();
  static std::string xcpServiceName();
  static std::string appVersion();
  static std::string buildNumber();
  static std::string appName();
  static std::string bundleIdentifier();

  /// The key of the HMAC that marks decoy identifiers: "DECOY_MARKER_KEY" of the bundle
  /// configuration (or the environment), else the built-in default that every program shares.
  static std::string decoyMarkerKey();

  static std::optional<std::string> signupURLObject();
  static bool isSignupURLValid();
  static bool isUrlSchemeValid();
  static std::vector<std::string> validateConfiguration();
  static void printConfiguration();
  static void printConfiguration(std::ostream& out);
};

/// Whether a URL can be made of `text`: not empty, and only characters allowed in a URL
/// (percent signs followed by two hexadecimal digits).
bool canMakeURL(const std::string& text);

/// `base` and `path` with exactly one "/" between them, whatever slashes either carries at
/// the joint; with one part empty the other comes back unchanged. Slashes elsewhere are kept.
std::string joinURLPath(std::string_view base, std::string_view path);

}  // namespace ob
