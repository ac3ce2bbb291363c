// Chunk listing and the verified download into staging, against the scripted loopback service
// through the real manifest client and presigned transfer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Utilities/Hex.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Integrity/MerkleTree.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/tests/EngineTestSupport.h"
#include "OBSync/tests/RegistryTestSupport.h"
#include "OBSync/tests/SlotTestSupport.h"
#include "tests/support/FakeService.h"

namespace ob::sync {
namespace {

namespace fs = std::filesystem;
using ob::test::FakeResponse;
using ob::test::FakeService;
using ob::testing::ManualExecutor;
using ob::testing::NoAuth;
using Kind = network::OBNetworkError::Kind;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::optional<std::string> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string chunkBytes(const std::string& version, int i) { return version + " sealed chunk " + std::to_string(i); }

std::string rootOf(const std::string& version, int count) {
  std::vector<Bytes> hashes;
  for (int i = 0; i < count; ++i) hashes.push_back(MerkleTree::hashChunkData(bytesOf(chunkBytes(version, i)), i));
  return MerkleTree::computeRoot(hashes);
}

class ChunkFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.start();
    engine = SyncEngine::create({&main, &clock, &executor, std::make_shared<NoAuth>()});
    useClient({});
    engine->setVaultDataDirectory(data);
    engine->setRepositories(db.repo, nullptr);
  }
  void TearDown() override { engine->stopBackgroundSync(); }

  void useClient(PresignedTransferOptions options) {
    client = std::make_shared<ManifestAPIClient>(network::OBNetwork::withAuthentication(std::make_shared<NoAuth>(std::string("token"))),
                                                 fake.baseURL(), VaultType::myVault, std::vector<std::string>{},
                                                 options);
    engine->setManifestAPIClient(client);
  }
  std::string listPath() const { return client->endpoint("chunk/by-manifest").substr(fake.baseURL().size()); }
  static std::string blobPath(int i) { return "/blob/f1/" + std::to_string(i); }
  std::string blobURL(int i) const { return fake.url(blobPath(i) + "?X-Amz-Signature=SECRETSIG" + std::to_string(i)); }
  std::vector<std::string> urls(int n) const {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(blobURL(i));
    return out;
  }
  void serve(const std::string& version, int n) {
    for (int i = 0; i < n; ++i) fake.respond(blobPath(i), FakeResponse::text(200, chunkBytes(version, i)));
  }
  bool download(const std::vector<std::string>& addresses, const ExpectedContent& expected,
                const ChunkStagingCommitter::RowWrite& alsoWrite = {}) {
    return engine->downloadEncryptedChunk(db.repo, addresses, "f1", std::string("m1"), expected, alsoWrite);
  }
  ChunkStagingArea staging() const { return ChunkStagingArea(data, "m1"); }
  std::vector<ChunkMetadata> rows() {
    return db.repo->getAllWithWhere<ChunkMetadata>("manifest_id = ? ORDER BY \"index\"", Bindings{std::string("f1")});
  }
  void addOldVersion(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string name = ChunkStagingArea::chunkName("f1", i);
      fs::create_directories(data);
      std::ofstream(data / (name + ".enc"), std::ios::binary) << chunkBytes("old", i);
      ChunkMetadata row;
      row.id = "old-" + std::to_string(i);
      row.manifestId = "f1";
      row.chunkName = name;
      row.index = i;
      db.repo->create(row);
    }
  }

  FakeService fake;
  ManualMainQueue main;
  ManualClock clock;
  ManualExecutor executor;
  ob::testing::SlotDataFixture db;
  TempFolder folder;
  fs::path data = folder.path() / "Data";
  std::shared_ptr<ManifestAPIClient> client;
  std::shared_ptr<SyncEngine> engine;
};

TEST(PresignedFileDownload, StreamsOnlyAWholeStatus200Body) {
  FakeService fake;
  fake.start();
  TempFolder folder;
  PresignedTransferOptions options;
  options.maxDownloadBytes = 1 << 20;
  const PresignedTransfer transfer(PresignedAddressPolicy{fake.baseURL(), {}}, options);
  const std::string body(300 * 1024, 'b');
  struct Case {
    const char* name;
    FakeResponse answer;
    bool stored;
  };
  const std::vector<Case> cases{
      {"200", FakeResponse::text(200, body), true},
      {"203", FakeResponse::text(203, body), false},
      {"206", FakeResponse::text(206, body), false},
      {"500", FakeResponse::text(500, "oops"), false},
      {"over the cap", FakeResponse::text(200, std::string((1 << 20) + 1, 'x')), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.respond("/obj", c.answer);
    const fs::path target = folder.path() / ("file-" + std::to_string(n++));
    std::string streamed;
    const auto response = transfer.downloadToFile(fake.url("/obj?sig=1"), target, [&](ByteView piece) {
      streamed.append(piece.begin(), piece.end());
    });
    EXPECT_EQ(response.isSuccess(), c.stored);
    EXPECT_EQ(fs::exists(target), c.stored);
    if (c.stored) {
      EXPECT_EQ(response.data, body.size());
      EXPECT_EQ(readFile(target), body);
      EXPECT_EQ(streamed, body);
    } else {
      EXPECT_TRUE(response.error.has_value());
    }
  }
  EXPECT_EQ(fake.requests("/obj").at(0).header("Authorization"), std::nullopt);

  // An existing file (or a link planted in its place) is never written through.
  const fs::path planted = folder.path() / "planted";
  fs::create_symlink(folder.path() / "elsewhere", planted);
  fake.respond("/obj", FakeResponse::text(200, body));
  EXPECT_FALSE(transfer.downloadToFile(fake.url("/obj"), planted).isSuccess());
  EXPECT_FALSE(fs::exists(folder.path() / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(planted));
}

nlohmann::json record(int i, const std::string& url) {
  return {{"id", "c" + std::to_string(i)}, {"chunk_id", "chunk-" + std::to_string(i)}, {"manifest_id", "m1"},
          {"urls", {url}}};
}

FakeResponse page(std::vector<nlohmann::json> records) {
  return FakeResponse::json(200, {{"data", nlohmann::json(std::move(records))}});
}

TEST_F(ChunkFetchTest, ListingPagesOneRecordAtATime) {
  enum class Ends { list, throwsNetwork, throwsNoData };
  struct Case {
    const char* name;
    std::vector<FakeResponse> answers;
    Ends ends;
    std::size_t records;
  };
  const std::vector<Case> cases{
      {"three records then not found", {page({record(0, blobURL(0))}), page({record(1, blobURL(1))}),
                                        page({record(2, blobURL(2))}), FakeResponse::empty(404)},
       Ends::list, 3},
      {"two records then an empty page", {page({record(0, blobURL(0))}), page({record(1, blobURL(1))}), page({})},
       Ends::list, 2},
      {"not found on the third page", {page({record(0, blobURL(0))}), page({record(1, blobURL(1))}),
                                       FakeResponse::empty(404)},
       Ends::list, 2},
      {"success without data on page two", {page({record(0, blobURL(0))}), FakeResponse::text(200, "")},
       Ends::throwsNoData, 0},
      {"server error on page two", {page({record(0, blobURL(0))}), FakeResponse::json(500, {{"error", "boom"}})},
       Ends::throwsNetwork, 0},
  };
  FileManifest row;
  row.id = "f1";
  row.manifestId = "m1";
  const network::VaultSignature signature{"v1", "msg", "SIGVALUE", "vk1", std::nullopt};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.script(listPath(), c.answers);
    const auto before = fake.requestCount(listPath());
    testing::RecordedLog log;
    std::vector<ChunkRecordDTO> got;
    switch (c.ends) {
      case Ends::list:
        got = engine->getChunksForManifest("pull", row, "v1", signature, network::RequestOptions("ws", "org"));
        ASSERT_EQ(got.size(), c.records);
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].chunkId, "chunk-" + std::to_string(k));
        break;
      case Ends::throwsNetwork:
        EXPECT_THROW(engine->getChunksForManifest("pull", row, "v1", signature, network::RequestOptions("ws", "org")),
                     network::OBNetworkError);
        break;
      case Ends::throwsNoData:
        EXPECT_ANY_THROW(engine->getChunksForManifest("pull", row, "v1", signature, network::RequestOptions("ws", "org")));
        break;
    }
    const auto requests = fake.requests(listPath());
    ASSERT_EQ(requests.size() - before, c.answers.size());
    for (std::size_t k = before; k < requests.size(); ++k) {
      const auto body = nlohmann::json::parse(requests[k].body);
      EXPECT_EQ(requests[k].method, "QUERY");
      EXPECT_EQ(body["offset"], k - before);
      EXPECT_EQ(body["limit"], 1);
      EXPECT_EQ(body["filter"]["manifest_id"], "m1");
      EXPECT_EQ(body["filter"]["file_id"], "f1");
      EXPECT_EQ(body["filter"]["reason"], "pull");
      EXPECT_EQ(body["signing"]["signature"], "SIGVALUE");
    }
    // Presigned queries and the request signature reach the log only redacted.
    const std::string text = log.all();
    EXPECT_EQ(text.find("SECRETSIG"), std::string::npos);
    EXPECT_EQ(text.find("SIGVALUE"), std::string::npos);
    EXPECT_NE(text.find("Getting chunks for manifest: m1"), std::string::npos);
  }
}

TEST_F(ChunkFetchTest, ListingSignatureByAge) {
  using namespace std::chrono_literals;
  fake.respond(listPath(), page({}));
  FileManifest row;
  row.id = "f1";
  row.manifestId = "m1";
  const network::VaultSignature argument{"v1", "m", "ARG", "vk1", std::nullopt};
  auto sent = [&] {
    engine->getChunksForManifest("", row, "v1", argument, network::RequestOptions("ws", "org"));
    return nlohmann::json::parse(fake.requests(listPath()).back().body)["signing"]["signature"].get<std::string>();
  };
  EXPECT_EQ(sent(), "ARG");  // none held, and none can be made without keys
  engine->storeSignature(network::VaultSignature{"v1", "m", "HELD", "vk1", std::nullopt});
  clock.advance(479s);
  EXPECT_EQ(sent(), "HELD");
  clock.advance(1s);
  EXPECT_EQ(sent(), "HELD");  // due for a refresh that yields nothing: the held one is sent
}

TEST_F(ChunkFetchTest, RowNeverPushedIsNotListed) {
  FileManifest row;
  row.id = "f1";
  for (const auto& manifestId : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    row.manifestId = manifestId;
    try {
      engine->getChunksForManifest("", row, "v1", {}, network::RequestOptions("ws", "org"));
      ADD_FAILURE() << "listed";
    } catch (const SyncEngineError& e) {
      EXPECT_EQ(e.code(), SyncEngineError::Code::notFound);
    }
  }
  EXPECT_EQ(fake.requestCount(listPath()), 0u);
}

TEST_F(ChunkFetchTest, VerifiedDownloadReplacesTheOldVersion) {
  addOldVersion(5);
  serve("new", 3);
  testing::RecordedLog log;
  bool rowWritten = false;
  EXPECT_TRUE(download(urls(3), ExpectedContent::merkleRoot(rootOf("new", 3)),
                       [&](SQLCipherRepositoryProtocol&) { rowWritten = true; }));
  EXPECT_TRUE(rowWritten);
  const auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(readFile(data / (r[i].chunkName + ".enc")), chunkBytes("new", i));
    EXPECT_EQ(r[i].chunkHash, hexEncodedString(MerkleTree::hashChunkData(bytesOf(chunkBytes("new", i)), i)));
  }
  EXPECT_FALSE(fs::exists(data / "f1_chunk_3.enc"));
  EXPECT_FALSE(fs::exists(staging().directory()));
  for (int i = 0; i < 3; ++i) {
    const auto request = fake.requests(blobPath(i)).at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
  }
  EXPECT_EQ(log.all().find("SECRETSIG"), std::string::npos);
}

TEST_F(ChunkFetchTest, PresignedAnswersThatFailKeepStaging) {
  struct Case {
    const char* name;
    std::optional<FakeResponse> answer;  // for chunk 1; none: its address is replaced
    std::string address;
    std::optional<std::int64_t> code;  // the "SyncEngine" error code, when it is one
  };
  const std::vector<Case> cases{
      {"204", FakeResponse::empty(204), "", 204},
      {"403", FakeResponse::json(403, {{"error", "denied"}}), "", 403},
      {"redirect to file", FakeResponse{302, {{"Location", "file:///etc/passwd"}}, "", {}}, "", 302},
      {"redirect off loopback", FakeResponse{301, {{"Location", "http://example.com/x"}}, "", {}}, "", 301},
      {"file address", std::nullopt, "file:///etc/passwd", std::nullopt},
      {"other host", std::nullopt, "http://example.com/blob", std::nullopt},
      {"not an address", std::nullopt, "::", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    staging().clear();
    serve("new", 3);
    auto addresses = urls(3);
    if (c.answer) fake.respond(blobPath(1), *c.answer);
    if (!c.address.empty()) addresses[1] = c.address;
    try {
      download(addresses, ExpectedContent::merkleRoot(rootOf("new", 3)));
      ADD_FAILURE() << "downloaded";
    } catch (const SyncEngine::ChunkDownloadError& e) {
      ASSERT_TRUE(c.code);
      EXPECT_EQ(e.code(), *c.code);
      EXPECT_EQ(std::string(e.what()),
                *c.code == -1 ? "Invalid chunk URL at index 1" : "HTTP error: " + std::to_string(*c.code));
    } catch (const network::OBNetworkError& e) {
      EXPECT_FALSE(c.code);
      EXPECT_EQ(e.kind(), Kind::invalidURL);
    }
    // Chunk 0 stays staged for the next attempt; nothing of chunk 1 and nothing committed.
    EXPECT_EQ(readFile(staging().chunkURL("f1", 0)), chunkBytes("new", 0));
    EXPECT_FALSE(fs::exists(staging().chunkURL("f1", 1)));
    EXPECT_TRUE(rows().empty());
  }
}

TEST_F(ChunkFetchTest, OverlongBodyIsRefused) {
  PresignedTransferOptions small;
  small.maxDownloadBytes = 16;
  useClient(small);
  fake.respond(blobPath(0), FakeResponse::text(200, std::string(64, 'x')));
  EXPECT_THROW(download(urls(1), ExpectedContent::unchecked()), network::OBNetworkError);
  EXPECT_FALSE(fs::exists(staging().chunkURL("f1", 0)));
  EXPECT_TRUE(fs::exists(staging().directory()));
  for (const auto& entry : fs::directory_iterator(staging().directory())) {
    EXPECT_EQ(entry.path().filename(), ChunkStagingArea::contentRecordName);  // no partial file left
  }
}

TEST_F(ChunkFetchTest, RetryDownloadsOnlyMissingChunks) {
  serve("new", 3);
  fake.respond(blobPath(2), FakeResponse::empty(403));
  const auto expected = ExpectedContent::merkleRoot(rootOf("new", 3));
  EXPECT_THROW(download(urls(3), expected), SyncEngine::ChunkDownloadError);
  fake.respond(blobPath(2), FakeResponse::text(200, chunkBytes("new", 2)));
  EXPECT_TRUE(download(urls(3), expected));
  EXPECT_EQ(fake.requestCount(blobPath(0)), 1u);
  EXPECT_EQ(fake.requestCount(blobPath(1)), 1u);
  EXPECT_EQ(fake.requestCount(blobPath(2)), 2u);
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(ChunkFetchTest, StagingOfOtherContentIsNotReused) {
  // A failed attempt for one version leaves chunk 0 staged; a newer version of the same
  // manifest must not be verified with it.
  serve("v1", 2);
  fake.respond(blobPath(1), FakeResponse::empty(500));
  EXPECT_THROW(download(urls(2), ExpectedContent::merkleRoot(rootOf("v1", 2))), SyncEngine::ChunkDownloadError);
  serve("v2", 2);
  EXPECT_TRUE(download(urls(2), ExpectedContent::merkleRoot(rootOf("v2", 2))));
  EXPECT_EQ(fake.requestCount(blobPath(0)), 2u);
  EXPECT_EQ(readFile(data / "f1_chunk_0.enc"), chunkBytes("v2", 0));
}

TEST_F(ChunkFetchTest, SpoiledReusedChunkIsDownloadedAfreshOnce) {
  const auto expected = ExpectedContent::merkleRoot(rootOf("new", 2));
  staging().ensureExists();
  staging().recordContent(ChunkStagingArea::contentFingerprint(expected));
  std::ofstream(staging().chunkURL("f1", 0), std::ios::binary) << "spoiled";
  serve("new", 2);
  EXPECT_TRUE(download(urls(2), expected));
  EXPECT_EQ(fake.requestCount(blobPath(0)), 1u);
  EXPECT_EQ(fake.requestCount(blobPath(1)), 2u);
  EXPECT_EQ(readFile(data / "f1_chunk_0.enc"), chunkBytes("new", 0));

  // Content that fails again after the fresh pass is rejected, the old version untouched.
  serve("evil", 2);
  const auto before = rows();
  EXPECT_FALSE(download(urls(2), ExpectedContent::merkleRoot(rootOf("other", 2))));
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(readFile(data / "f1_chunk_0.enc"), chunkBytes("new", 0));
  EXPECT_FALSE(fs::exists(staging().directory()));
}

TEST_F(ChunkFetchTest, NoAddresses) {
  struct Case {
    ExpectedContent expected;
    bool result;
    bool oldKept;
  };
  const std::vector<Case> cases{
      {ExpectedContent::empty(), true, false},
      {ExpectedContent::unchecked(), true, true},
      {ExpectedContent::merkleRootIfChunks("ab"), true, true},
      {ExpectedContent::merkleRoot("ab"), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ChunkStagingArea::contentFingerprint(c.expected));
    db.repo->deleteWithCondition<ChunkMetadata>("1 = 1");
    addOldVersion(2);
    staging().ensureExists();
    EXPECT_EQ(download({}, c.expected), c.result);
    EXPECT_EQ(rows().size(), c.oldKept ? 2u : 0u);
    EXPECT_EQ(fs::exists(data / "f1_chunk_1.enc"), c.oldKept);
    if (!c.result) EXPECT_FALSE(fs::exists(staging().directory()));
  }
}

TEST_F(ChunkFetchTest, UnsafePrefixTouchesNothing) {
  for (const std::string prefix : {std::string(129, 'a'), std::string("a.b"), std::string("../x")}) {
    EXPECT_THROW(engine->downloadEncryptedChunk(db.repo, urls(1), prefix, std::nullopt, ExpectedContent::unchecked()),
                 ChunkStagingCommitterError);
  }
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(fake.requestCount(blobPath(0)), 0u);
}

}  // namespace
}  // namespace ob::sync
