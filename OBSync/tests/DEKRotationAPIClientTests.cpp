// The rotation client against a scripted manifest client and a scripted rotation-record
// service: draft retry after 409, status mapping, chunk upload and its server check, the
// rotation records, and the out-of-quota bookkeeping on the main queue.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <mutex>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Hex.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OBSync/API/ServerHashVerification.h"
#include "OBSync/Rotation/DEKRotationAPIClient.h"
#include "OBCore/tests/TestSupport.h"
#include "OBSync/tests/ManifestClientTestSupport.h"
#include "OBSync/tests/SessionTestSupport.h"
#include "OBVault/Notifications/VaultNotifications.h"
#include "Platform/Logging/UnifiedLog.h"

using namespace ob::sync;
using namespace ob::network;
using ob::vault::DEKRotationSyncError;
using SyncCode = ob::vault::DEKRotationSyncError::Code;

namespace {

/// A success that carries no record and no error.
const char* kNoRecord = "<no record>";

/// One scripted answer: a status and a body; 2xx with a body decodes, others fail.
struct Answer {
  long status = 200;
  std::string body = "{}";
};

template <class T>
OBNetworkResponse<T> respond(const Answer& a, const std::function<T(const std::string&)>& decode) {
  OBResponseMetadata meta(a.status, {}, 0, "u", "M", std::nullopt);
  if (a.status == 0) return {std::nullopt, meta, OBErrorDetail(OBNetworkError(OBNetworkError::Kind::noInternetConnection))};
  if (a.status < 200 || a.status > 299) {
    auto error = a.status == 401   ? OBNetworkError(OBNetworkError::Kind::unauthorized)
                 : a.status == 404 ? OBNetworkError(OBNetworkError::Kind::notFound)
                 : a.status >= 500 ? OBNetworkError::serverError(a.status)
                                   : OBNetworkError::clientError(a.status);
    return {std::nullopt, meta, OBErrorDetail(error, a.status, ob::Bytes(a.body.begin(), a.body.end()))};
  }
  if (a.body == kNoRecord) return {std::nullopt, meta, std::nullopt};
  try {
    return {decode(a.body), meta, std::nullopt};
  } catch (const std::exception& e) {
    return {std::nullopt, meta, OBErrorDetail(OBNetworkError::decodingError(e.what()), a.status)};
  }
}

class ScriptedManifestClient : public ob::testing::UnusedManifestClient {
 public:
  mutable std::mutex lock;
  mutable std::map<std::string, std::deque<Answer>> script;
  mutable std::vector<std::string> calls;
  mutable std::vector<ManifestDraftCreateRequestDTO> drafts;
  mutable std::vector<UploadGenerateURLRequestDTO> urls;
  mutable std::vector<ManifestSubmitRequestDTO> submits;
  mutable std::vector<AbortRequest> aborts;
  mutable std::vector<ContentHashesRequestDTO> hashRequests;

  Answer next(const std::string& op) const {
    std::lock_guard g(lock);
    calls.push_back(op);
    auto& q = script[op];
    if (q.empty()) return {};
    auto a = q.front();
    if (q.size() > 1) q.pop_front();
    return a;
  }

  OBNetworkResponse<ManifestDraftCreateResponseDTO> createDraft(const ManifestDraftCreateRequestDTO& r,
                                                                OptionalRequestOptions) const override {
    drafts.push_back(r);
    return respond<ManifestDraftCreateResponseDTO>(next("draft"), ManifestDraftCreateResponseDTO::decode);
  }
  OBNetworkResponse<ManifestSubmitResponseDTO> submitManifest(const ManifestSubmitRequestDTO& r,
                                                              OptionalRequestOptions) const override {
    submits.push_back(r);
    return respond<ManifestSubmitResponseDTO>(next("submit"), ManifestSubmitResponseDTO::decode);
  }
  OBNetworkResponse<VoidResponse> abortFile(const AbortRequest& r, OptionalRequestOptions) const override {
    aborts.push_back(r);
    return respond<VoidResponse>(next("abort"), [](const std::string&) { return VoidResponse{}; });
  }
  OBNetworkResponse<UploadGenerateURLResponseDTO> generateUploadURL(const UploadGenerateURLRequestDTO& r,
                                                                    OptionalRequestOptions) const override {
    urls.push_back(r);
    return respond<UploadGenerateURLResponseDTO>(next("url"), UploadGenerateURLResponseDTO::decode);
  }
  OBNetworkResponse<VoidResponse> uploadFileToS3(const PresignedUploadTarget&, ob::ByteView,
                                                 std::optional<std::string> contentType) const override {
    EXPECT_EQ(contentType, "application/octet-stream");
    return respond<VoidResponse>(next("s3"), [](const std::string&) { return VoidResponse{}; });
  }
  OBNetworkResponse<ContentHashesResponseDTO> contentHashesByManifest(const ContentHashesRequestDTO& r,
                                                                      OptionalRequestOptions) const override {
    hashRequests.push_back(r);
    return respond<ContentHashesResponseDTO>(next("hashes"), ContentHashesResponseDTO::decode);
  }
};

class ScriptedRecords : public AsyncNetworkServiceProtocol {
 public:
  std::deque<Answer> answers;
  std::vector<RequestDescription> sent;
  OBNetworkResponse<std::any> dataRequestAndWait(RequestDescription d, AnyDecoder decoder) override {
    sent.push_back(d);
    Answer a = answers.empty() ? Answer{} : answers.front();
    if (!answers.empty()) answers.pop_front();
    return respond<std::any>(a, [&](const std::string& body) {
      TaskOutcome o;
      o.response = HTTPResponse{a.status, {}, d.url};
      o.data = ob::Bytes(body.begin(), body.end());
      return decoder(o);
    });
  }
  OBNetworkResponse<std::any> uploadAndWait(const std::string&, ob::Bytes, std::optional<HTTPHeaders>,
                                            std::optional<RequestOptions>, AnyDecoder) override {
    throw std::logic_error("unused");
  }
  OBNetworkResponse<std::filesystem::path> download(const std::string&, DownloadDestinationFn, std::optional<HTTPHeaders>,
                                                    std::optional<RequestOptions>) override {
    throw std::logic_error("unused");
  }
};

const ob::vault::VaultSignature kSig{"v", "m", "s", "vk", std::nullopt};
const ob::vault::RequestOptions kOptions{"ws"};

ob::vault::DEKRotationManifestUpdateRequest updateRequest(std::string parentId = "") {
  ob::vault::DEKRotationManifestUpdateRequest r;
  r.vaultId = "v";
  r.manifestId = "m";
  r.fileId = "f";
  r.parentId = std::move(parentId);
  r.versionId = "ver";
  r.encryptedDekByParent = "wrapped";
  r.signature = kSig;
  return r;
}

class RotationClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = std::make_shared<ob::platform::UserDefaults>(
        std::filesystem::path(std::getenv("OMBRIX_HOME") ? std::getenv("OMBRIX_HOME") : "/tmp") /
        ("rotation-defaults-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json"));
    manifests = std::make_shared<ScriptedManifestClient>();
    records = std::make_shared<ScriptedRecords>();
    RotationQuotaContext quota{[this] { return userId; }, [] { return std::string("ws"); }, defaults, &mainQueue,
                               &center};
    client = std::make_unique<DEKRotationAPIClient>(nullptr, manifests, records, "https://h/desktop/v1", quota,
                                                    [this](const std::string&, const std::string&,
                                                           const std::string& root, const RequestOptions&,
                                                           const ManifestAPIProtocol&) {
                                                      checkedRoots.push_back(root);
                                                      if (failCheck) throw ob::IntegrityError::merkleRootMismatch(root, "x");
                                                    });
    observation = center.addObserver(ob::vault::VaultNotificationName::vaultOutOfQuota,
                                     [this](const ob::Notification& n) {
                                       const auto* info = n.payloadAs<nlohmann::json>();
                                       notices.push_back(info ? *info : nlohmann::json());
                                     });
  }

  template <class F>
  SyncCode thrownCode(F&& f) {
    try {
      f();
    } catch (const DEKRotationSyncError& e) {
      lastError = e;
      return e.code();
    }
    ADD_FAILURE() << "nothing thrown";
    return SyncCode::timeout;
  }

  std::optional<std::string> userId = std::string("user-1");
  std::shared_ptr<ob::platform::UserDefaults> defaults;
  ob::ManualMainQueue mainQueue;
  ob::NotificationCenter center;
  ob::Observation observation;
  std::vector<nlohmann::json> notices;
  std::shared_ptr<ScriptedManifestClient> manifests;
  std::shared_ptr<ScriptedRecords> records;
  std::unique_ptr<DEKRotationAPIClient> client;
  std::vector<std::string> checkedRoots;
  bool failCheck = false;
  std::optional<DEKRotationSyncError> lastError;
};

const char* kDraftOK = R"({"data":[{"manifest_id":"server-m"}]})";
const char* kQuotaBody = R"({"status":"ERROR","error_code":"OUT_OF_QUOTA","data":[{"quota_size":1024}]})";

}  // namespace

TEST_F(RotationClientTest, DraftBodyAndParent) {
  manifests->script["draft"] = {{200, kDraftOK}};
  EXPECT_EQ(client->createManifestDraft(updateRequest(), kOptions), "server-m");
  EXPECT_EQ(client->createManifestDraft(updateRequest("parent-9"), kOptions), "server-m");
  ASSERT_EQ(manifests->drafts.size(), 2u);
  const auto& d = manifests->drafts[0];
  EXPECT_EQ(d.parentId, "ROOT");
  EXPECT_EQ(manifests->drafts[1].parentId, "parent-9");
  EXPECT_EQ(d.reason, "manifest_rotation");
  EXPECT_EQ(d.dekEncrypted, "wrapped");
  EXPECT_EQ(d.manifestId, "m");
  EXPECT_FALSE(d.status);
  EXPECT_FALSE(d.receiverKeyVersion);
}

TEST_F(RotationClientTest, DraftConflictAbortsAndRetriesOnce) {
  CapturedLog log;
  struct Case {
    std::deque<Answer> draft, abort;
    std::optional<std::string> result;  // else `existed`
    std::size_t drafts, aborts;
    const char* stillLocked;
  };
  const std::vector<Case> cases{
      {{{409, "{}"}, {200, kDraftOK}}, {{200, "{}"}}, "server-m", 2, 1, nullptr},
      {{{409, "{}"}}, {{200, "{}"}}, std::nullopt, 2, 2, "aborted=true"},
      {{{409, "{}"}}, {{500, "{}"}}, std::nullopt, 1, 1, "aborted=false"},
  };
  for (const auto& c : cases) {
    manifests = std::make_shared<ScriptedManifestClient>();
    manifests->script["draft"] = c.draft;
    manifests->script["abort"] = c.abort;
    DEKRotationAPIClient fresh(nullptr, manifests, records, "https://h", {});
    if (c.result) {
      EXPECT_EQ(fresh.createManifestDraft(updateRequest(), kOptions), *c.result);
    } else {
      EXPECT_EQ(thrownCode([&] { fresh.createManifestDraft(updateRequest(), kOptions); }), SyncCode::existed);
      EXPECT_EQ(log.count(std::string("Manifest still locked after abort (") + c.stillLocked + ")"), 1u);
    }
    EXPECT_EQ(manifests->drafts.size(), c.drafts);
    ASSERT_EQ(manifests->aborts.size(), c.aborts);
    EXPECT_EQ(manifests->aborts[0].reason, "manifest_rotation");
    EXPECT_EQ(manifests->aborts[0].fileId, "f");
  }
  EXPECT_EQ(log.count("API Call - createDraft for DEK rotation"), 3u);  // once per operation
  EXPECT_EQ(log.count("createDraft failed (attempt 1/2)"), 3u);
  EXPECT_EQ(log.count("createDraft failed (attempt 2/2)"), 1u);
  EXPECT_EQ(log.count("Abort successful, retrying createDraft"), 2u);
  EXPECT_EQ(log.count("Abort failed with status 500 for manifest m"), 1u);
}

TEST_F(RotationClientTest, StatusMappingOfManifestOperations) {
  struct Case {
    Answer answer;
    SyncCode draft;
    SyncCode url;  // the upload-address step maps everything else to serverError
  };
  const std::vector<Case> cases{
      {{0, ""}, SyncCode::networkError, SyncCode::serverError},
      {{401, "{}"}, SyncCode::unauthorized, SyncCode::serverError},
      {{403, "{}"}, SyncCode::unauthorized, SyncCode::serverError},
      {{404, "{}"}, SyncCode::notFound, SyncCode::serverError},
      {{500, "{}"}, SyncCode::serverError, SyncCode::serverError},
      {{200, "{}"}, SyncCode::serverError, SyncCode::serverError},  // success without a record
      {{409, kQuotaBody}, SyncCode::outOfQuota, SyncCode::outOfQuota},
  };
  const std::vector<ob::vault::RotatedChunk> one{{0, ob::Bytes{1, 2, 3}}};
  for (const auto& c : cases) {
    manifests->script["draft"] = {c.answer};
    manifests->script["url"] = {c.answer};
    manifests->script["submit"] = {c.answer};
    EXPECT_EQ(thrownCode([&] { client->createManifestDraft(updateRequest(), kOptions); }), c.draft) << c.answer.status;
    EXPECT_EQ(thrownCode([&] { client->uploadRotatedChunks("v", "m", one, kSig, kOptions); }), c.url)
        << c.answer.status;
    if (c.url == SyncCode::serverError) EXPECT_EQ(lastError->statusCode(), c.answer.status);
    if (c.answer.body != kQuotaBody && c.answer.status != 200) {
      EXPECT_EQ(thrownCode([&] { client->submitManifest("v", "m", "ver", kSig, kOptions); }), c.draft);
    }
  }
  EXPECT_TRUE(manifests->aborts.empty());  // a full quota is answered before any abort
  manifests->script["draft"] = {{200, kNoRecord}};
  thrownCode([&] { client->createManifestDraft(updateRequest(), kOptions); });
  EXPECT_EQ(lastError->message(), "Failed to create draft");
  EXPECT_EQ(lastError->statusCode(), 200);
}

TEST_F(RotationClientTest, ChunkUploadHashesEachChunkAndChecksTheRoot) {
  CapturedLog log;
  manifests->script["url"] = {{200, R"({"url":"https://s/x","method":"PUT"})"}};
  EXPECT_NO_THROW(client->uploadRotatedChunks("v", "m", {}, kSig, kOptions));
  EXPECT_TRUE(manifests->calls.empty());
  EXPECT_TRUE(checkedRoots.empty());
  EXPECT_EQ(log.count("Uploading 0 rotated chunks for manifest: m"), 1u);
  EXPECT_EQ(log.count("All 0 chunks uploaded for manifest: m"), 1u);

  const std::vector<ob::vault::RotatedChunk> chunks{{0, ob::Bytes{'a'}}, {1, ob::Bytes{'b', 'c'}}};
  client->uploadRotatedChunks("v", "m", chunks, kSig, kOptions);
  EXPECT_EQ(manifests->calls, (std::vector<std::string>{"url", "s3", "url", "s3"}));
  ASSERT_EQ(manifests->urls.size(), 2u);
  const auto h0 = ob::MerkleTree::hashChunkData(chunks[0].data, 0);
  const auto h1 = ob::MerkleTree::hashChunkData(chunks[1].data, 1);
  EXPECT_EQ(manifests->urls[0].contentHash, ob::hexEncodedString(h0));
  EXPECT_EQ(manifests->urls[1].contentLength, 2);
  EXPECT_EQ(manifests->urls[1].reason, "manifest_rotation");
  EXPECT_EQ(checkedRoots, std::vector<std::string>{ob::MerkleTree::computeRoot({h0, h1})});
  EXPECT_EQ(log.count("Uploaded chunk 2/2"), 1u);

  failCheck = true;
  EXPECT_THROW(client->uploadRotatedChunks("v", "m", chunks, kSig, kOptions), ob::IntegrityError);
  EXPECT_EQ(log.count("Server hash verification failed"), 1u);

  // The first failing upload stops the operation.
  manifests->calls.clear();
  manifests->script["s3"] = {{403, "{}"}};
  EXPECT_EQ(thrownCode([&] { client->uploadRotatedChunks("v", "m", chunks, kSig, kOptions); }), SyncCode::serverError);
  EXPECT_EQ(lastError->statusCode(), 403);
  EXPECT_EQ(manifests->calls, (std::vector<std::string>{"url", "s3"}));
}

TEST_F(RotationClientTest, ChunkWithoutHashIsNeverSent) {
  CapturedLog log;
  manifests->script["url"] = {{200, R"({"url":"https://s/x","method":"PUT"})"}};
  DEKRotationAPIClient failing(nullptr, manifests, records, "https://h", {}, [](auto&&...) {},
                               [](ob::ByteView chunk, std::int64_t index) {
                                 if (index == 1) throw ob::IntegrityError::hashComputationFailed(nullptr);
                                 return ob::MerkleTree::hashChunkData(chunk, index);
                               });
  const std::vector<ob::vault::RotatedChunk> chunks{{0, ob::Bytes{'a'}}, {1, ob::Bytes{'b'}}, {2, ob::Bytes{'c'}}};
  EXPECT_THROW(failing.uploadRotatedChunks("v", "m", chunks, kSig, kOptions), ob::IntegrityError);
  EXPECT_EQ(manifests->calls, (std::vector<std::string>{"url", "s3"}));  // chunk 0 only
  EXPECT_EQ(log.count("Failed to compute hash for chunk 1"), 1u);
  EXPECT_EQ(log.count("All 3 chunks uploaded"), 0u);
}

TEST_F(RotationClientTest, RotationRecords) {
  const std::string rotation = R"({"id":"r1","vault_id":"v","rotate_id":"rot","status":"WAITING"})";
  records->answers = {{200, "{}"}, {200, R"({"data":[)" + rotation + "],\"total\":1}"}};
  EXPECT_TRUE(client->queryRotations({}, kOptions).empty());
  auto listed = client->queryRotations({"v", ob::vault::ServerVaultRotationStatus::waiting, 10, 0}, kOptions);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "r1");
  ASSERT_EQ(records->sent.size(), 2u);
  EXPECT_EQ(records->sent[0].url, "https://h/desktop/v1/my-vault/rotations");
  EXPECT_EQ(records->sent[0].method, "QUERY");
  EXPECT_EQ(records->sent[0].parameters->dump(), "{}");
  EXPECT_EQ(records->sent[1].parameters->dump(),
            R"({"filter":{"status":"WAITING","vault_id":"v"},"limit":10,"offset":0})");

  ob::vault::CreateRotationRequest create;
  create.vaultId = "v";
  create.rotateId = "rot";
  create.signing = kSig;
  records->answers = {{200, R"({"status":"OK","data":[)" + rotation + "]}"}, {200, R"({"status":"OK","data":[]})"},
                      {200, ""}, {409, R"({"error_code":"ROTATION_EXISTS"})"}};
  EXPECT_EQ(client->createRotation(create, kOptions).rotateId, "rot");
  EXPECT_EQ(records->sent.back().method, "POST");
  EXPECT_EQ(records->sent.back().url, "https://h/desktop/v1/my-vault/rotation");
  EXPECT_EQ(thrownCode([&] { client->createRotation(create, kOptions); }), SyncCode::invalidResponse);
  EXPECT_EQ(thrownCode([&] { client->createRotation(create, kOptions); }), SyncCode::serverError);  // no body
  EXPECT_EQ(thrownCode([&] { client->createRotation(create, kOptions); }), SyncCode::serverError);
  EXPECT_EQ(lastError->statusCode(), 409);

  ob::vault::UpdateRotationStatusRequest update{"v", "rot", ob::vault::ServerVaultRotationStatus::completed, kSig};
  records->answers = {{200, R"({"data":[{"status":"COMPLETED"}]})"}, {404, "{}"}, {0, ""}};
  EXPECT_EQ(client->updateRotationStatus(update, kOptions).status, ob::vault::ServerVaultRotationStatus::completed);
  EXPECT_EQ(records->sent.back().method, "PUT");
  EXPECT_EQ(thrownCode([&] { client->updateRotationStatus(update, kOptions); }), SyncCode::notFound);
  EXPECT_EQ(thrownCode([&] { client->updateRotationStatus(update, kOptions); }), SyncCode::networkError);
}

TEST_F(RotationClientTest, OutOfQuotaIsRecordedOnceAndClearedBySubmit) {
  const auto flagKey = ob::security::OBSecurity::shared().getOutOfQuotaKey("user-1", "ws");
  const auto sizeKey = ob::security::OBSecurity::shared().getQuotaSizeKey("user-1", "ws");
  ob::vault::CreateRotationRequest create;
  create.signing = kSig;
  records->answers = {{409, kQuotaBody}, {409, R"({"error_code":"OUT_OF_QUOTA"})"}};
  EXPECT_EQ(thrownCode([&] { client->createRotation(create, kOptions); }), SyncCode::outOfQuota);
  EXPECT_EQ(thrownCode([&] { client->createRotation(create, kOptions); }), SyncCode::outOfQuota);
  EXPECT_TRUE(notices.empty());  // nothing happens off the main queue
  mainQueue.drain();
  EXPECT_TRUE(defaults->boolForKey(flagKey));
  EXPECT_EQ(defaults->integerForKey(sizeKey), 1024);  // the second answer had no size: kept
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], nlohmann::json::object());

  manifests->script["submit"] = {{200, "{}"}};
  client->submitManifest("v", "m", "ver", kSig, kOptions);
  client->submitManifest("v", "m", "ver", kSig, kOptions);
  mainQueue.drain();
  EXPECT_FALSE(defaults->contains(flagKey));
  EXPECT_EQ(defaults->integerForKey(sizeKey), 1024);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], (nlohmann::json{{"cleared", true}}));
  EXPECT_EQ(manifests->submits[0].status, "ACTIVE");
  EXPECT_EQ(manifests->submits[0].reason, "manifest_rotation");

  // Nobody signed in: nothing stored, the notice every time.
  userId.reset();
  records->answers = {{409, kQuotaBody}, {409, kQuotaBody}};
  thrownCode([&] { client->createRotation(create, kOptions); });
  thrownCode([&] { client->createRotation(create, kOptions); });
  mainQueue.drain();
  EXPECT_EQ(notices.size(), 4u);
  EXPECT_FALSE(defaults->contains(flagKey));
}

TEST_F(RotationClientTest, OutOfQuotaIsBookedForTheInstalledSessionsUserAndWorkspace) {
  ob::sync::sessiontest::SignedInSession s("w-1");
  ob::sync::installSessionHooks(s.session);
  DEKRotationAPIClient wired(nullptr, manifests, records, "https://h", {{}, {}, defaults, &mainQueue, &center});
  ob::vault::CreateRotationRequest create;
  create.signing = kSig;
  records->answers = {{409, kQuotaBody}};
  EXPECT_EQ(thrownCode([&] { wired.createRotation(create, kOptions); }), SyncCode::outOfQuota);
  mainQueue.drain();
  EXPECT_TRUE(defaults->boolForKey(ob::security::OBSecurity::shared().getOutOfQuotaKey(s.userId, "w-1")));
  EXPECT_EQ(defaults->integerForKey(ob::security::OBSecurity::shared().getQuotaSizeKey(s.userId, "w-1")), 1024);
}

TEST(RotationQuotaSize, ReadsFirstElementIntegerOnly) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {R"({"data":[{"quota_size":5}]})", 5},      {R"({"data":[{"quota_size":"5"}]})", std::nullopt},
      {R"({"data":[{"quota_size":5.5}]})", std::nullopt}, {R"({"data":[]})", std::nullopt},
      {R"({"data":{"quota_size":5}})", std::nullopt},     {"not json", std::nullopt},
      {R"({"data":[{"quota_size":18446744073709551615}]})", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(quotaSizeFromResponseData(ob::Bytes(body.begin(), body.end())), expected) << body;
  }
}

TEST(ServerHashVerification, Outcomes) {
  const auto h0 = ob::hexEncodedString(ob::MerkleTree::hashChunkData(ob::Bytes{'a'}, 0));
  const auto h1 = ob::hexEncodedString(ob::MerkleTree::hashChunkData(ob::Bytes{'b'}, 1));
  const auto root = ob::MerkleTree::computeRootFromHexStrings({h0, h1});
  std::string upper = root;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  enum class Outcome { pass, network, mismatch, emptyHash, badHex };
  struct Case {
    Answer answer;
    std::string expected;
    Outcome outcome;
  };
  const std::vector<Case> cases{
      {{200, R"({"content_hashes":[")" + h0 + R"(",")" + h1 + R"("]})"}, root, Outcome::pass},
      {{200, R"({"content_hashes":[")" + h0 + R"(",")" + h1 + R"("]})"}, upper, Outcome::mismatch},
      {{200, R"({"content_hashes":[")" + h1 + R"(",")" + h0 + R"("]})"}, root, Outcome::mismatch},
      {{200, R"({"content_hashes":[]})"}, root, Outcome::pass},
      {{404, R"({"error_code":"NO_CONTENT_HASHES_FOUND"})"}, root, Outcome::pass},
      {{404, "not json"}, root, Outcome::network},
      {{500, R"({"error_code":"OTHER"})"}, root, Outcome::network},
      {{200, R"({"content_hashes":[")" + h0 + R"(",")" + h1 + R"(",""]})"}, root, Outcome::emptyHash},
      {{200, R"({"content_hashes":["abc"]})"}, root, Outcome::badHex},
      {{200, R"({"content_hashes":["zz"]})"}, root, Outcome::badHex},
  };
  for (const auto& c : cases) {
    ScriptedManifestClient client;
    client.script["hashes"] = {c.answer};
    try {
      verifyServerHash("m", "v", c.expected, RequestOptions("ws"), client);
      EXPECT_EQ(c.outcome, Outcome::pass) << c.answer.body;
    } catch (const OBNetworkError&) {
      EXPECT_EQ(c.outcome, Outcome::network) << c.answer.body;
    } catch (const ob::IntegrityError& e) {
      using IC = ob::IntegrityError::Code;
      const Outcome got = e.code() == IC::merkleRootMismatch ? Outcome::mismatch
                          : e.code() == IC::chunkHashMismatch ? Outcome::emptyHash
                                                              : Outcome::badHex;
      EXPECT_EQ(got, c.outcome) << c.answer.body;
      if (got == Outcome::emptyHash) EXPECT_EQ(e.chunkIndex(), 2);
    }
    EXPECT_EQ(client.calls, std::vector<std::string>{"hashes"});
    EXPECT_EQ(client.hashRequests[0], (ContentHashesRequestDTO{{"v", "m", std::nullopt}, 0, 1000}));
  }
}
