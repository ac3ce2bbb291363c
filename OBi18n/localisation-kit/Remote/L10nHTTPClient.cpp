#include "OBi18n/localisation-kit/Remote/L10nHTTPClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "OBi18n/localisation-kit/Errors/L10nError.h"

namespace ob::i18n {

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  L10nHTTPResponse response;
  std::size_t limit;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t.response.body.size() + n > t.limit) {
    t.response.bodyTooLarge = true;
    return 0;  // ends the transfer: nothing past the cap is kept
  }
  t.response.body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  return addL10nHeaderLine(t.response, std::string_view(data, n)) ? n : 0;
}

struct CurlHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

bool addL10nHeaderLine(L10nHTTPResponse& response, std::string_view line) {
  if (line.rfind("HTTP/", 0) == 0) {
    response.headers.clear();
    response.headerBytes = 0;
    return true;
  }
  if (line.size() > kMaxL10nHeaderBytes - response.headerBytes) return false;
  response.headerBytes += line.size();
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  std::string name(line.substr(0, colon));
  std::string value(line.substr(colon + 1));
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  const auto first = value.find_first_not_of(" \t");
  value = first == std::string::npos ? std::string() : value.substr(first);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  response.headers.emplace_back(std::move(name), std::move(value));
  return true;
}

std::optional<std::string> L10nHTTPResponse::header(const std::string& name) const {
  std::optional<std::string> found;
  for (const auto& [n, v] : headers)
    if (equalsIgnoringCase(n, name)) found = v;
  return found;
}

L10nHTTPResponse CurlL10nHTTPClient::get(const L10nHTTPRequest& request) {
  initialiseCurl();
  CurlHandle c;
  if (!c.h) throw L10nRemoteError::networkError("cannot create a transfer");
  Transfer t{{}, request.maxBodyBytes};
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c.h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c.h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectTimeout.count()));
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.idleTimeout.count()));
  curl_easy_setopt(c.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
  curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c.h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c.h, CURLOPT_HEADERDATA, &t);
  // No transparent decompression: the cap applies to what arrives, and a small compressed
  // body cannot unfold into a large one.
  for (const auto& [name, value] : request.headers)
    c.headers = curl_slist_append(c.headers, (name + ": " + value).c_str());
  c.headers = curl_slist_append(c.headers, "Expect:");
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);

  const CURLcode rc = curl_easy_perform(c.h);
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &t.response.status);
  if (t.response.bodyTooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    t.response.bodyTooLarge = true;
    t.response.body.clear();
    return t.response;
  }
  if (rc != CURLE_OK) throw L10nRemoteError::networkError(errorText[0] ? errorText : curl_easy_strerror(rc));
  return t.response;
}

std::shared_ptr<L10nHTTPClient> CurlL10nHTTPClient::shared() {
  static auto client = std::make_shared<CurlL10nHTTPClient>();
  return client;
}

std::optional<std::string> refuseTranslationURL(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return "cannot read the URL";
  std::optional<std::string> reason;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    reason = "not a URL";
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    char* query = nullptr;
    char* fragment = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    curl_url_get(u, CURLUPART_QUERY, &query, 0);
    curl_url_get(u, CURLUPART_FRAGMENT, &fragment, 0);
    const std::string s = scheme ? scheme : "";
    const std::string h = host ? host : "";
    if (query || fragment) {
      reason = "a base URL takes no query or fragment";
    } else if (s == "https") {
      if (h.empty()) reason = "no host";
    } else if (s == "http") {
      in_addr v4{};
      const bool loopback = h == "localhost" || h == "[::1]" || h == "::1" ||
                            (::inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
      if (!loopback) reason = "plain http is accepted only from this machine";
    } else {
      reason = "only https is accepted";
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(query);
    curl_free(fragment);
  }
  curl_url_cleanup(u);
  return reason;
}

std::string appendPathSegments(const std::string& baseURL, const std::vector<std::string>& segments) {
  std::string out = baseURL;
  while (!out.empty() && out.back() == '/') out.pop_back();
  static const char* hex = "0123456789ABCDEF";
  for (const auto& segment : segments) {
    out += '/';
    for (unsigned char ch : segment) {
      if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
        out += static_cast<char>(ch);
      } else {
        out += '%';
        out += hex[ch >> 4];
        out += hex[ch & 15];
      }
    }
  }
  return out;
}

}  // namespace ob::i18n
