#include "OBNetwork/Client/HTTPSession.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Device/OBDevice.h"
#include "OBNetwork/Client/CurlEngine.h"

namespace ob::network {

namespace fs = std::filesystem;

// ---- Default headers ----

std::string defaultAcceptEncoding() {
  auto* info = curl_version_info(CURLVERSION_NOW);
  std::vector<std::string> codings;
  if (info->features & CURL_VERSION_BROTLI) codings.push_back("br");
  if (info->features & CURL_VERSION_LIBZ) {
    codings.push_back("gzip");
    codings.push_back("deflate");
  }
  std::string out;
  double q = 1.0;
  for (const auto& c : codings) {
    if (!out.empty()) out += ", ";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", q);
    out += c + ";q=" + buf;
    q -= 0.1;
  }
  return out.empty() ? "identity" : out;
}

namespace {

// "de_DE.UTF-8@euro" -> "de-DE"; nothing for C/POSIX.
std::optional<std::string> languageTag(std::string locale) {
  auto cut = locale.find_first_of(".@");
  if (cut != std::string::npos) locale.resize(cut);
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::replace(locale.begin(), locale.end(), '_', '-');
  for (char c : locale)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
  return locale;
}

}  // namespace

std::string acceptLanguage(const std::function<std::optional<std::string>(const std::string&)>& getenv) {
  std::vector<std::string> languages;
  auto push = [&](const std::string& raw) {
    auto tag = languageTag(raw);
    if (tag && std::find(languages.begin(), languages.end(), *tag) == languages.end()) languages.push_back(*tag);
  };
  if (auto list = getenv("LANGUAGE")) {
    std::size_t start = 0;
    while (start <= list->size()) {
      auto colon = list->find(':', start);
      push(list->substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto v = getenv(name)) push(*v);
  if (languages.empty()) languages.push_back("en");
  if (languages.size() > 6) languages.resize(6);
  std::string out;
  for (std::size_t i = 0; i < languages.size(); ++i) {
    if (i) out += ", ";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.0 - 0.1 * static_cast<double>(i));
    out += languages[i] + ";q=" + buf;
  }
  return out;
}

std::string defaultUserAgent() {
  std::string executable = "Ombrix";
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !self.filename().empty()) executable = self.filename().string();
  std::string version = AppConfiguration::appVersion();
  std::string bundle = AppConfiguration::bundleIdentifier();
  std::string build = AppConfiguration::buildNumber();
  std::string os = "Linux " + OBDevice::shared().osVersion();
  auto* info = curl_version_info(CURLVERSION_NOW);
  return executable + "/" + (version.empty() ? "Unknown" : version) + " (" + (bundle.empty() ? "Unknown" : bundle) +
         "; build:" + (build.empty() ? "Unknown" : build) + "; " + os + ") libcurl/" + info->version;
}

HTTPHeaders defaultHTTPHeaders() {
  static const HTTPHeaders headers = [] {
    auto env = [](const std::string& name) -> std::optional<std::string> {
      const char* v = std::getenv(name.c_str());
      if (!v || !*v) return std::nullopt;
      return std::string(v);
    };
    return HTTPHeaders{{"Accept-Encoding", defaultAcceptEncoding()},
                       {"Accept-Language", acceptLanguage(env)},
                       {"User-Agent", defaultUserAgent()}};
  }();
  return headers;
}

SessionConfiguration SessionConfiguration::httpClientDefault() {
  SessionConfiguration c;
  c.headers = defaultHTTPHeaders();
  return c;
}

// ---- URL check ----

bool isSendableURL(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
      std::string s = scheme, h = host;
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
      std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
      if (s == "https") ok = true;
      else if (s == "http") ok = h == "localhost" || h == "[::1]" || h.rfind("127.", 0) == 0;
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  // libcurl accepts spaces and other characters no URL may hold; refuse them here.
  if (ok && url.find_first_of(" \t\r\n\"<>\\^`{|}") != std::string::npos) ok = false;
  return ok;
}

// ---- Validation ----

namespace {

struct MediaType {
  std::string type, subtype;
};

std::optional<MediaType> parseMediaType(std::string text) {
  auto semi = text.find(';');
  if (semi != std::string::npos) text.resize(semi);
  auto first = text.find_first_not_of(" \t");
  auto last = text.find_last_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, last - first + 1);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  auto slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
  return MediaType{text.substr(0, slash), text.substr(slash + 1)};
}

bool matches(const MediaType& accepted, const MediaType& actual) {
  if (accepted.type == "*" && accepted.subtype == "*") return true;
  if (accepted.type != actual.type) return false;
  return accepted.subtype == "*" || accepted.subtype == actual.subtype;
}

}  // namespace

std::optional<HTTPClientError> validateResponse(const HTTPRequest& request, const HTTPResponse& response,
                                                const std::optional<Bytes>& data) {
  if (response.statusCode < 200 || response.statusCode > 299) return HTTPClientError::unacceptableStatus(response.statusCode);
  auto accept = request.headers.value("Accept");
  if (!accept || !data || data->empty()) return std::nullopt;
  std::vector<MediaType> acceptable;
  std::size_t start = 0;
  while (start <= accept->size()) {
    auto comma = accept->find(',', start);
    if (auto m = parseMediaType(accept->substr(start, comma == std::string::npos ? std::string::npos : comma - start)))
      acceptable.push_back(*m);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (acceptable.empty()) return std::nullopt;
  if (std::any_of(acceptable.begin(), acceptable.end(), [](const MediaType& m) { return m.type == "*" && m.subtype == "*"; }))
    return std::nullopt;
  auto contentType = response.headers.value("Content-Type");
  auto actual = contentType ? parseMediaType(*contentType) : std::nullopt;
  if (!actual)
    return HTTPClientError(HTTPClientError::Kind::missingContentType,
                           "Response Content-Type was missing and acceptable content types (" + *accept + ") do not match \"*/*\".");
  for (const auto& a : acceptable)
    if (matches(a, *actual)) return std::nullopt;
  return HTTPClientError(HTTPClientError::Kind::unacceptableContentType,
                         "Response Content-Type \"" + *contentType + "\" does not match any acceptable type: " + *accept + ".");
}

// ---- Session ----

struct HTTPSession::Flight {
  HTTPRequest original;
  Validation validation = Validation::none;
  std::function<void(TaskOutcome)> done;
  std::optional<DownloadOptions> download;
  int retryCount = 0;
};

HTTPSession::HTTPSession(SessionConfiguration configuration, std::shared_ptr<RequestInterceptor> interceptor, Clock& clock)
    : configuration_(std::move(configuration)), interceptor_(std::move(interceptor)), clock_(clock) {}

void HTTPSession::perform(const std::function<HTTPRequest()>& build, Validation validation,
                          std::function<void(TaskOutcome)> done, std::optional<DownloadOptions> download) {
  auto flight = std::make_shared<Flight>();
  flight->validation = validation;
  flight->done = std::move(done);
  flight->download = std::move(download);
  try {
    flight->original = build();
  } catch (const HTTPClientError& e) {
    TaskOutcome o;
    o.error = e;
    finish(flight, std::move(o));
    return;
  }
  if (!isSendableURL(flight->original.url)) {
    TaskOutcome o;
    o.request = flight->original;
    o.error = HTTPClientError(HTTPClientError::Kind::invalidURL, "URL is not valid: " + flight->original.url);
    finish(flight, std::move(o));
    return;
  }
  // The session's default fields go with every request that does not set them itself.
  for (const auto& [name, value] : configuration_.headers.fields())
    if (!flight->original.headers.contains(name)) flight->original.headers.add(name, value);
  attempt(flight);
}

void HTTPSession::attempt(std::shared_ptr<Flight> flight) {
  if (!interceptor_) {
    send(flight, flight->original);
    return;
  }
  auto self = shared_from_this();
  interceptor_->adapt(flight->original, [self, flight](AdaptResult result) {
    if (auto* e = std::get_if<std::exception_ptr>(&result)) {
      TaskOutcome o;
      o.request = flight->original;
      o.error = HTTPClientError::adaptationFailed(*e);
      self->finish(flight, std::move(o));
      return;
    }
    self->send(flight, std::move(std::get<HTTPRequest>(result)));
  });
}

namespace {

std::optional<fs::path> makeTemporaryFile() {
  std::error_code ec;
  auto dir = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  std::string pattern = (dir / "ombrix-download-XXXXXX").string();
  int fd = mkstemp(pattern.data());
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return fs::path(pattern);
}

}  // namespace

void HTTPSession::send(std::shared_ptr<Flight> flight, HTTPRequest request) {
  CurlJob job;
  job.request = request;
  job.idleTimeoutSeconds = configuration_.timeoutIntervalForRequest;
  job.totalTimeoutSeconds = configuration_.timeoutIntervalForResource;
  if (flight->download) {
    auto temp = makeTemporaryFile();
    if (!temp) {
      TaskOutcome o;
      o.request = std::move(request);
      o.error = HTTPClientError(HTTPClientError::Kind::fileMoveFailed, "Could not create a temporary download file");
      finish(flight, std::move(o));
      return;
    }
    job.toFile = *temp;
    job.keepBytes = kDownloadErrorBodyLimit;
    job.progress = flight->download->progress;
  }
  auto self = shared_from_this();
  auto file = job.toFile;
  CurlEngine::shared().submit(std::move(job), [self, flight, request, file](CurlResult r) mutable {
    TaskOutcome o;
    o.request = std::move(request);
    o.response = std::move(r.response);
    if (r.bodyBytes > 0 || o.response) o.data = std::move(r.data);
    if (r.curlCode != CURLE_OK) {
      o.error = HTTPClientError::transport(r.curlCode, r.errorText);
      if (file) fs::remove(*file);
    } else if (file) {
      o.fileURL = *file;
    } else if (flight->validation == Validation::statusAndContentType && o.response) {
      o.error = validateResponse(*o.request, *o.response, o.data);
    }
    self->finishAttempt(flight, std::move(o));
  });
}

void HTTPSession::finishAttempt(std::shared_ptr<Flight> flight, TaskOutcome outcome) {
  if (!outcome.error || !interceptor_) {
    finish(flight, std::move(outcome));
    return;
  }
  RequestAttempt attempt{flight->retryCount, outcome.request, outcome.response};
  auto self = shared_from_this();
  auto shared = std::make_shared<TaskOutcome>(std::move(outcome));
  interceptor_->retry(attempt, *shared->error, [self, flight, shared](RetryDecision d) {
    if (!d.isRetry()) {
      self->finish(flight, std::move(*shared));
      return;
    }
    flight->retryCount += 1;
    if (d.kind == RetryDecision::Kind::retryWithDelay && d.delaySeconds > 0)
      self->clock_.scheduleAfter(secondsToDuration(d.delaySeconds), [self, flight] { self->attempt(flight); });
    else
      self->attempt(flight);
  });
}

void HTTPSession::finish(std::shared_ptr<Flight> flight, TaskOutcome outcome) {
  if (flight->download && outcome.fileURL && outcome.response) {
    long status = outcome.response->statusCode;
    if (status < 200 || status > 299) {
      // An error page is not the file the caller asked for: leave nothing behind.
      std::error_code ec;
      fs::remove(*outcome.fileURL, ec);
      outcome.fileURL.reset();
      outcome.error = HTTPClientError::unacceptableStatus(status);
    } else if (flight->download->destination) {
      auto dest = flight->download->destination(*outcome.fileURL, *outcome.response);
      std::error_code ec;
      if (dest.createIntermediateDirectories && dest.url.has_parent_path()) fs::create_directories(dest.url.parent_path(), ec);
      if (!ec && dest.removePreviousFile) fs::remove(dest.url, ec);
      if (!ec) {
        if (fs::exists(dest.url)) ec = std::make_error_code(std::errc::file_exists);
        else fs::rename(*outcome.fileURL, dest.url, ec);
        if (ec) {  // another file system: copy, then remove the temporary file
          std::error_code copyError;
          if (!fs::exists(dest.url) && fs::copy_file(*outcome.fileURL, dest.url, copyError)) ec.clear();
        }
      }
      std::error_code ignored;
      if (ec) {
        fs::remove(*outcome.fileURL, ignored);
        outcome.fileURL.reset();
        outcome.error = HTTPClientError(HTTPClientError::Kind::fileMoveFailed,
                                        "Could not move the downloaded file: " + ec.message());
      } else {
        if (fs::exists(*outcome.fileURL, ignored)) fs::remove(*outcome.fileURL, ignored);
        outcome.fileURL = dest.url;
      }
    }
  }
  auto done = std::move(flight->done);
  done(std::move(outcome));
}

}  // namespace ob::network
