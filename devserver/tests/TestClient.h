#pragma once
// A small libcurl client for the devserver tests, and a signed-in session built on it.
#include "devserver/Support/Crypto.h"
#include "devserver/testing/DevServerProcess.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace ob::devserver::test {

using json = nlohmann::json;

struct HttpResult {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  CURLcode curl = CURLE_OK;
  json js() const { return json::parse(body, nullptr, false); }
};

inline HttpResult http(const std::string& method, const std::string& url, const std::string& body = {},
                       const std::vector<std::string>& headers = {}) {
  HttpResult result;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // send "..", so the server sees it
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || !body.empty()) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
    std::string line(p, s * n);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
    }
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
  result.curl = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return result;
}

inline std::string queryValue(const std::string& url, const std::string& name) {
  auto q = url.find('?');
  if (q == std::string::npos) return {};
  std::string rest = url.substr(q + 1);
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t amp = rest.find('&', pos);
    if (amp == std::string::npos) amp = rest.size();
    std::string pair = rest.substr(pos, amp - pos);
    if (pair.rfind(name + "=", 0) == 0) {
      char* decoded = curl_easy_unescape(nullptr, pair.c_str() + name.size() + 1, 0, nullptr);
      std::string out = decoded;
      curl_free(decoded);
      return out;
    }
    pos = amp + 1;
  }
  return {};
}

// RFC 7636 appendix B: verifier and its S256 challenge.
inline constexpr const char* kRfcVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
inline constexpr const char* kRfcChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

struct Tokens {
  std::string access;
  std::string refresh;
};

class Session {
 public:
  Session(const std::string& baseUrl, std::string email = "alice@example.test", std::string device = "device-1")
      : base_(baseUrl), device_(std::move(device)) {
    std::string code = authorize(email);
    auto r = http("POST", base_ + "/desktop/v1/auth/token",
                  json{{"client_id", "ombrix-desktop"}, {"code", code}, {"code_verifier", kRfcVerifier},
                       {"redirect_uri", "ombrix://auth"}}.dump(),
                  {"Content-Type: application/json"});
    EXPECT_EQ(r.status, 200) << r.body;
    auto j = r.js();
    tokens.access = j["data"][0]["access_token"];
    tokens.refresh = j["data"][0]["refresh_token"];
    const json me = call("GET", "/me").js();
    userId = me["data"][0]["user_id"];
    for (const auto& ws : me["data"][0]["workspaces"]) workspaces.push_back(ws["workspace_id"]);
    organization = me["data"][0]["workspaces"][0]["organization_id"];
    workspace = workspaces.at(0);
  }

  // Runs authorize (auto sign-in) and returns the code of the redirect.
  std::string authorize(const std::string& email, const std::string& challenge = kRfcChallenge) {
    auto r = http("GET", base_ + "/v1/oauth/authorize?client_id=ombrix-desktop&response_type=code"
                             "&redirect_uri=ombrix%3A%2F%2Fauth&scope=openid&state=s1&code_challenge=" +
                             challenge + "&code_challenge_method=S256&login_hint=" + email);
    EXPECT_EQ(r.status, 302) << r.body;
    return queryValue(r.headers["location"], "code");
  }

  std::vector<std::string> headers(bool withContext = true) const {
    std::vector<std::string> h{"Authorization: Bearer " + tokens.access, "Content-Type: application/json",
                               "X-Device-Info: {\"di\":\"" + device_ + "\",\"ii\":\"install-" + device_ + "\"}"};
    if (withContext && !workspace.empty()) {
      h.push_back("X-Workspace-ID: " + workspace);
      h.push_back("X-Organization-ID: " + organization);
    }
    return h;
  }

  HttpResult call(const std::string& method, const std::string& path, const json& body = nullptr) const {
    return http(method, base_ + "/desktop/v1" + path, body.is_null() ? std::string() : body.dump(), headers());
  }

  Tokens tokens;
  std::string userId, workspace, organization;
  std::vector<std::string> workspaces;

 private:
  std::string base_;
  std::string device_;
};

inline json signing(const std::string& vaultId = "v") {
  return json{{"vault_id", vaultId}, {"message", "m"}, {"signature", "s"}, {"vault_key_version", "1"}};
}

inline HttpResult advanceClock(const std::string& base, int64_t seconds) {
  return http("POST", base + "/_dev/clock", json{{"advance_seconds", seconds}}.dump(), {"Content-Type: application/json"});
}

// Registers a personal vault with placeholder keys under a freshly generated id; returns the id.
inline std::string createVault(Session& s) {
  const std::string vaultId = s.call("POST", "/my-vault/gen-id", json{{"device_id", "d"}}).js()["data"][0]["id"];
  json body{{"action_type", "CREATE"},
            {"vault_id", vaultId},
            {"vault",
             {{"name", "n-" + vaultId}, {"vault_public_key", "cGs="}, {"vault_key_version", "vk1"},
              {"algorithm_encap", "ML-KEM-768"}, {"slot", "c2xvdA=="}, {"salt", "c2FsdA=="},
              {"group_key_version", "g1"}, {"vault_signing_public_key", "c3Br"},
              {"group_signing_public_key", "Z3Nr"}, {"encap_algorithm", "ML-KEM-768"}}}};
  auto r = s.call("POST", "/my-vault", body);
  EXPECT_EQ(r.status, 200) << r.body;
  return vaultId;
}

}  // namespace ob::devserver::test
