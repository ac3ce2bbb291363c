// Error vocabulary, the mapping of session failures, response statuses, the request context
// and the network analytics, as tables.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "OBNetwork/Errors/OBErrorMapper.h"
#include "OBNetwork/Interceptors/OBRetryInterceptor.h"
#include "OBNetwork/Response/GenericAPIResponse.h"
#include "OBNetwork/tests/NetworkTestSupport.h"

namespace ob::network::test {
namespace {

using K = OBNetworkError::Kind;
using json = nlohmann::json;

TEST(ErrorMapper, StatusesAndTransportFailuresMapOnce) {
  struct Row {
    HTTPClientError failure;
    OBNetworkError expected;
  };
  const std::vector<Row> rows = {
      {HTTPClientError::unacceptableStatus(401), OBNetworkError(K::unauthorized)},
      {HTTPClientError::unacceptableStatus(403), OBNetworkError(K::forbidden)},
      {HTTPClientError::unacceptableStatus(404), OBNetworkError(K::notFound)},
      {HTTPClientError::unacceptableStatus(409), OBNetworkError::clientError(409)},
      {HTTPClientError::unacceptableStatus(418), OBNetworkError::clientError(418)},
      {HTTPClientError::unacceptableStatus(429), OBNetworkError::clientError(429)},
      {HTTPClientError::unacceptableStatus(302), OBNetworkError::unknown("Unacceptable status code: 302")},
      {HTTPClientError::unacceptableStatus(503), OBNetworkError::serverError(503)},
      {HTTPClientError::transport(CURLE_OPERATION_TIMEDOUT, "t"), OBNetworkError(K::timeout)},
      {HTTPClientError::transport(CURLE_COULDNT_CONNECT, "refused"), OBNetworkError(K::noInternetConnection)},
      {HTTPClientError::transport(CURLE_COULDNT_RESOLVE_HOST, "dns"), OBNetworkError(K::noInternetConnection)},
      {HTTPClientError::transport(CURLE_GOT_NOTHING, "empty"), OBNetworkError(K::noInternetConnection)},
      {HTTPClientError::transport(CURLE_SSL_CACERT_BADFILE, "tls"), OBNetworkError::unknown("tls")},
      {HTTPClientError(HTTPClientError::Kind::invalidURL, "bad"), OBNetworkError(K::invalidURL)},
      {HTTPClientError(HTTPClientError::Kind::inputDataNilOrZeroLength, "none"), OBNetworkError(K::noData)},
      {HTTPClientError(HTTPClientError::Kind::decodingFailed, "shape"), OBNetworkError::decodingError("shape")},
      {HTTPClientError(HTTPClientError::Kind::explicitlyCancelled, "cancelled"), OBNetworkError::unknown("cancelled")},
      {HTTPClientError::adaptationFailed(std::make_exception_ptr(
           OBAuthenticationError(OBAuthenticationError::Code::accessTokenUnavailable))),
       OBNetworkError(K::authenticationTokenUnavailable)},
      {HTTPClientError::adaptationFailed(std::make_exception_ptr(
           OBAuthenticationError::tokenRetrievalFailed(std::make_exception_ptr(std::runtime_error("locked"))))),
       OBNetworkError(K::authenticationTokenUnavailable)},
      {HTTPClientError::adaptationFailed(std::make_exception_ptr(OBAuthenticationError(OBAuthenticationError::Code::refreshFailed))),
       OBNetworkError(K::unauthorized)},
      {HTTPClientError::adaptationFailed(std::make_exception_ptr(std::runtime_error("other"))), OBNetworkError::unknown("other")},
  };
  for (const auto& row : rows) EXPECT_EQ(OBErrorMapper::classify(row.failure), row.expected) << row.failure.what();

  // The retry interceptor treats exactly the same transport set as transient.
  EXPECT_EQ(classifyTransportFailure(CURLE_RECV_ERROR), TransportFailureClass::noConnection);
  EXPECT_EQ(classifyTransportFailure(CURLE_SEND_ERROR), TransportFailureClass::noConnection);
  EXPECT_EQ(classifyTransportFailure(CURLE_SSL_CONNECT_ERROR), TransportFailureClass::other);
}

TEST(ErrorMapper, DetailKeepsStatusBodyAndHeadersOnlyWhenAResponseArrived) {
  HTTPResponse response{404, HTTPHeaders{{"Content-Type", "application/json"}}, "https://x/y"};
  Bytes body{'{', '}'};
  auto d = OBErrorMapper::mapError(HTTPClientError::unacceptableStatus(404), response, body, "https://x/y", "GET");
  EXPECT_EQ(d.statusCode, 404);
  EXPECT_EQ(d.responseData, body);
  EXPECT_EQ((*d.headers)["Content-Type"], "application/json");
  EXPECT_EQ(d.uiSummary(), "🔍 Not Found (404)");
  EXPECT_NE(d.debugDescription().find("  HTTP Status: 404\n"), std::string::npos);

  auto none = OBErrorMapper::mapError(HTTPClientError::transport(CURLE_COULDNT_CONNECT, "x"), std::nullopt, std::nullopt,
                                      "https://x/y", "GET");
  EXPECT_FALSE(none.statusCode);
  EXPECT_FALSE(none.headers);
  EXPECT_EQ(none.uiSummary(), "📶 No Internet");
  EXPECT_EQ(none.debugDescription().find("HTTP Status"), std::string::npos);
  EXPECT_EQ(none.debugDescription().rfind("OBErrorDetail:\n  Error: No internet connection available\n", 0), 0u);
}

TEST(NetworkError, TextsCodesAndRetryability) {
  struct Row {
    OBNetworkError e;
    const char* description;
    const char* title;
    const char* message;
    std::int64_t code;
    bool retryable;
  };
  const std::vector<Row> rows = {
      {OBNetworkError::serverError(503), "Server error with code: 503", "Server Error",
       "Our servers are experiencing issues. Please try again later.", 503, true},
      {OBNetworkError::clientError(400), "Client error with code: 400", "Request Error",
       "Invalid request. Please check your input and try again.", 400, false},
      {OBNetworkError::clientError(408), "Client error with code: 408", "Request Error", "Request timeout. Please try again.", 408, true},
      {OBNetworkError::clientError(409), "Client error with code: 409", "Request Error",
       "There was a conflict with your request. Please try again.", 409, false},
      {OBNetworkError::clientError(422), "Client error with code: 422", "Request Error",
       "The data you provided is invalid. Please check and try again.", 422, false},
      {OBNetworkError::clientError(429), "Client error with code: 429", "Request Error",
       "Too many requests. Please wait a moment and try again.", 429, true},
      {OBNetworkError::clientError(404), "Client error with code: 404", "Request Error",
       "There was an issue with your request. Please try again.", 404, false},
      {OBNetworkError::decodingError("x"), "Failed to decode response: x", "Data Error",
       "There was an issue processing the response. Please try again.", -1, false},
      {OBNetworkError::encodingError("y"), "Failed to encode request: y", "Request Error",
       "There was an issue preparing your request. Please try again.", -2, false},
      {OBNetworkError::unknown("z"), "Unknown error: z", "Unknown Error", "An unexpected error occurred. Please try again.", -999, true},
      {OBNetworkError(K::noInternetConnection), "No internet connection available", "No Internet",
       "Please check your internet connection and try again.", -1009, true},
      {OBNetworkError(K::timeout), "Request timed out", "Timeout", "The request is taking too long. Please try again.", -1001, true},
      {OBNetworkError(K::unauthorized), "Unauthorized access", "Authentication Required", "Please log in again to continue.", 401, false},
      {OBNetworkError(K::authenticationTokenUnavailable), "Authentication token is temporarily unavailable",
       "Authentication Temporarily Unavailable", "Authentication is temporarily unavailable. Please try again later.", -1010, true},
      {OBNetworkError(K::forbidden), "Access forbidden", "Access Denied", "You don't have permission to access this resource.", 403, false},
      {OBNetworkError(K::notFound), "Resource not found", "Not Found", "The requested resource was not found.", 404, false},
      {OBNetworkError(K::invalidURL), "Invalid URL", "Invalid URL", "Invalid request URL. Please contact support.", -3, false},
      {OBNetworkError(K::noData), "No data received", "No Data", "No data was received. Please try again.", -4, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.description);
    EXPECT_EQ(r.e.errorDescription(), r.description);
    EXPECT_STREQ(r.e.what(), r.description);
    EXPECT_EQ(r.e.errorTitle(), r.title);
    EXPECT_EQ(r.e.userFriendlyMessage(), r.message);
    EXPECT_EQ(r.e.errorCode(), r.code);
    EXPECT_EQ(r.e.isRetryable(), r.retryable);
  }
}

TEST(ResponseStatus, CategoriesAndMessages) {
  const std::vector<std::tuple<std::int64_t, HTTPStatusCategory, const char*>> rows = {
      {0, HTTPStatusCategory::unknown, "Unknown Status"},        {-5, HTTPStatusCategory::unknown, "Unknown Status"},
      {101, HTTPStatusCategory::informational, "Unknown Status"}, {200, HTTPStatusCategory::success, "OK"},
      {201, HTTPStatusCategory::success, "Created"},             {202, HTTPStatusCategory::success, "Accepted"},
      {204, HTTPStatusCategory::success, "No Content"},          {301, HTTPStatusCategory::redirection, "Moved Permanently"},
      {302, HTTPStatusCategory::redirection, "Found"},           {304, HTTPStatusCategory::redirection, "Not Modified"},
      {400, HTTPStatusCategory::clientError, "Bad Request"},     {401, HTTPStatusCategory::clientError, "Unauthorized"},
      {403, HTTPStatusCategory::clientError, "Forbidden"},       {404, HTTPStatusCategory::clientError, "Not Found"},
      {405, HTTPStatusCategory::clientError, "Method Not Allowed"}, {409, HTTPStatusCategory::clientError, "Conflict"},
      {418, HTTPStatusCategory::clientError, "Unknown Status"},  {422, HTTPStatusCategory::clientError, "Unprocessable Entity"},
      {429, HTTPStatusCategory::clientError, "Too Many Requests"}, {500, HTTPStatusCategory::serverError, "Internal Server Error"},
      {501, HTTPStatusCategory::serverError, "Not Implemented"}, {502, HTTPStatusCategory::serverError, "Bad Gateway"},
      {503, HTTPStatusCategory::serverError, "Service Unavailable"}, {504, HTTPStatusCategory::serverError, "Gateway Timeout"},
      {600, HTTPStatusCategory::unknown, "Unknown Status"},
  };
  for (const auto& [code, category, message] : rows) {
    OBResponseStatus s(code);
    EXPECT_EQ(s.category, category) << code;
    EXPECT_EQ(s.message, message) << code;
    EXPECT_EQ(s.isSuccess, code >= 200 && code <= 299) << code;
  }
  EXPECT_EQ(description(HTTPStatusCategory::clientError), "Client Error");
}

TEST(Envelope, DecodingAndUnwrapRules) {
  auto ok = json::parse(R"({"status":"ok","data":5,"total":null})").get<GenericAPIResponse<int>>();
  EXPECT_TRUE(ok.isSuccess());
  EXPECT_EQ(unwrap(ok), 5);
  EXPECT_FALSE(ok.total);
  auto refused = json::parse(R"({"status":"FAILED","data":5,"error_code":"E"})").get<GenericAPIResponse<int>>();
  EXPECT_FALSE(unwrap(refused));
  EXPECT_EQ(refused.errorCode, "E");
  EXPECT_THROW((json::parse(R"({"data":5})").get<GenericAPIResponse<int>>()), std::exception);
  json written = GenericAPIResponse<int>{"OK", std::nullopt, 3, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(written, (json{{"status", "OK"}, {"data", 3}}));

  // Counts are whole numbers the field can hold; nothing is cast out of range.
  const auto total = [](const char* text) {
    return json::parse(std::string(R"({"status":"OK","total":)") + text + "}").get<GenericAPIResponse<int>>().total;
  };
  EXPECT_EQ(total("-3"), -3);
  EXPECT_EQ(total("7.0"), 7);
  EXPECT_EQ(total("9223372036854775807"), INT64_MAX);
  for (const char* bad : {"7.5", "2.44e53", "-9.3e18", "9223372036854775808", "18446744073709551615", "\"7\"", "true"})
    EXPECT_THROW(total(bad), json::type_error) << bad;
}

TEST(RetryInterceptor, DelaysAreWrittenWithAFraction) {
  EXPECT_EQ(formatSeconds(1), "1.0");
  EXPECT_EQ(formatSeconds(4), "4.0");
  EXPECT_EQ(formatSeconds(0.1), "0.1");
  EXPECT_EQ(formatSeconds(2.5), "2.5");
}

TEST(ParameterEncoding, URLFormOfNestedValues) {
  EXPECT_EQ(urlEncodedQuery(json{{"b", true}, {"a", {1, 2}}, {"c", {{"d", "x&y"}}}}), "a%5B%5D=1&a%5B%5D=2&b=1&c%5Bd%5D=x%26y");
  HTTPRequest get{"https://h/p?x=1", "GET", {}, std::nullopt};
  encodeParameters(get, json{{"y", 2}}, ParameterEncoding::url);
  EXPECT_EQ(get.url, "https://h/p?x=1&y=2");
  HTTPRequest post{"https://h/p", "POST", {{"Content-Type", "text/custom"}}, std::nullopt};
  encodeParameters(post, json{{"y", 2}}, ParameterEncoding::json);
  EXPECT_EQ(post.headers.value("Content-Type"), "text/custom");
}

// ---- Context ----

TEST(NetworkContext, HeadersFollowTheContextAndOptions) {
  NetworkWorld world;
  auto h = world.context.getContextHeaders("https://api/x", std::nullopt);
  EXPECT_EQ(h["X-Workspace-ID"], "");
  EXPECT_EQ(h["X-Organization-ID"], "");
  world.context.setContext(std::string("w"), std::string("o"));
  EXPECT_EQ(world.defaults->stringForKey("OBNetworkContext.workspaceId"), "w");
  h = world.context.getContextHeaders("https://api/x", RequestOptions("other"));
  EXPECT_EQ(h["X-Workspace-ID"], "other");
  EXPECT_EQ(h["X-Organization-ID"], "o");
  h = world.context.getContextHeaders("https://api/x", RequestOptions(""));
  EXPECT_EQ(h["X-Workspace-ID"], "");
  world.context.clearContext();
  EXPECT_FALSE(world.defaults->contains("OBNetworkContext.workspaceId"));
  EXPECT_FALSE(world.defaults->contains("OBNetworkContext.organizationId"));
  EXPECT_EQ(world.context.getContextHeaders()["X-Workspace-ID"], "");

  // A new process starts empty even though the defaults still hold the last values.
  world.context.setContext(std::string("w2"), std::nullopt);
  OBNetworkContext restarted(world.defaults, world.deviceInfo, std::string("api/v1"));
  EXPECT_FALSE(restarted.workspaceId());
}

TEST(NetworkContext, OnlyTheProfileEndpointItselfLosesTheWorkspaceHeaders) {
  NetworkWorld world;
  world.context.setContext(std::string("w"), std::string("o"));
  for (const char* url : {"https://h/api/v1/me", "https://h/api/v1/me/settings", "https://h/api/v1/me?x=1"}) {
    auto h = world.context.getContextHeaders(std::string(url), std::nullopt);
    EXPECT_FALSE(h.count("X-Workspace-ID")) << url;
    EXPECT_TRUE(h.count("X-Device-Info")) << url;
  }
  for (const char* url : {"https://h/api/v1/members", "https://h/api/v1/vaults?owner=/api/v1/me", "https://h/x/api/v1/me"}) {
    auto h = world.context.getContextHeaders(std::string(url), std::nullopt);
    EXPECT_EQ(h["X-Workspace-ID"], "w") << url;
  }
  EXPECT_TRUE(OBNetworkContext::isProfileEndpoint("https://h/me", ""));
  EXPECT_FALSE(OBNetworkContext::isProfileEndpoint("https://h/memo", ""));
}

TEST(DeviceInfo, DescriptionIsSortedCompactJSONAndIdentifiersPersist) {
  NetworkWorld world;
  std::string installation = world.deviceInfo.installationIdentifier();
  EXPECT_EQ(installation.size(), 36u);
  EXPECT_EQ(world.defaults->stringForKey("OBDeviceInfo.installationIdentifier"), installation);
  auto text = world.deviceInfo.getDeviceInfoJSON();
  EXPECT_EQ(text.find("\"oi\""), std::string::npos);
  EXPECT_EQ(text.find("\": "), std::string::npos);
  EXPECT_EQ(text.find(", "), std::string::npos);
  auto j = json::parse(text);
  EXPECT_EQ(j["p"], "linux");
  EXPECT_EQ(j["m"], "Model 7");
  EXPECT_EQ(j["ov"], "12.4.0");
  EXPECT_EQ(j["di"], "DEVICE-1");
  EXPECT_EQ(j["ii"], installation);

  world.deviceInfo.setOnboardingIdentifier("ONB");
  text = world.deviceInfo.getDeviceInfoJSON();
  std::vector<std::string> keys;
  auto parsed = json::parse(text);
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"av", "bi", "bv", "di", "ii", "m", "oi", "ov", "p"}));
  EXPECT_LT(text.find("\"ii\""), text.find("\"m\""));

  OBDeviceMock noId{std::nullopt, "M", "1.0.0", "h"};
  OBDeviceInfo again(world.defaults, noId);
  EXPECT_EQ(again.installationIdentifier(), installation);
  EXPECT_EQ(again.onboardingIdentifier(), "ONB");
  EXPECT_EQ(again.getDeviceInfo()["di"], "");
}

// ---- Analytics ----

OBErrorDetail detail(OBNetworkError e, std::optional<Bytes> body = std::nullopt) {
  return OBErrorDetail(std::move(e), std::nullopt, std::move(body));
}

TEST(NetworkAnalytics, ASlowServerErrorIsReportedTwice) {
  NetworkWorld world;
  world.analyticsLogger.setHashedUserId(std::string("hash"));
  world.analyticsLogger.logRequestCompletion("https://h/api/x?q=1#f", "GET", 500, 6.0,
                                             detail(OBNetworkError::serverError(500), Bytes{'o', 'k'}));
  auto errors = world.analytics.eventsNamed("network_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].parameters["is_retryable"], true);
  EXPECT_EQ(errors[0].parameters["error_code"], 500);
  EXPECT_EQ(errors[0].parameters["response_data"], "ok");
  EXPECT_EQ(errors[0].parameters["hashed_user_id"], "hash");
  EXPECT_EQ(errors[0].parameters["device_id"], "DEVICE-1");
  auto slow = world.analytics.eventsNamed("network_slow_request");
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_EQ(slow[0].parameters["threshold_ms"], 5000);
  EXPECT_EQ(slow[0].parameters["duration_ms"], 6000);
  ASSERT_EQ(world.analytics.errors.size(), 1u);
  EXPECT_EQ(world.analytics.errors[0].domain, "com.ombrix.network");
  EXPECT_EQ(world.analytics.errors[0].code, 500);
  EXPECT_EQ(world.analytics.errors[0].userInfo["url"], "https://h/api/x");
  EXPECT_EQ(world.analytics.customValues["last_failed_status"], 500);
}

TEST(NetworkAnalytics, WhichKindsAreReported) {
  NetworkWorld world;
  world.analyticsLogger.logRequestCompletion("https://h/a", "GET", 404, 0.1, detail(OBNetworkError(K::notFound)));
  world.analyticsLogger.logRequestCompletion("https://h/a", "GET", 400, 0.1, detail(OBNetworkError::clientError(400)));
  world.analyticsLogger.logRequestCompletion("https://h/a", "GET", 200, 5.0, std::nullopt);
  EXPECT_TRUE(world.analytics.eventsNamed("network_error").empty());
  EXPECT_EQ(world.analytics.eventsNamed("network_slow_request").size(), 1u);
  world.analyticsLogger.logRequestCompletion("https://h/a", "GET", 401, 0.1, detail(OBNetworkError(K::unauthorized)));
  auto e = world.analytics.eventsNamed("network_error");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].parameters["is_retryable"], false);
  world.analyticsLogger.setEnabled(false);
  world.analyticsLogger.logRequestCompletion("https://h/a", "GET", 500, 9, detail(OBNetworkError::serverError(500)));
  EXPECT_EQ(world.analytics.eventsNamed("network_error").size(), 1u);
}

TEST(NetworkAnalytics, PreviewsAreCutAndTokenAnswersAreNeverPreviewed) {
  std::string long600(600, 'a');
  EXPECT_EQ(NetworkAnalyticsLogger::responsePreview(Bytes(long600.begin(), long600.end())),
            std::string(500, 'a') + "...[truncated]");
  Bytes binary(300, 0xFF);
  auto preview = NetworkAnalyticsLogger::responsePreview(binary);
  EXPECT_EQ(preview.rfind("[binary:300bytes] ", 0), 0u);
  EXPECT_EQ(preview.size(), std::string("[binary:300bytes] ").size() + 200 + 3);
  EXPECT_EQ(NetworkAnalyticsLogger::responsePreview(Bytes()), "none");
  // Presigned addresses quoted in an answer lose their query (a credential), before the cut.
  const std::string quoted =
      R"({"url":"https://bucket.h/v/c_0?X-Amz-Signature=abc&X-Amz-Credential=k","next":"http://h/p#frag"} see https://h/x)";
  EXPECT_EQ(NetworkAnalyticsLogger::responsePreview(Bytes(quoted.begin(), quoted.end())),
            R"({"url":"https://bucket.h/v/c_0?<redacted>","next":"http://h/p?<redacted>"} see https://h/x)");

  NetworkWorld world;
  std::string token = R"({"access_token":"secret"})";
  world.analyticsLogger.logRequestCompletion("https://h/api/v1/auth/refresh-token", "POST", 401, 0.1,
                                             detail(OBNetworkError(K::unauthorized), Bytes(token.begin(), token.end())));
  auto e = world.analytics.eventsNamed("network_error");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].parameters["response_data"], "omitted");
  EXPECT_FALSE(e[0].parameters.contains("device_id"));
  EXPECT_EQ(world.analytics.errors[0].userInfo["response_data"], "omitted");
  EXPECT_EQ(world.analytics.customValues["last_failed_response"], "omitted");
  EXPECT_FALSE(world.analytics.customValues.count("device_id"));
  EXPECT_TRUE(NetworkAnalyticsLogger::isCredentialEndpoint("https://h/api/v1/auth/token"));
  EXPECT_TRUE(NetworkAnalyticsLogger::isCredentialEndpoint("https://h/api/v1/auth/revoke-token"));
  EXPECT_FALSE(NetworkAnalyticsLogger::isCredentialEndpoint("https://h/api/v1/auth/tokens/list"));
}

}  // namespace
}  // namespace ob::network::test

namespace ob::network::test {
namespace {

TEST(DefaultHeaders, AcceptLanguageFromTheLocaleVariables) {
  auto from = [](std::map<std::string, std::string> vars) {
    return acceptLanguage([vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
  };
  EXPECT_EQ(from({{"LANGUAGE", "de_DE:fr"}, {"LANG", "en_US.UTF-8"}}), "de-DE;q=1.0, fr;q=0.9, en-US;q=0.8");
  EXPECT_EQ(from({{"LANG", "C.UTF-8"}}), "en;q=1.0");
  EXPECT_EQ(from({{"LANGUAGE", "a:b:c:d:e:f:g"}, {"LC_ALL", "a"}}), "a;q=1.0, b;q=0.9, c;q=0.8, d;q=0.7, e;q=0.6, f;q=0.5");
  EXPECT_EQ(from({{"LC_MESSAGES", "pt_BR@x"}, {"LANG", "pt_BR.UTF-8"}}), "pt-BR;q=1.0");
  auto agent = defaultUserAgent();
  EXPECT_NE(agent.find("; build:"), std::string::npos);
  EXPECT_NE(agent.find("; Linux "), std::string::npos);
  EXPECT_NE(agent.find(") libcurl/"), std::string::npos);
  EXPECT_NE(defaultAcceptEncoding().find("gzip;q="), std::string::npos);
}

}  // namespace
}  // namespace ob::network::test
