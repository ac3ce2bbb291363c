#include "OBCore/Configuration/AppConfiguration.h"

#include <cctype>
#include <cstring>
#include <iostream>

#include "Platform/Bundle/BundleInfo.h"

namespace ob {

namespace {
// The built-in decoy marker key: one shared value, overridable by configuration.
constexpr const char* kDefaultDecoyMarkerKey = "ob-decoy-marker-7f3a9c1e5b2d4086a1c3e5f7";

std::string plain(const char* key) { return platform::BundleInfo::main()->string(key).value_or(""); }

std::string urlRule(const char* key) {
  auto v = platform::BundleInfo::main()->string(key);
  if (!v || v->empty() || v->find("$(") != std::string::npos) return "";
  return *v;
}
}  // namespace

bool canMakeURL(const std::string& text) {
  if (text.empty()) return false;
  static const char* allowed = "-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) || std::strchr(allowed, c)) continue;
    if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

std::string AppConfiguration::signupURL() {
  auto url = urlRule("SIGNUP_URL");
  if (!url.empty()) return url;
  return plain("SIGNUP_URL");
}
std::string AppConfiguration::ssoBaseURL() { return urlRule("SSO_BASE_URL"); }
std::string AppConfiguration::ssoClientId() { return plain("SSO_CLIENT_ID"); }
std::string AppConfiguration::ssoRedirectUri() { return plain("SSO_REDIRECT_URI"); }
std::string AppConfiguration::ssoResource() { return plain("SSO_RESOURCE"); }
std::string AppConfiguration::i18nBaseURL() { return urlRule("I18N_BASE_URL"); }
std::string AppConfiguration::bffBaseURL() { return urlRule("BFF_BASE_URL"); }
std::string AppConfiguration::bffBasePath() { return plain("BFF_BASE_PATH"); }
std::string AppConfiguration::bffServiceBaseURL() { return joinURLPath(bffBaseURL(), bffBasePath()); }
std::string AppConfiguration::bffClientPlatform() { return bffBasePath(); }
std::string AppConfiguration::urlScheme() { return plain("URL_SCHEME"); }
std::string AppConfiguration::appGroupIdentifier() { return plain("APP_GROUP_ID"); }
std::string AppConfiguration::xcpServiceName() { return plain("XCP_SERVICE_NAME"); }
std::string AppConfiguration::appVersion() { return plain("CFBundleShortVersionString"); }
std::string AppConfiguration::buildNumber() { return plain("CFBundleVersion"); }
std::string AppConfiguration::appName() {
  if (auto display = platform::BundleInfo::main()->string("CFBundleDisplayName")) return *display;
  return plain("CFBundleName");
}
std::string AppConfiguration::bundleIdentifier() { return platform::BundleInfo::main()->bundleIdentifier(); }

std::string AppConfiguration::decoyMarkerKey() {
  auto v = platform::BundleInfo::main()->string("DECOY_MARKER_KEY");
  return v && !v->empty() ? *v : std::string(kDefaultDecoyMarkerKey);
}

std::optional<std::string> AppConfiguration::signupURLObject() {
  auto s = signupURL();
  if (!canMakeURL(s)) return std::nullopt;
  return s;
}
bool AppConfiguration::isSignupURLValid() { return signupURLObject().has_value(); }
bool AppConfiguration::isUrlSchemeValid() {
  const auto s = urlScheme();
  return !s.empty() && s.find(' ') == std::string::npos;
}

std::vector<std::string> AppConfiguration::validateConfiguration() {
  std::vector<std::string> problems;
  const auto signup = signupURL(), sso = ssoBaseURL(), redirect = ssoRedirectUri(), bff = bffBaseURL();
  if (signup.empty()) problems.push_back("SIGNUP_URL");
  if (!canMakeURL(signup)) problems.push_back("SIGNUP_URL (invalid format)");
  if (sso.empty()) problems.push_back("SSO_BASE_URL");
  if (ssoClientId().empty()) problems.push_back("SSO_CLIENT_ID");
  if (redirect.empty()) problems.push_back("SSO_REDIRECT_URI");
  if (bff.empty()) problems.push_back("BFF_BASE_URL");
  if (bffBasePath().empty()) problems.push_back("BFF_BASE_PATH");
  if (ssoResource().empty()) problems.push_back("SSO_RESOURCE");
  if (urlScheme().empty()) problems.push_back("URL_SCHEME");
  if (appGroupIdentifier().empty()) problems.push_back("APP_GROUP_ID");
  if (!canMakeURL(sso)) problems.push_back("SSO_BASE_URL (invalid format)");
  if (!canMakeURL(redirect)) problems.push_back("SSO_REDIRECT_URI (invalid format)");
  if (!canMakeURL(bff)) problems.push_back("BFF_BASE_URL (invalid format)");
  return problems;
}

void AppConfiguration::printConfiguration() { printConfiguration(std::cout); }

void AppConfiguration::printConfiguration(std::ostream& out) {
  const char* bullet = "   \u2022 ";
  out << "\U0001F4CB App Configuration:\n";
  out << bullet << "App Name: " << appName() << "\n";
  out << bullet << "Version: " << appVersion() << " (" << buildNumber() << ")\n";
  out << bullet << "Bundle ID: " << bundleIdentifier() << "\n";
  out << bullet << "Signup URL: " << signupURL() << "\n";
  out << bullet << "SSO Base URL: " << ssoBaseURL() << "\n";
  out << bullet << "SSO Client ID: " << ssoClientId() << "\n";
  out << bullet << "SSO Redirect URI: " << ssoRedirectUri() << "\n";
  out << bullet << "BFF Base URL: " << bffBaseURL() << "\n";
  out << bullet << "BFF Base Path: " << bffBasePath() << "\n";
  out << bullet << "URL Scheme: " << urlScheme() << "\n";
  out << bullet << "App Group ID: " << appGroupIdentifier() << "\n";
  out << bullet << "XCP Service Name: " << xcpServiceName() << "\n";
  out << bullet << "Debug Mode: false\n";
  const auto problems = validateConfiguration();
  if (problems.empty()) {
    out << "\u2705 All configuration values are present\n";
  } else {
    out << "\u26A0\uFE0F  Missing configuration values: ";
    for (std::size_t i = 0; i < problems.size(); ++i) out << (i ? ", " : "") << problems[i];
    out << "\n";
  }
  out.flush();
}

std::string joinURLPath(std::string_view base, std::string_view path) {
  if (base.empty()) return std::string(path);
  if (path.empty()) return std::string(base);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out;
  out.reserve(base.size() + 1 + path.size());
  out.append(base).append("/").append(path);
  return out;
}

}  // namespace ob
