// The HTTP client against the loopback fake service: methods and encodings, header merge,
// validation and decoding, transport failures, interceptors and delivery on the main queue.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "OBNetwork/Client/OBNetwork.h"
#include "OBNetwork/Interceptors/OBRetryInterceptor.h"
#include "OBCore/tests/TestSupport.h"
#include "OBNetwork/tests/NetworkTestSupport.h"

namespace ob::network::test {
namespace {

using ob::test::FakeResponse;
using ob::test::FakeService;
using json = nlohmann::json;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { fake.start(); }
  std::shared_ptr<OBNetwork> client(Clock* clock = nullptr) {
    return std::make_shared<OBNetwork>(std::shared_ptr<RequestInterceptor>(), std::nullopt, world.deps(clock));
  }
  NetworkWorld world;
  FakeService fake;
};

TEST_F(ClientTest, QueryCarriesItsJSONBodyAndGetCarriesItsQueryString) {
  fake.respond("/items", FakeResponse::json(200, {{"n", 1}}));
  auto net = client();

  auto r = net->queryBody<json>(fake.url("/items"), json{{"filter", "a/b"}, {"limit", 5}});
  ASSERT_TRUE(r.isSuccess()) << r.error->debugDescription();
  EXPECT_EQ((*r.data)["n"], 1);
  auto sent = fake.requests("/items").back();
  EXPECT_EQ(sent.method, "QUERY");
  EXPECT_EQ(json::parse(sent.body), (json{{"filter", "a/b"}, {"limit", 5}}));
  EXPECT_EQ(sent.header("Content-Type"), "application/json");

  net->query<json>(fake.url("/items"), json{{"q", "x y"}}, ParameterEncoding::url);
  sent = fake.requests("/items").back();
  EXPECT_EQ(sent.method, "QUERY");
  EXPECT_EQ(sent.body, "q=x%20y");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");

  net->get<json>(fake.url("/items"), json{{"page", 2}, {"tags", {"a", "b"}}});
  sent = fake.requests("/items").back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.queryValue("page"), "2");
  EXPECT_TRUE(sent.body.empty());
  EXPECT_EQ(sent.header("Accept-Language").has_value(), true);
  EXPECT_NE(sent.header("User-Agent")->find("libcurl/"), std::string::npos);
  EXPECT_TRUE(sent.header("Accept-Encoding").has_value());
}

TEST_F(ClientTest, ABodyWhoseJSONFormIsAnArrayTravelsAsThatArray) {
  fake.respond("/batch", FakeResponse::json(200, json::object()));
  auto r = client()->postBody<json>(fake.url("/batch"), json::array({1, 2, 3}));
  ASSERT_TRUE(r.isSuccess());
  auto sent = fake.requests("/batch").back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(json::parse(sent.body), json::array({1, 2, 3}));
}

TEST_F(ClientTest, ABodyThatIsASingleValueIsRefusedWithoutTraffic) {
  auto r = client()->putBody<json>(fake.url("/single"), std::string("text"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->error.kind(), OBNetworkError::Kind::encodingError);
  EXPECT_EQ(r.error->httpMethod, "PUT");
  EXPECT_EQ(r.metadata.status.code, 0);
  EXPECT_EQ(r.metadata.status.message, "Unknown Status");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ClientTest, ContextHeadersReplaceTheCallersFieldOfTheSameNameInItsPlace) {
  fake.respond("/ctx", FakeResponse::json(200, json::object()));
  world.context.setContext(std::string("ws-1"), std::string("org-1"));
  HTTPHeaders headers{{"X-First", "1"}, {"x-workspace-id", "mine"}, {"X-Last", "2"}};
  client()->get<json>(fake.url("/ctx"), std::nullopt, headers);
  auto sent = fake.requests("/ctx").back();
  EXPECT_EQ(sent.headerCount("X-Workspace-ID"), 1u);
  EXPECT_EQ(sent.header("X-Workspace-ID"), "ws-1");
  EXPECT_EQ(sent.header("X-Organization-ID"), "org-1");
  EXPECT_EQ(sent.header("X-First"), "1");
  EXPECT_EQ(sent.header("X-Last"), "2");
  auto device = json::parse(*sent.header("X-Device-Info"));
  EXPECT_EQ(device["p"], "linux");
  EXPECT_EQ(device["di"], "DEVICE-1");

  // Order: the caller's fields keep their places, the context's value sits in the caller's slot.
  HTTPHeaders merged = headers;
  merged.update("X-Workspace-ID", "ws-1");
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged.fields()[1], (HTTPHeaders::Field{"X-Workspace-ID", "ws-1"}));
}

TEST_F(ClientTest, EmptyAnswersDecodeOnlyAsTheEmptyTypeFor204And205) {
  fake.respond("/none", FakeResponse::empty(204));
  fake.respond("/reset", FakeResponse::empty(205));
  fake.respond("/empty200", FakeResponse::empty(200));
  auto net = client();

  auto a = net->del<Empty>(fake.url("/none"));
  EXPECT_TRUE(a.isSuccess());
  EXPECT_EQ(a.metadata.status.message, "No Content");
  EXPECT_TRUE(net->post<Empty>(fake.url("/reset")).isSuccess());

  auto b = net->del<json>(fake.url("/none"));
  ASSERT_TRUE(b.error);
  EXPECT_EQ(b.error->error.kind(), OBNetworkError::Kind::noData);

  auto c = net->get<json>(fake.url("/empty200"));
  ASSERT_TRUE(c.error);
  EXPECT_EQ(c.error->error.kind(), OBNetworkError::Kind::noData);
  EXPECT_TRUE(c.metadata.status.isSuccess);
  EXPECT_FALSE(c.isSuccess());
  EXPECT_FALSE(net->get<Empty>(fake.url("/empty200")).isSuccess());
  EXPECT_TRUE(net->request<Empty>(fake.url("/empty200"), HTTPMethod::head).isSuccess());
}

TEST_F(ClientTest, AContentTypeTheAcceptFieldDoesNotAdmitFailsValidation) {
  fake.respond("/html", FakeResponse::text(200, "<html></html>", "text/html"));
  auto net = client();
  auto r = net->get<json>(fake.url("/html"), std::nullopt, HTTPHeaders{{"Accept", "application/json"}});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->error.kind(), OBNetworkError::Kind::unknown);
  EXPECT_EQ(r.error->statusCode, 200);
  // Without an Accept field any type passes validation (and then fails to decode).
  auto d = net->get<json>(fake.url("/html"));
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->error.kind(), OBNetworkError::Kind::decodingError);
}

TEST_F(ClientTest, StatusFailuresKeepTheBodyAndRedirectsAreNotFollowed) {
  fake.respond("/missing", FakeResponse::json(404, {{"status", "ERROR"}, {"error_code", "NOT_FOUND_X"}}));
  fake.respond("/moved", FakeResponse{302, {{"Location", "/elsewhere"}}, "", {}});
  auto net = client();
  auto r = net->get<json>(fake.url("/missing"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->error.kind(), OBNetworkError::Kind::notFound);
  EXPECT_EQ(json::parse(*r.error->responseData)["error_code"], "NOT_FOUND_X");
  EXPECT_EQ(r.metadata.status.category, HTTPStatusCategory::clientError);

  auto m = net->get<json>(fake.url("/moved"));
  ASSERT_TRUE(m.error);
  EXPECT_EQ(m.error->error.errorDescription(), "Unknown error: Unacceptable status code: 302");
  EXPECT_EQ(fake.requestCount("/elsewhere"), 0u);
}

TEST_F(ClientTest, ARefusedConnectionIsNoInternetWithStatusZero) {
  std::string url = fake.url("/gone");
  fake.stopListening();
  auto r = client()->get<json>(url);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->error.kind(), OBNetworkError::Kind::noInternetConnection);
  EXPECT_FALSE(r.error->statusCode);
  EXPECT_EQ(r.metadata.status.code, 0);
  EXPECT_EQ(r.metadata.status.category, HTTPStatusCategory::unknown);
  EXPECT_TRUE(r.metadata.headers.empty());
}

TEST_F(ClientTest, ATransferOverItsTimeLimitIsATimeout) {
  auto slow = FakeResponse::json(200, json::object());
  slow.delay = std::chrono::seconds(20);
  fake.respond("/slow", slow);
  SessionConfiguration config = OBNetwork::defaultConfiguration();
  config.timeoutIntervalForResource = 0.3;
  OBNetwork net(std::shared_ptr<RequestInterceptor>(), config, world.deps());
  auto r = net.get<json>(fake.url("/slow"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->error.kind(), OBNetworkError::Kind::timeout);
  EXPECT_EQ(net.session()->configuration().timeoutIntervalForResource, 0.3);
  EXPECT_EQ(client()->session()->configuration().timeoutIntervalForRequest, 30);
  EXPECT_EQ(client()->session()->configuration().timeoutIntervalForResource, 60);
}

TEST_F(ClientTest, PlainHTTPToAnotherHostIsRefusedBeforeAnythingIsSent) {
  auto net = client();
  for (const char* url : {"http://example.com/api", "ftp://127.0.0.1/x", "not a url", "http://10.0.0.1/x"}) {
    auto r = net->get<json>(url);
    ASSERT_TRUE(r.error) << url;
    EXPECT_EQ(r.error->error.kind(), OBNetworkError::Kind::invalidURL) << url;
  }
  EXPECT_TRUE(isSendableURL("https://example.com/api"));
  EXPECT_TRUE(isSendableURL("http://localhost:8080/x"));
  EXPECT_TRUE(isSendableURL("http://[::1]:8080/x"));
}

TEST_F(ClientTest, CompletionsRunOnTheMainQueueEvenWhenCalledFromAnotherThread) {
  fake.respond("/main", FakeResponse::json(200, {{"ok", true}}));
  auto net = client();
  std::atomic<bool> called{false};
  std::atomic<bool> onMain{false};
  std::thread caller([&] {
    net->get<json>(fake.url("/main"), std::nullopt, std::nullopt, std::nullopt, [&](OBNetworkResponse<json> r) {
      onMain = world.mainQueue.isMainThread() && r.isSuccess();
      called = true;
    });
  });
  caller.join();
  ASSERT_TRUE(fake.waitForRequests("/main", 1));
  EXPECT_TRUE(world.drainUntil([&] { return called.load(); }));
  EXPECT_TRUE(onMain);
}

TEST_F(ClientTest, UploadSendsTheBytesUnchangedWithoutAContentTypeOfItsOwn) {
  fake.respond("/up", FakeResponse::json(200, {{"stored", true}}));
  Bytes payload{0, 1, 2, 255};
  auto r = client()->upload<json>(fake.url("/up"), payload);
  ASSERT_TRUE(r.isSuccess());
  auto sent = fake.requests("/up").back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(Bytes(sent.body.begin(), sent.body.end()), payload);
  EXPECT_FALSE(sent.header("Content-Type"));
}

TEST_F(ClientTest, DownloadsLandAtTheirDestinationAndErrorPagesLeaveNoFile) {
  fake.respond("/file", FakeResponse::text(200, "file content", "application/octet-stream"));
  fake.respond("/nofile", FakeResponse::json(404, {{"status", "ERROR"}}));
  auto target = world.folder.path() / "sub" / "out.bin";
  auto destination = [&](const std::filesystem::path&, const HTTPResponse&) {
    return DownloadDestination{target, true, true};
  };
  auto net = client();
  auto ok = net->download(fake.url("/file"), destination);
  ASSERT_TRUE(ok.isSuccess()) << ok.error->debugDescription();
  EXPECT_EQ(*ok.data, target);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "file content");

  std::filesystem::remove(target);
  auto bad = net->download(fake.url("/nofile"), destination);
  ASSERT_TRUE(bad.error);
  EXPECT_FALSE(bad.data);
  EXPECT_EQ(bad.error->error.kind(), OBNetworkError::Kind::notFound);
  EXPECT_EQ(bad.error->statusCode, 404);
  EXPECT_EQ(json::parse(*bad.error->responseData)["status"], "ERROR");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(ClientTest, DownloadProgressAndCompletionArriveOnTheMainQueue) {
  fake.respond("/big", FakeResponse::text(200, std::string(200 * 1024, 'x'), "application/octet-stream"));
  auto net = client();
  std::atomic<bool> done{false};
  bool progressOnMain = true;
  std::int64_t lastCompleted = 0;
  std::optional<std::filesystem::path> location;
  net->download(fake.url("/big"), nullptr, std::nullopt, std::nullopt,
                [&](std::int64_t completed, std::int64_t) {
                  progressOnMain = progressOnMain && world.mainQueue.isMainThread();
                  lastCompleted = completed;
                },
                [&](OBNetworkResponse<std::filesystem::path> r) {
                  location = r.data;
                  done = true;
                });
  ASSERT_TRUE(world.drainUntil([&] { return done.load(); }));
  world.mainQueue.drain();
  EXPECT_TRUE(progressOnMain);
  EXPECT_EQ(lastCompleted, 200 * 1024);
  ASSERT_TRUE(location);
  EXPECT_EQ(std::filesystem::file_size(*location), 200u * 1024u);
  std::filesystem::remove(*location);
}

TEST_F(ClientTest, RawDataQueryHandsBackTheBodyUndecoded) {
  fake.respond("/raw", FakeResponse::text(200, "[1,2]", "application/json"));
  fake.respond("/raw204", FakeResponse::empty(204));
  fake.respond("/raw404", FakeResponse::json(404, {{"status", "ERROR"}}));
  auto net = client();
  auto r = net->queryRawData(fake.url("/raw"), json{{"a", 1}}, ParameterEncoding::json, {});
  ASSERT_TRUE(r.isSuccess());
  EXPECT_EQ(std::string(r.data->begin(), r.data->end()), "[1,2]");
  EXPECT_EQ(fake.requests("/raw").back().method, "QUERY");
  auto e = net->queryRawData(fake.url("/raw204"), json::object(), ParameterEncoding::json, {});
  ASSERT_TRUE(e.isSuccess());
  EXPECT_TRUE(e.data->empty());
  auto n = net->queryRawData(fake.url("/raw404"), json::object(), ParameterEncoding::json, {});
  ASSERT_TRUE(n.error);
  EXPECT_EQ(n.error->error.kind(), OBNetworkError::Kind::notFound);
  EXPECT_EQ(n.metadata.status.code, 404);
}

TEST_F(ClientTest, EnvelopeReadsTakeThePayloadOrTellWhyNot) {
  fake.respond("/ok", FakeResponse::json(200, {{"status", "ok"}, {"data", {{"id", "v1"}}}}));
  fake.respond("/refused", FakeResponse::json(200, {{"status", "ERROR"}, {"error_code", "E1"}, {"data", 1}}));
  fake.respond("/nodata", FakeResponse::json(200, {{"status", "SUCCESS"}, {"data", nullptr}}));
  fake.respond("/nostatus", FakeResponse::json(200, {{"data", 1}}));
  auto net = client();

  auto ok = net->queryWithWrapper<json>(fake.url("/ok"), json::object(), ParameterEncoding::json);
  ASSERT_TRUE(ok.isSuccess());
  EXPECT_EQ((*ok.data)["id"], "v1");

  auto refused = net->queryWithWrapper<int>(fake.url("/refused"), std::nullopt, ParameterEncoding::json);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->error, OBNetworkError::serverError(200));

  auto nodata = net->queryWithWrapper<int>(fake.url("/nodata"), std::nullopt, ParameterEncoding::json);
  ASSERT_TRUE(nodata.error);
  EXPECT_EQ(nodata.error->error, OBNetworkError::decodingError("Response data is nil"));

  auto nostatus = net->queryWithWrapper<int>(fake.url("/nostatus"), std::nullopt, ParameterEncoding::json);
  ASSERT_TRUE(nostatus.error);
  EXPECT_EQ(nostatus.error->error.kind(), OBNetworkError::Kind::decodingError);

  auto array = net->queryWithWrapperBody<json>(fake.url("/ok"), json::array({"x"}));
  EXPECT_TRUE(array.isSuccess());
  EXPECT_EQ(json::parse(fake.requests("/ok").back().body), json::array({"x"}));
}

// ---- Interceptors ----

class CountingAuthService final : public AuthenticationServiceProtocol {
 public:
  std::optional<std::string> getAccessToken(bool) override {
    std::lock_guard g(lock);
    return "token-" + std::to_string(generation);
  }
  RefreshTokenResult refreshAccessToken() override {
    std::unique_lock g(lock);
    ++refreshes;
    released.wait(g, [&] { return release; });
    ++generation;
    return result;
  }
  void allowRefresh() {
    {
      std::lock_guard g(lock);
      release = true;
    }
    released.notify_all();
  }
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  int generation = 1;
  int refreshes = 0;
  RefreshTokenResult result = RefreshTokenResult::success;
};

TEST_F(ClientTest, ThreeConcurrent401sShareOneRefreshAndRetryWithTheNewToken) {
  fake.script("/secure", {FakeResponse::json(401, json::object()), FakeResponse::json(401, json::object()),
                          FakeResponse::json(401, json::object()), FakeResponse::json(200, {{"ok", true}})});
  ManualClock clock;
  auto auth = std::make_shared<CountingAuthService>();
  auto interceptor = OBAuthenticationInterceptor::make(auth, 3, {&TaskPool::shared(), &world.mainQueue, &world.center});
  OBNetwork net(interceptor, std::nullopt, world.deps(&clock));

  std::vector<std::thread> callers;
  std::vector<OBNetworkResponse<json>> results;
  std::mutex resultsLock;
  for (int i = 0; i < 3; ++i)
    callers.emplace_back([&] {
      auto r = net.get<json>(fake.url("/secure"));
      std::lock_guard g(resultsLock);
      results.push_back(r);
    });
  ASSERT_TRUE(eventually([&] { return interceptor->waitingForRefresh() == 3; }));
  auth->allowRefresh();
  ASSERT_TRUE(eventually([&] { return clock.pendingTimers() == 3; }));
  clock.advance(std::chrono::milliseconds(99));
  EXPECT_EQ(fake.requestCount("/secure"), 3u);
  clock.advance(std::chrono::milliseconds(1));
  for (auto& t : callers) t.join();

  EXPECT_EQ(auth->refreshes, 1);
  ASSERT_EQ(results.size(), 3u);
  for (auto& r : results) EXPECT_TRUE(r.isSuccess());
  auto sent = fake.requests("/secure");
  ASSERT_EQ(sent.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sent[i].header("Authorization"), "Bearer token-1");
  for (int i = 3; i < 6; ++i) EXPECT_EQ(sent[i].header("Authorization"), "Bearer token-2");
}

TEST_F(ClientTest, ATerminalRefreshFailureFailsTheRequestAndExpiresTheSessionOnce) {
  fake.respond("/secure", FakeResponse::json(401, json::object()));
  auto auth = std::make_shared<CountingAuthService>();
  auth->result = RefreshTokenResult::terminalFailure;
  auth->allowRefresh();
  int expired = 0;
  auto observation = world.center.addObserver("sessionExpired", [&](const Notification&) { ++expired; });
  auto net = OBNetwork::withAuthentication(auth, world.deps());
  auto r = net->get<json>(fake.url("/secure"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->error.kind(), OBNetworkError::Kind::unauthorized);
  EXPECT_TRUE(world.drainUntil([&] { return expired == 1; }));
  world.mainQueue.drain();
  EXPECT_EQ(expired, 1);
}

TEST_F(ClientTest, TokenEndpointsGetNoBearerAndAMissingTokenSendsNothing) {
  fake.respond("/v1/oauth/token", FakeResponse::json(401, json::object()));
  struct NoToken final : AuthenticationServiceProtocol {
    std::optional<std::string> getAccessToken(bool) override { return std::nullopt; }
    RefreshTokenResult refreshAccessToken() override { return RefreshTokenResult::success; }
  };
  auto net = OBNetwork::withAuthentication(std::make_shared<CountingAuthService>(), world.deps());
  auto t = net->post<json>(fake.url("/v1/oauth/token"));
  ASSERT_TRUE(t.error);
  EXPECT_EQ(fake.requestCount("/v1/oauth/token"), 1u);
  EXPECT_FALSE(fake.requests("/v1/oauth/token")[0].header("Authorization"));

  auto none = OBNetwork::withAuthentication(std::make_shared<NoToken>(), world.deps());
  auto r = none->get<json>(fake.url("/private"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->error.kind(), OBNetworkError::Kind::authenticationTokenUnavailable);
  EXPECT_EQ(r.error->error.errorCode(), -1010);
  EXPECT_EQ(fake.requestCount("/private"), 0u);
}

// Waits until the fake has seen `count` requests and one retry timer is armed, then checks
// that the timer fires at `delay` and not a millisecond earlier.
void expectRetryAfter(FakeService& fake, ManualClock& clock, const std::string& path, std::size_t count,
                      std::chrono::milliseconds delay) {
  ASSERT_TRUE(fake.waitForRequests(path, count));
  ASSERT_TRUE(eventually([&] { return clock.pendingTimers() == 1; }));
  clock.advance(delay - std::chrono::milliseconds(1));
  EXPECT_EQ(fake.requestCount(path), count);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(fake.waitForRequests(path, count + 1));
}

std::set<long> serverErrors() {
  std::set<long> codes;
  for (long c = 500; c <= 599; ++c) codes.insert(c);
  return codes;
}

TEST_F(ClientTest, FourServerErrorsAreRetriedAfterOneTwoAndFourSeconds) {
  fake.respond("/flaky", FakeResponse::json(503, json::object()));
  ManualClock clock;
  auto net = OBNetwork::withRetry(3, 1.0, serverErrors(), world.deps(&clock));
  std::optional<OBNetworkResponse<json>> result;
  std::thread caller([&] { result = net->get<json>(fake.url("/flaky")); });
  expectRetryAfter(fake, clock, "/flaky", 1, std::chrono::seconds(1));
  expectRetryAfter(fake, clock, "/flaky", 2, std::chrono::seconds(2));
  expectRetryAfter(fake, clock, "/flaky", 3, std::chrono::seconds(4));
  caller.join();
  EXPECT_EQ(fake.requestCount("/flaky"), 4u);
  ASSERT_TRUE(result && result->error);
  EXPECT_EQ(result->error->error, OBNetworkError::serverError(503));
}

TEST_F(ClientTest, AnAuthenticationRetryCountsAgainstTheRetryBudget) {
  fake.script("/sync", {FakeResponse::json(401, json::object()), FakeResponse::json(503, json::object())});
  ManualClock clock;
  auto auth = std::make_shared<CountingAuthService>();
  auth->allowRefresh();
  auto net = OBNetwork::withAuthentication(auth, {std::make_shared<OBRetryInterceptor>(3, 1.0, serverErrors())},
                                           world.deps(&clock));
  std::optional<OBNetworkResponse<json>> result;
  std::thread caller([&] { result = net->get<json>(fake.url("/sync")); });
  expectRetryAfter(fake, clock, "/sync", 1, std::chrono::milliseconds(100));
  expectRetryAfter(fake, clock, "/sync", 2, std::chrono::seconds(2));
  expectRetryAfter(fake, clock, "/sync", 3, std::chrono::seconds(4));
  caller.join();
  EXPECT_EQ(fake.requestCount("/sync"), 4u);
  EXPECT_EQ(auth->refreshes, 1);
  ASSERT_TRUE(result && result->error);
  EXPECT_EQ(result->error->error, OBNetworkError::serverError(503));
}

TEST_F(ClientTest, ServerErrorDelayHoldsBackTheFailureOnTheClock) {
  fake.respond("/busy", FakeResponse::json(500, json::object()));
  fake.respond("/bad", FakeResponse::json(400, json::object()));
  ManualClock clock;
  auto net = OBNetwork::withServerErrorDelay(2, {500}, world.deps(&clock));
  std::atomic<bool> done{false};
  std::thread caller([&] {
    net->get<json>(fake.url("/busy"));
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return clock.pendingTimers() == 1; }));
  clock.advance(std::chrono::milliseconds(1999));
  EXPECT_FALSE(done);
  clock.advance(std::chrono::milliseconds(1));
  caller.join();
  EXPECT_EQ(fake.requestCount("/busy"), 1u);
  EXPECT_FALSE(net->get<json>(fake.url("/bad")).isSuccess());  // answered at once
}

TEST_F(ClientTest, A401AfterThreeRetriesEndsTheSessionWithoutAnotherRefresh) {
  fake.respond("/always401", FakeResponse::json(401, json::object()));
  ManualClock clock;
  auto auth = std::make_shared<CountingAuthService>();
  auth->allowRefresh();
  int expired = 0;
  auto observation = world.center.addObserver("sessionExpired", [&](const Notification&) { ++expired; });
  auto net = OBNetwork::withAuthentication(auth, world.deps(&clock));
  std::optional<OBNetworkResponse<json>> result;
  std::thread caller([&] { result = net->get<json>(fake.url("/always401")); });
  for (std::size_t n = 1; n <= 3; ++n) expectRetryAfter(fake, clock, "/always401", n, std::chrono::milliseconds(100));
  caller.join();
  EXPECT_EQ(fake.requestCount("/always401"), 4u);
  EXPECT_EQ(auth->refreshes, 3);
  ASSERT_TRUE(result && result->error);
  EXPECT_EQ(result->error->error.kind(), OBNetworkError::Kind::unauthorized);
  EXPECT_TRUE(world.drainUntil([&] { return expired == 1; }));
}

TEST_F(ClientTest, FailureLogsGiveTheBodysLengthNeverItsContent) {
  CapturedLog log;
  fake.respond("/secret", FakeResponse::json(200, {{"token", "s3cr3t-value"}}));
  std::string message(300, 'm');
  fake.respond("/rawfail", FakeResponse::json(409, {{"status", "ERROR"}, {"error_code", "E_X"}, {"message", message}}));
  auto net = client();
  net->get<std::vector<int>>(fake.url("/secret"));
  EXPECT_TRUE(log.contains("❌ [OBResponseProcessor] Failed to decode response: "));
  EXPECT_TRUE(log.contains("❌ [OBResponseProcessor] Raw response that failed: <redacted:"));
  {
    std::lock_guard g(log.lock);
    for (const auto& line : log.lines)
      if (line.find("[OBResponseProcessor]") != std::string::npos) {
        EXPECT_EQ(line.find("s3cr3t-value"), std::string::npos) << line;
      }
  }

  net->queryRawData(fake.url("/rawfail?q=hidden"), json::object(), ParameterEncoding::json, {});
  EXPECT_TRUE(log.contains("📡 Response status: 409"));
  EXPECT_TRUE(log.contains("❌ Raw request failed: QUERY /rawfail → status=ERROR error_code=E_X message=" +
                           std::string(160, 'm')));
  EXPECT_FALSE(log.contains(std::string(161, 'm')));
  EXPECT_FALSE(log.contains("hidden"));

  std::string gone = fake.url("/x");
  fake.stopListening();
  net->queryRawData(gone, json::object(), ParameterEncoding::json, {});
  EXPECT_TRUE(log.contains("📡 Response status: 0"));
  EXPECT_TRUE(log.contains("⚠️ Response data is nil!"));
}

TEST_F(ClientTest, EveryCompletedRequestIsReportedOnce) {
  fake.respond("/fail", FakeResponse::json(500, {{"status", "ERROR"}}));
  client()->get<json>(fake.url("/fail?token=secret#frag"));
  auto events = world.analytics.eventsNamed("network_error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].parameters["error_code"], 500);
  EXPECT_EQ(events[0].parameters["url_path"], "/fail");
  EXPECT_EQ(world.analytics.customValues["last_failed_url"], fake.url("/fail"));
}

}  // namespace
}  // namespace ob::network::test
