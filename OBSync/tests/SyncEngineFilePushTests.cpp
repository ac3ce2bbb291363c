// The engine's file push against a scripted loopback service: every answer of the draft,
// upload address, upload, content hashes and submit requests, and what the row, its chunk
// rows and the loop learn from it; the pending draft's resume and stale rules; the resume
// reconcile; chunk names; and what reaches the log.
#include <gtest/gtest.h>

#include "OBNetwork/Client/OBNetwork.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/tests/FilePushTestSupport.h"
#include "tests/support/FakeService.h"

namespace {

using namespace ob;
using namespace ob::sync;
using ob::test::FakeResponse;
using ob::test::FakeService;
using Then = SyncEngine::FilePushResult::Then;

const std::string kBase = "/desktop/v1";
const std::string kDraft = kBase + "/manifest/draft";
const std::string kURL = kBase + "/upload/generate-url";
const std::string kHashes = kBase + "/upload/content-hashes";
const std::string kSubmit = kBase + "/manifest/submit";
const std::string kAbort = kBase + "/manifest/abort";
const std::string kSecret = "PRESIGNEDSECRET";

nlohmann::json data(nlohmann::json record) { return {{"status", "OK"}, {"data", nlohmann::json::array({record})}}; }
FakeResponse refusal(int status, const std::string& code) {
  return FakeResponse::json(status, {{"status", "ERROR"}, {"error_code", code}, {"message", code}});
}

// Forwards to the real client; a scripted submit answer replaces the service's when set
// (an answer that is neither a success nor an error cannot come through HTTP).
class SubmitOverride final : public ManifestAPIProtocol {
 public:
  explicit SubmitOverride(std::shared_ptr<ManifestAPIProtocol> inner) : inner_(std::move(inner)) {}
  std::optional<OBNetworkResponse<ManifestSubmitResponseDTO>> submitAnswer;

  VaultType vaultType() const override { return inner_->vaultType(); }
  OBNetworkResponse<ManifestDraftCreateResponseDTO> createDraft(const ManifestDraftCreateRequestDTO& r,
                                                                OptionalRequestOptions o) const override {
    return inner_->createDraft(r, o);
  }
  OBNetworkResponse<ManifestSubmitResponseDTO> submitManifest(const ManifestSubmitRequestDTO& r,
                                                              OptionalRequestOptions o) const override {
    return submitAnswer ? *submitAnswer : inner_->submitManifest(r, o);
  }
  OBNetworkResponse<VoidResponse> abortFile(const AbortRequest& r, OptionalRequestOptions o) const override {
    return inner_->abortFile(r, o);
  }
  OBNetworkResponse<UploadGenerateURLResponseDTO> generateUploadURL(const UploadGenerateURLRequestDTO& r,
                                                                    OptionalRequestOptions o) const override {
    return inner_->generateUploadURL(r, o);
  }
  OBNetworkResponse<VoidResponse> uploadFileToS3(const PresignedUploadTarget& u, ByteView d,
                                                 std::optional<std::string> t) const override {
    return inner_->uploadFileToS3(u, d, std::move(t));
  }
  OBNetworkResponse<ManifestQueryResponseDTO> manifestsByParent(const ManifestByParentRequestDTO& r,
                                                                OptionalRequestOptions o) const override {
    return inner_->manifestsByParent(r, o);
  }
  OBNetworkResponse<ManifestQueryResponseDTO> manifestsByVersionChange(const ManifestByVersionChangeRequestDTO& r,
                                                                       std::optional<std::string> x,
                                                                       OptionalRequestOptions o) const override {
    return inner_->manifestsByVersionChange(r, std::move(x), o);
  }
  OBNetworkResponse<ManifestQueryResponseDTO> manifestById(const ManifestByIdRequestDTO& r,
                                                           OptionalRequestOptions o) const override {
    return inner_->manifestById(r, o);
  }
  OBNetworkResponse<ChunkByManifestResponseDTO> chunksByManifest(const ChunkByManifestRequestDTO& r,
                                                                 OptionalRequestOptions o) const override {
    return inner_->chunksByManifest(r, o);
  }
  OBNetworkResponse<ContentHashesResponseDTO> contentHashesByManifest(const ContentHashesRequestDTO& r,
                                                                      OptionalRequestOptions o) const override {
    return inner_->contentHashesByManifest(r, o);
  }
  OBNetworkResponse<SyncStatusByVaultResponseDTO> listSyncStatusByVault(const SyncStatusByVaultRequestDTO& r,
                                                                        OptionalRequestOptions o) const override {
    return inner_->listSyncStatusByVault(r, o);
  }
  OBNetworkResponse<Bytes> downloadFromPresignedURL(const std::string& u, std::optional<std::uint64_t> s) const override {
    return inner_->downloadFromPresignedURL(u, s);
  }

 private:
  std::shared_ptr<ManifestAPIProtocol> inner_;
};

// One file of two 64 KiB chunks, sealed in a data folder, its rows in a real slot database,
// an engine wired to a scripted service that accepts everything until a case says otherwise.
class FilePushFixture {
 public:
  explicit FilePushFixture(VaultType type = VaultType::myVault) {
    std::filesystem::create_directories(dataDir.path());
    file = ob::testing::SealedFile::write(dataDir.path(), "file-1", ob::testing::patternBytes(100'000, 7));
    file.store(*slot.repo, 100'000);
    service.start();
    deadStorage.start();
    deadStorage.stopListening();
    context = std::make_shared<ob::testing::PushVaultContext>("vault-1", type);
    auto network = network::OBNetwork::withAuthentication(std::make_shared<ob::test::FixedTokenAuth>("token"));
    api = std::make_shared<SubmitOverride>(
        std::make_shared<ManifestAPIClient>(network, service.url(kBase), type == VaultType::driveShare ? VaultType::myVault : type));
    SyncEngineEnvironment env;
    env.mainQueue = &mainQueue;
    env.clock = &clock;
    env.authService = std::make_shared<ob::test::FixedTokenAuth>("token");
    engine = SyncEngine::create(env);
    engine->setRepositories(slot.repo, nullptr);
    engine->setManifestAPIClient(api);
    engine->setVaultContext(context);
    engine->setVaultDataDirectory(dataDir.path());
    SyncEngine::FilePushHooks hooks;
    hooks.signContent = [this](const FileManifest& row, const std::string&) {
      ++signings;
      if (onSigning) onSigning();
      if (failSigningAt == signings) return std::optional<network::UserSigningObject>();
      return std::optional(ob::testing::testUserSigning(row));
    };
    hooks.signatureVaultNotFound = [this] { ++vaultGone; };
    hooks.parkDriveShareRow = [this](const FileManifest&, LiveSQLCipherRepository&) { ++parked; };
    hooks.refreshAgedSignature = [this]() -> std::optional<network::VaultSignature> {
      if (!refreshedSignature) return std::nullopt;
      return refreshedSignature;
    };
    hooks.checkpoint = [this](std::string_view point) {
      if (onCheckpoint) onCheckpoint(point);
    };
    engine->setFilePushHooks(hooks);

    service.respond(kDraft, FakeResponse::json(200, data({{"manifest_id", "M1"}, {"version_id", "ignored"}})));
    service.script(kURL, {addressFor(0), addressFor(1)});
    for (int i = 0; i < 2; ++i) {
      service.respond("/storage/c" + std::to_string(i),
                      FakeResponse{204, {{"ETag", "\"" + PresignedTransfer::md5Hex(file.sealed[i]) + "\""}}, "", {}});
    }
    service.respond(kHashes, FakeResponse::json(200, data({{"content_hashes", {*file.chunks[0].chunkHash,
                                                                                *file.chunks[1].chunkHash}}})));
    service.respond(kSubmit, FakeResponse::json(200, data({{"manifest_id", "M1"}, {"status", "ACTIVE"}})));
    service.respond(kAbort, FakeResponse::json(200, {{"status", "OK"}}));
  }

  FakeResponse addressFor(int chunk, const std::string& base = "") const {
    const std::string link = (base.empty() ? service.baseURL() : base) + "/storage/c" + std::to_string(chunk) +
                             "?expires=1&X-Amz-Signature=" + kSecret;
    return FakeResponse::json(200, data({{"link", link}, {"values", {{"key", "k" + std::to_string(chunk)}}},
                                         {"upload_id", "u" + std::to_string(chunk)}}));
  }

  SyncEngine::FilePushResult push(std::stop_token stop = {}) {
    auto job = ob::testing::jobFor(*slot.repo, "file-1", context);
    return engine->pushFileJob(job, engine->cycleConfiguration(), network::RequestOptions("ws", "org"), stop);
  }
  FileManifest row() { return *slot.repo->get<FileManifest>("file-1"); }
  std::vector<ChunkMetadata> chunks() {
    return slot.repo->getAllWithWhere<ChunkMetadata>("manifest_id = ? ORDER BY chunk_index", Bindings{"file-1"});
  }
  /// Records a pending draft on the row as an earlier push would have.
  void recordDraft(double ageSeconds, std::optional<std::string> root, bool withTime = true) {
    auto r = row();
    r.pendingDraftManifestId = "M0";
    r.pendingDraftVersionId = "V0";
    r.pendingDraftMerkleRoot = std::move(root);
    if (withTime) r.pendingDraftCreatedAt = clock.wallNow() - std::chrono::seconds(static_cast<long>(ageSeconds));
    slot.repo->update(r);
  }

  CapturedLog log;
  ob::testing::SlotDataFixture slot;
  TempFolder dataDir;
  ob::testing::SealedFile file;
  FakeService service, deadStorage;
  ManualMainQueue mainQueue;
  ManualClock clock;
  std::shared_ptr<ob::testing::PushVaultContext> context;
  std::shared_ptr<SubmitOverride> api;
  std::shared_ptr<SyncEngine> engine;
  int signings = 0, failSigningAt = 0, vaultGone = 0, parked = 0;
  std::optional<network::VaultSignature> refreshedSignature;
  std::function<void(std::string_view)> onCheckpoint;
  std::function<void()> onSigning;
};

enum class Draft { none, kept, expired };
enum class Step { draft, url, upload, hashes, submit };

struct AnswerCase {
  const char* name;
  Step step;
  std::function<void(FilePushFixture&)> script;
  int failures;
  Then then;
  std::optional<std::string> label;  // nothing: the badge is untouched
  Draft draft;
  bool synced = false;
  VaultType vaultType = VaultType::myVault;
};

std::string pathOf(Step s) {
  switch (s) {
    case Step::draft: return kDraft;
    case Step::url: return kURL;
    case Step::upload: return "/storage/c0";
    case Step::hashes: return kHashes;
    case Step::submit: return kSubmit;
  }
  return "";
}

std::function<void(FilePushFixture&)> answer(Step s, FakeResponse r) {
  return [s, r](FilePushFixture& f) { f.service.respond(pathOf(s), r); };
}

TEST(FilePushAnswers, EachAnswerLeavesTheRowTheCountAndTheLoopAsExpected) {
  const auto noAnswer = [](Step s) -> std::function<void(FilePushFixture&)> {
    switch (s) {
      case Step::draft: return [](FilePushFixture& f) { f.service.stopListening(); };
      case Step::url:
        return [](FilePushFixture& f) {
          f.onCheckpoint = [&f](std::string_view p) {
            if (p == "draft-recorded") f.service.stopListening();
          };
        };
      case Step::upload:
        return [](FilePushFixture& f) { f.service.script(kURL, {f.addressFor(0, f.deadStorage.baseURL())}); };
      default:
        // The submit's signing comes after the hash check: the service goes away there.
        return [](FilePushFixture& f) {
          f.onSigning = [&f] {
            if (f.signings == 2) f.service.stopListening();
          };
        };
    }
  };
  const std::vector<AnswerCase> cases = {
      {"accepted", Step::submit, [](FilePushFixture&) {}, 0, Then::successEnd, std::nullopt, Draft::none, true},
      {"draft 404", Step::draft, answer(Step::draft, refusal(404, "NOT_FOUND")), 1, Then::nextItem, std::nullopt, Draft::none},
      {"draft 409", Step::draft, answer(Step::draft, refusal(409, "DRAFT_ALREADY_OPEN")), 1, Then::nextItem, std::nullopt, Draft::none},
      {"draft 503", Step::draft, answer(Step::draft, refusal(503, "UNAVAILABLE")), 1, Then::nextItem, std::nullopt, Draft::none},
      {"draft no answer", Step::draft, noAnswer(Step::draft), 1, Then::nextItem, std::nullopt, Draft::none},
      {"draft 200 without body", Step::draft, answer(Step::draft, FakeResponse::empty(200)), 1, Then::nextItem, std::nullopt, Draft::none},
      {"draft vault gone", Step::draft, answer(Step::draft, refusal(404, "SIGNATURE_VAULT_NOT_FOUND")), 0, Then::endCall, std::nullopt, Draft::none},
      {"draft share gone, own vault", Step::draft, answer(Step::draft, refusal(404, "DRIVE_SHARING_NOT_FOUND")), 1, Then::nextItem, std::nullopt, Draft::none},
      {"draft share gone, drive share", Step::draft, answer(Step::draft, refusal(404, "DRIVE_SHARING_NOT_FOUND")), 1, Then::nextItem, std::nullopt, Draft::none, false, VaultType::driveShare},
      {"url 404", Step::url, answer(Step::url, refusal(404, "DRAFT_NOT_FOUND")), 1, Then::nextItem, "Upload failed", Draft::expired},
      {"url 409", Step::url, answer(Step::url, refusal(409, "CONFLICT")), 1, Then::nextItem, "Upload failed", Draft::expired},
      {"url 503", Step::url, answer(Step::url, refusal(503, "UNAVAILABLE")), 1, Then::nextItem, "Upload failed", Draft::kept},
      {"url 401", Step::url, answer(Step::url, refusal(401, "UNAUTHORIZED")), 1, Then::nextItem, "Upload failed", Draft::kept},
      {"url 429", Step::url, answer(Step::url, refusal(429, "TOO_MANY_REQUESTS")), 1, Then::nextItem, "Upload failed", Draft::kept},
      {"url no answer", Step::url, noAnswer(Step::url), 1, Then::nextItem, "Upload failed", Draft::kept},
      {"url 200 without body", Step::url, answer(Step::url, FakeResponse::empty(200)), 1, Then::nextItem, "Upload failed", Draft::kept},
      {"url out of quota", Step::url, answer(Step::url, refusal(402, "OUT_OF_QUOTA")), 1, Then::endCall, "Out of quota", Draft::kept},
      {"upload 503", Step::upload, answer(Step::upload, FakeResponse::empty(503)), 1, Then::nextItem, "Upload failed", Draft::kept},
      {"upload no answer", Step::upload, noAnswer(Step::upload), 1, Then::nextItem, "Upload failed", Draft::kept},
      {"upload ETag mismatch", Step::upload, answer(Step::upload, FakeResponse{204, {{"ETag", "\"00\""}}, "", {}}), 1, Then::nextItem, "Upload failed", Draft::kept},
      {"hashes differ", Step::hashes, answer(Step::hashes, FakeResponse::json(200, data({{"content_hashes", {"aa", "bb"}}}))), 1, Then::nextItem, "Upload failed", Draft::none},
      {"hashes none yet", Step::hashes, answer(Step::hashes, refusal(404, "NO_CONTENT_HASHES_FOUND")), 0, Then::successEnd, std::nullopt, Draft::none, true},
      {"submit 404", Step::submit, answer(Step::submit, refusal(404, "DRAFT_NOT_FOUND")), 1, Then::failureEnd, "Submit failed", Draft::expired},
      {"submit 422", Step::submit, answer(Step::submit, refusal(422, "INVALID")), 1, Then::failureEnd, "Submit failed", Draft::expired},
      {"submit 503", Step::submit, answer(Step::submit, refusal(503, "UNAVAILABLE")), 1, Then::failureEnd, "Submit failed", Draft::kept},
      {"submit 403", Step::submit, answer(Step::submit, refusal(403, "FORBIDDEN")), 1, Then::failureEnd, "Submit failed", Draft::kept},
      {"submit 408", Step::submit, answer(Step::submit, refusal(408, "TIMEOUT")), 1, Then::failureEnd, "Submit failed", Draft::kept},
      {"submit no answer", Step::submit, noAnswer(Step::submit), 1, Then::failureEnd, "Submit failed", Draft::kept},
      // An answer the client cannot read is not taken as accepted: the draft is kept, and the
      // next cycle's submit of the same version is answered as the same request.
      {"submit 200 without body", Step::submit, answer(Step::submit, FakeResponse::empty(200)), 1, Then::failureEnd, "Submit failed", Draft::kept},
      {"submit neither success nor error", Step::submit,
       [](FilePushFixture& f) {
         f.api->submitAnswer.emplace(std::nullopt, network::OBResponseMetadata(304, {}, 0, std::nullopt, "PUT", std::nullopt),
                                     std::nullopt);
       },
       1, Then::nextItem, std::nullopt, Draft::kept},
      {"submit signing fails", Step::submit, [](FilePushFixture& f) { f.failSigningAt = 2; }, 1, Then::nextItem, std::nullopt, Draft::kept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilePushFixture f(c.vaultType);
    c.script(f);
    const auto result = f.push();
    EXPECT_EQ(result.failures, c.failures);
    EXPECT_EQ(result.then, c.then);
    const auto row = f.row();
    EXPECT_EQ(row.isSync, c.synced);
    EXPECT_EQ(row.decorationLabel, c.label);
    EXPECT_EQ(row.decorationState, c.label ? FileDecorationState::error : FileDecorationState::none);
    switch (c.draft) {
      case Draft::none: EXPECT_FALSE(row.pendingDraftManifestId); break;
      case Draft::kept:
        EXPECT_EQ(row.pendingDraftManifestId, "M1");
        EXPECT_EQ(row.pendingDraftCreatedAt, std::chrono::time_point_cast<std::chrono::seconds>(f.clock.wallNow()));
        break;
      case Draft::expired:
        EXPECT_EQ(row.pendingDraftManifestId, "M1");
        EXPECT_EQ(row.pendingDraftCreatedAt, SyncEngine::expiredDraftTime());
        break;
    }
    if (c.synced) {
      EXPECT_EQ(row.manifestId, "M1");
      EXPECT_EQ(row.previousVersion, "v0");
      EXPECT_NE(row.currentVersion, "v0");
    }
    EXPECT_EQ(f.vaultGone, std::string(c.name) == "draft vault gone" ? 1 : 0);
    EXPECT_EQ(f.parked, c.vaultType == VaultType::driveShare ? 1 : 0);
    EXPECT_EQ(f.log.count(kSecret), 0u) << "a presigned query reached the log";
    // A failed chunk stage always asks the service to drop the upload.
    const bool chunkStage = c.step == Step::url || c.step == Step::upload || (c.step == Step::hashes && !c.synced);
    if (chunkStage) {
      EXPECT_GE(f.service.requestCount(kAbort) + (c.name == std::string("url no answer") ? 1 : 0), 1u);
    }
  }
}

TEST(FilePushAnswers, AFailedUploadMarksItsChunkAndAResumeSendsOnlyWhatIsMissing) {
  FilePushFixture f;
  f.service.respond("/storage/c1", FakeResponse::empty(503));
  f.push();
  auto chunks = f.chunks();
  EXPECT_EQ(chunks[0].uploadStatus, ChunkUploadStatus::uploaded);
  EXPECT_EQ(chunks[1].uploadStatus, ChunkUploadStatus::error);
  // The row's badge is "error": the resume skips the hash query and sends the second chunk only.
  f.service.respond("/storage/c1", FakeResponse{204, {{"ETag", "\"" + PresignedTransfer::md5Hex(f.file.sealed[1]) + "\""}}, "", {}});
  f.service.script(kURL, {f.addressFor(1)});
  const auto before = f.service.requestCount("/storage/c0");
  const auto result = f.push();
  EXPECT_EQ(result.then, Then::successEnd);
  EXPECT_EQ(f.service.requestCount("/storage/c0"), before);
  EXPECT_EQ(f.service.requestCount(kDraft), 1u);
  EXPECT_TRUE(f.row().isSync);
}

struct DraftAgeCase {
  const char* name;
  double age;
  bool sameRoot;
  bool withTime;
  bool resumed;  // otherwise a new draft, after an abort when a draft was recorded
  std::size_t aborts;
};

TEST(FilePushDrafts, APendingDraftIsResumedWhileYoungAndUnchangedElseReplaced) {
  const std::vector<DraftAgeCase> cases = {
      {"1199 s", 1199, true, true, true, 0},
      {"1200 s", 1200, true, true, false, 1},
      {"in the future", -600, true, true, true, 0},
      {"content changed", 10, false, true, false, 1},
      {"no recorded time", 10, true, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilePushFixture f;
    f.recordDraft(c.age, c.sameRoot ? std::optional(f.file.merkleRoot) : std::nullopt, c.withTime);
    f.service.respond(kAbort, refusal(404, "DRAFT_NOT_FOUND"));  // a refused abort changes nothing
    const auto result = f.push();
    EXPECT_EQ(result.then, Then::successEnd);
    EXPECT_EQ(f.service.requestCount(kAbort), c.aborts);
    EXPECT_EQ(f.service.requestCount(kDraft), c.resumed ? 0u : 1u);
    const auto submitted = nlohmann::json::parse(f.service.requests(kSubmit).at(0).body);
    EXPECT_EQ(submitted["manifest_id"], c.resumed ? "M0" : "M1");
    EXPECT_EQ(submitted["file_id"], "file-1");
    if (!c.resumed) {
      const auto draft = nlohmann::json::parse(f.service.requests(kDraft).at(0).body);
      EXPECT_EQ(draft["file_id"], "file-1");
      EXPECT_EQ(draft["manifest_id"], "file-1");
      EXPECT_EQ(draft["prev_version_id"], "v0");
      EXPECT_EQ(draft["version_id"], submitted["version_id"]) << "the version sent with the draft is submitted";
    }
    const auto row = f.row();
    EXPECT_TRUE(row.isSync);
    EXPECT_FALSE(row.pendingDraftManifestId);
    EXPECT_EQ(row.currentVersion, submitted["version_id"].get<std::string>());
  }
}

TEST(FilePushDrafts, ContentClaimedWithoutChunkRowsWaitsUncountedAndAnEmptyFileGoesStraightToSubmit) {
  FilePushFixture f;
  auto job = ob::testing::jobFor(*f.slot.repo, "file-1", f.context);
  job.chunks.clear();
  auto result = f.engine->pushFileJob(job, f.engine->cycleConfiguration(), network::RequestOptions("ws", "org"), {});
  EXPECT_EQ(result.failures, 0);
  EXPECT_EQ(result.then, Then::nextItem);
  EXPECT_EQ(f.service.requests().size(), 0u);
  EXPECT_EQ(f.log.count("but 0 chunks"), 1u);

  job.row.originalSize = 0;
  job.row.merkleRoot.reset();
  f.service.respond(kHashes, refusal(404, "NO_CONTENT_HASHES_FOUND"));
  result = f.engine->pushFileJob(job, f.engine->cycleConfiguration(), network::RequestOptions("ws", "org"), {});
  EXPECT_EQ(result.then, Then::successEnd);
  EXPECT_EQ(f.service.requestCount(kURL), 0u);
  EXPECT_EQ(f.service.requestCount(kSubmit), 1u);
}

TEST(FilePushResume, TheServiceHashListDecidesWhichUploadedChunksStayUploaded) {
  using S = ChunkUploadStatus;
  auto both = [](FilePushFixture& f, bool upper, bool repeat = true) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : f.file.chunks) {
      std::string h = *c.chunkHash;
      if (upper) std::transform(h.begin(), h.end(), h.begin(), ::toupper);
      list.push_back(h);
      if (repeat) list.push_back(h);  // repeats count once
    }
    return FakeResponse::json(200, data({{"content_hashes", list}}));
  };
  struct Case {
    const char* name;
    std::vector<S> stored;
    std::function<FakeResponse(FilePushFixture&)> answer;
    std::vector<int> sent;  // chunks uploaded again
    std::size_t hashLine;   // the "server has 2/2" line
  };
  const std::vector<Case> cases = {
      {"server holds both, upper case", {S::uploaded, S::uploaded}, [&](FilePushFixture& f) { return both(f, true); }, {}, 1},
      {"pending rows are sent although listed", {S::pending, S::uploaded}, [&](FilePushFixture& f) { return both(f, false); }, {0}, 1},
      {"error rows are sent although listed", {S::error, S::uploaded}, [&](FilePushFixture& f) { return both(f, false); }, {0}, 1},
      {"server lacks one", {S::uploaded, S::uploaded},
       [](FilePushFixture& f) { return FakeResponse::json(200, data({{"content_hashes", {*f.file.chunks[0].chunkHash}}})); }, {1}, 0},
      {"server has none", {S::uploaded, S::uploaded}, [](FilePushFixture&) { return refusal(404, "NO_CONTENT_HASHES_FOUND"); }, {0, 1}, 0},
      {"query fails: local state", {S::uploaded, S::pending}, [](FilePushFixture&) { return refusal(503, "UNAVAILABLE"); }, {1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilePushFixture f;
    f.recordDraft(10, f.file.merkleRoot);
    auto stored = f.chunks();
    for (std::size_t i = 0; i < stored.size(); ++i) f.slot.repo->update(stored[i].updated({.uploadStatus = c.stored[i]}));
    // The reconcile's answer, then the hash check before the submit (both hashes held).
    f.service.script(kHashes, {c.answer(f), both(f, false, false)});
    std::vector<FakeResponse> addresses;
    for (int i : c.sent) addresses.push_back(f.addressFor(i));
    if (!addresses.empty()) f.service.script(kURL, addresses);
    const auto result = f.push();
    EXPECT_EQ(result.then, Then::successEnd);
    EXPECT_EQ(f.service.requestCount("/storage/c0") + f.service.requestCount("/storage/c1"), c.sent.size());
    EXPECT_EQ(f.log.count("server has 2/2 chunks"), c.hashLine);
    EXPECT_EQ(f.service.requestCount(kDraft), 0u);
  }
}

TEST(FilePushChunks, AChunkNameThatIsNotOneComponentFailsBeforeAnyFileIsOpened) {
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", "/etc/passwd", "a\\b",
                                                         std::string("a\0b", 3)}) {
    EXPECT_FALSE(SyncEngine::chunkFilePath("/data", bad)) << bad;
  }
  EXPECT_EQ(SyncEngine::chunkFilePath("/data", "M_chunk_0"), std::filesystem::path("/data/M_chunk_0.enc"));

  FilePushFixture f;
  auto evil = f.chunks()[0];
  evil.chunkName = "../../outside";
  f.slot.repo->update(evil);
  const auto result = f.push();
  EXPECT_EQ(result.failures, 1);
  EXPECT_EQ(f.service.requestCount(kURL), 0u) << "nothing was asked for the chunk";
  EXPECT_EQ(f.row().decorationLabel, "Upload failed");
  EXPECT_EQ(f.log.count("Invalid chunk name"), 1u);
}

TEST(FilePushChunks, DeadDraftStatusesAreOnlyThoseThatNameTheDraftGone) {
  for (std::int64_t s : {400, 404, 409, 410, 422}) EXPECT_TRUE(SyncEngine::isDeadDraftStatus(s)) << s;
  for (std::int64_t s : {0, 200, 401, 403, 408, 429, 499, 500, 503}) EXPECT_FALSE(SyncEngine::isDeadDraftStatus(s)) << s;
}

TEST(FilePushChunks, AnAgedSignatureIsReplacedForTheNextRequests) {
  FilePushFixture f;
  f.refreshedSignature = ob::testing::PushVaultContext::signature("vault-1");
  f.refreshedSignature->signature = "ZnJlc2g=";
  const auto result = f.push();
  EXPECT_EQ(result.then, Then::successEnd);
  for (const auto& r : f.service.requests(kURL)) {
    EXPECT_EQ(nlohmann::json::parse(r.body)["signing"]["signature"], "ZnJlc2g=");
  }
  EXPECT_EQ(nlohmann::json::parse(f.service.requests(kSubmit).at(0).body)["signing"]["signature"], "ZnJlc2g=");
  EXPECT_EQ(f.log.count("Signature refreshed in chunk upload loop"), 2u);
}

TEST(FilePushChunks, AStopDuringTheChunkStageLeavesTheRowPendingUncounted) {
  FilePushFixture f;
  std::stop_source stop;
  f.service.respond("/storage/c0", FakeResponse::empty(503));
  stop.request_stop();
  const auto result = f.push(stop.get_token());
  EXPECT_EQ(result.then, Then::endCall);
  EXPECT_EQ(result.failures, 0);
  const auto row = f.row();
  EXPECT_EQ(row.decorationState, FileDecorationState::none);
  EXPECT_EQ(row.pendingDraftManifestId, "M1");
  EXPECT_EQ(f.chunks()[0].uploadStatus, ChunkUploadStatus::pending) << "not marked failed";
  EXPECT_EQ(f.log.count("Push interrupted by lock/stop"), 1u);
}

}  // namespace
