#include <gtest/gtest.h>

#include "OBFeatures/Session/PanicSettingService.h"
#include "OBFeatures/tests/SSOTestSupport.h"

namespace ob::features {
namespace {

using nlohmann::json;
using network::UserSigningObject;
using test::FakeResponse;

const UserSigningObject kSigning{"{\"time\":\"2026-12-17T10:00:00Z\"}", "c2ln", "ab12"};

struct PanicWorld : test::SSOWorld {
  std::vector<std::string> signedFor;
  bool signingFails = false;
  PanicSettingService service{PanicSettingService::Dependencies{
      [this] { return network; }, fake.baseURL(), "api/v1", [] { return std::optional<std::string>("user-1"); },
      [this](const std::string& userId) {
        signedFor.push_back(userId);
        if (signingFails) throw network::SigningObjectFactoryError("User signing key pair is required");
        return kSigning;
      }}};
};

TEST(PanicSettingRecords, RequestAndResponseCoding) {
  EXPECT_EQ(json(PanicSettingRequest({}, kSigning)),
            json::parse(R"({"user_setting":{"panic_mode_actions":[]},
                            "signing":{"message":"{\"time\":\"2026-12-17T10:00:00Z\"}","signature":"c2ln","user_key_version":"ab12"}})"));
  EXPECT_EQ(json(PanicSettingRequest({"LOGOUT", "CLEAR_CACHE"}, kSigning)).get<PanicSettingRequest>(),
            PanicSettingRequest({"LOGOUT", "CLEAR_CACHE"}, kSigning));

  struct Row {
    const char* body;
    bool decodes, success, hasUserSetting;
  };
  const Row rows[] = {
      {R"({"status":"OK"})", true, true, false},
      {R"({"status":"ok","data":[]})", true, true, false},
      {R"({"status":"Success","data":[{"user_setting":{"panic_mode_actions":["LOGOUT"]}}]})", true, true, true},
      {R"({"status":"SUCCESS","data":null,"message":null})", true, true, false},
      {R"({"status":"OKAY"})", true, false, false},
      {R"({"message":"no status"})", true, false, false},
      {R"({"status":null,"data":[{"user_setting":null,"workspace_setting":{"a":1,"b":[2]}}]})", true, false, false},
      {R"({"status":"OK","data":[{"user_setting":{"id":null,"user_id":"u","created_time":"t"}}]})", true, true, true},
      {R"({"status":5})", false, false, false},
      {R"({"status":"OK","data":{}})", false, false, false},
      {R"({"status":"OK","data":[{"user_setting":{"user_id":5}}]})", false, false, false},
      {R"({"status":"OK","data":[{"user_setting":{"panic_mode_actions":["LOGOUT",1]}}]})", false, false, false},
      {R"({"status":"OK","data":[{"workspace_setting":[]}]})", false, false, false},
      {R"(["OK"])", false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    PanicSettingResponse decoded;
    try {
      decoded = json::parse(r.body).get<PanicSettingResponse>();
    } catch (const std::exception&) {
      EXPECT_FALSE(r.decodes);
      continue;
    }
    ASSERT_TRUE(r.decodes);
    EXPECT_EQ(decoded.isSuccess(), r.success);
    EXPECT_EQ(decoded.userSetting().has_value(), r.hasUserSetting);
    EXPECT_EQ(json(decoded).get<PanicSettingResponse>(), decoded);  // writes back what it read
  }
  const auto item = json::parse(R"({"workspace_setting":{"x":1}})").get<PanicSettingDataItem>();
  EXPECT_EQ(json(item), json::parse(R"({"workspace_setting":{}})"));
}

TEST(PanicSettingService, SendsTheSignedListAndAnswersTheServersResponse) {
  PanicWorld w;
  w.fake.respond("/api/v1/my-setting",
                 FakeResponse::json(200, {{"status", "OK"},
                                          {"message", "Settings updated"},
                                          {"data", {{{"user_setting", {{"panic_mode_actions", {"QUIT_APP"}}}},
                                                     {"workspace_setting", {{"id", "w"}}}}}}}));
  const auto r = w.service.updatePanicSettings({"QUIT_APP"});
  ASSERT_TRUE(r.isSuccess()) << (r.error ? r.error->debugDescription() : "");
  ASSERT_TRUE(r.data);
  EXPECT_EQ(r.data->userSetting()->panicModeActions, std::vector<std::string>{"QUIT_APP"});
  EXPECT_EQ(w.signedFor, std::vector<std::string>{"user-1"});
  const auto sent = w.fake.requests("/api/v1/my-setting");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(json::parse(sent[0].body), json(PanicSettingRequest({"QUIT_APP"}, kSigning)));
}

TEST(PanicSettingService, FailuresComeBackInsideTheResponse) {
  {
    SCOPED_TRACE("signing fails: nothing is sent");
    PanicWorld w;
    w.signingFails = true;
    const auto r = w.service.updatePanicSettings({"LOGOUT"});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->error.kind(), network::OBNetworkError::Kind::encodingError);
    EXPECT_EQ(r.error->error.text(), "Failed to create signing object: User signing key pair is required");
    EXPECT_FALSE(r.error->statusCode);
    EXPECT_EQ(r.metadata.status.code, 0);
    EXPECT_EQ(r.metadata.method, "PUT");
    EXPECT_EQ(r.error->httpMethod, "PUT");
    EXPECT_EQ(r.metadata.url, w.service.url());
    EXPECT_EQ(w.fake.requestCount("/api/v1/my-setting"), 0u);
  }
  {
    SCOPED_TRACE("server error");
    PanicWorld w;
    w.fake.respond("/api/v1/my-setting", FakeResponse::json(500, {{"status", "ERROR"}, {"error_code", "X"}}));
    const auto r = w.service.updatePanicSettings({"LOGOUT"});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->statusCode, 500);
    EXPECT_EQ(r.metadata.status.code, 500);
  }
  {
    SCOPED_TRACE("a body of the wrong shape");
    PanicWorld w;
    w.fake.respond("/api/v1/my-setting", FakeResponse::json(200, {{"status", "OK"}, {"data", "none"}}));
    const auto r = w.service.updatePanicSettings({});
    ASSERT_TRUE(r.error);
    EXPECT_FALSE(r.data);
    EXPECT_EQ(r.metadata.status.code, 200);
  }
}


TEST(PanicSettingService, AddressHasOneSlashAtEachJoint) {
  for (const auto& [base, path] : {std::pair{"https://h", "/desktop/v1"}, {"https://h/", "desktop/v1"},
                                   {"https://h/", "/desktop/v1/"}, {"https://h", "desktop/v1"}}) {
    PanicSettingService::Dependencies deps;
    deps.makeNetwork = [] { return std::shared_ptr<network::OBNetwork>(); };
    deps.bffBaseURL = base;
    deps.bffBasePath = path;
    PanicSettingService service(deps);
    EXPECT_EQ(service.url(), "https://h/desktop/v1/my-setting") << base << " + " << path;
  }
}

}  // namespace
}  // namespace ob::features
