#include <gtest/gtest.h>

#include "OBSync/API/PresignedTransfer.h"
#include "tests/support/FakeService.h"

using namespace ob::sync;
using ob::network::OBNetworkError;
using ob::test::FakeResponse;
using ob::test::FakeService;
using Kind = OBNetworkError::Kind;

namespace {

ob::Bytes bytes(const std::string& s) { return ob::Bytes(s.begin(), s.end()); }

class PresignedTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { fake.start(); }

  PresignedTransfer transfer(PresignedTransferOptions options = {}) {
    return PresignedTransfer(PresignedAddressPolicy{fake.baseURL(), {}}, options, [] { return std::string("FIXED"); });
  }

  FakeService fake;
};

}  // namespace

TEST(PresignedFormatTest, Md5Vectors) {
  EXPECT_EQ(PresignedTransfer::md5Hex({}), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(PresignedTransfer::md5Hex(bytes("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(PresignedFormatTest, GoldenMultipartFrame) {
  auto [head, tail] = PresignedTransfer::multipartFrame("Boundary-B", {{"key", "k/1"}, {"policy", "p"}}, "file",
                                                        "blob", "application/octet-stream");
  EXPECT_EQ(head + "DATA" + tail,
            "--Boundary-B\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nk/1\r\n"
            "--Boundary-B\r\nContent-Disposition: form-data; name=\"policy\"\r\n\r\np\r\n"
            "--Boundary-B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\nDATA\r\n--Boundary-B--\r\n");
}

TEST(PresignedFormatTest, AddressPolicy) {
  PresignedAddressPolicy loop{"http://127.0.0.1:8080/api", {}};
  PresignedAddressPolicy remote{"https://api.example.com", {"storage.example.net"}};
  struct Case {
    const PresignedAddressPolicy* policy;
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases{
      {&loop, "http://127.0.0.1:9000/b/k?sig=1", true},
      {&loop, "http://localhost:9000/b/k", true},
      {&loop, "http://[::1]:9000/b/k", true},
      {&loop, "file:///etc/passwd", false},
      {&loop, "ftp://127.0.0.1/x", false},
      {&loop, "http://example.com/x", false},
      {&loop, "http://user:pw@127.0.0.1/x", false},
      {&loop, "/relative/path", false},
      {&loop, "", false},
      {&remote, "https://storage.example.net/b/k?X-Amz-Signature=s", true},
      {&remote, "https://API.example.com/b", true},
      {&remote, "http://storage.example.net/b/k", false},
      {&remote, "https://evil.example.org/b/k", false},
      {&remote, "http://127.0.0.1/b/k", false},
      {&remote, "gopher://storage.example.net/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!c.policy->refusal(c.url), c.allowed) << c.url;
  EXPECT_EQ(PresignedTransfer::redacted("https://s.example.net/b/k?X-Amz-Signature=secret"), "https://s.example.net/b/k");
}

TEST(PresignedFormatTest, TransferResults) {
  EXPECT_FALSE((BackgroundDownloadResult{std::nullopt, 204, std::nullopt}.isSuccess()));
  EXPECT_TRUE((BackgroundDownloadResult{"file:///tmp/x", 204, std::nullopt}.isSuccess()));
  EXPECT_TRUE((BackgroundUploadResult{299, {}, std::nullopt}.isSuccess()));
  EXPECT_FALSE((BackgroundUploadResult{300, {}, std::nullopt}.isSuccess()));
}

TEST_F(PresignedTransferTest, UploadSendsTheFormAndChecksTheETag) {
  const std::string md5 = PresignedTransfer::md5Hex(bytes("chunk"));
  std::string upper = md5;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::optional<std::string> etag;
    bool ok;
  };
  const std::vector<Case> cases{{md5, true},           {"\"" + upper + "\"", true}, {"\"" + md5 + "-2\"", false},
                                {std::nullopt, false}, {"\"0000\"", false}};
  for (const auto& c : cases) {
    FakeResponse r = FakeResponse::empty(204);
    if (c.etag) r.headers.emplace_back("ETag", *c.etag);
    fake.respond("/store/k", r);
    auto res = transfer().uploadFileToS3({fake.url("/store/k?sig=s"), "PUT", FormFields{{"key", "k"}}}, bytes("chunk"));
    EXPECT_EQ(res.isSuccess(), c.ok) << c.etag.value_or("<none>");
    EXPECT_EQ(res.metadata.status.code, 204);
    if (!c.ok) {
      ASSERT_TRUE(res.error);
      EXPECT_EQ(res.error->error, OBNetworkError::unknown("ETag mismatch"));
      EXPECT_FALSE(res.error->statusCode);
    }
  }
  auto sent = fake.requests("/store/k").back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header("Content-Type"), "multipart/form-data; boundary=Boundary-FIXED");
  EXPECT_FALSE(sent.header("Authorization"));
  EXPECT_FALSE(sent.header("Cookie"));
  EXPECT_EQ(sent.body,
            "--Boundary-FIXED\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nk\r\n"
            "--Boundary-FIXED\r\nContent-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\nchunk\r\n--Boundary-FIXED--\r\n");
}

TEST_F(PresignedTransferTest, UploadFormChoice) {
  FakeResponse ok = FakeResponse::empty(204);
  ok.headers.emplace_back("ETag", "\"" + PresignedTransfer::md5Hex(bytes("x")) + "\"");
  fake.respond("/s", ok);
  auto t = transfer();
  EXPECT_TRUE(t.uploadFileToS3({fake.url("/s"), "post", FormFields{}}, bytes("x")).isSuccess());
  for (const PresignedUploadTarget& refused :
       {PresignedUploadTarget{fake.url("/s"), "PUT", std::nullopt}, PresignedUploadTarget{fake.url("/s"), "PUT", FormFields{}},
        PresignedUploadTarget{fake.url("/s"), std::nullopt, FormFields{}}}) {
    auto res = t.uploadFileToS3(refused, bytes("x"));
    ASSERT_TRUE(res.error);
    EXPECT_EQ(res.error->error, OBNetworkError::unknown("Unsupported upload method"));
    EXPECT_EQ(res.metadata.status.code, 0);
  }
  EXPECT_EQ(fake.requestCount("/s"), 1u);
}

TEST_F(PresignedTransferTest, FieldsThatWouldForgePartsAreRefusedUnsent) {
  auto t = transfer();
  for (const FormFields& bad : {FormFields{{"a\r\nX", "v"}}, FormFields{{"k", "v\r\n--Boundary-FIXED"}},
                                FormFields{{"k\"", "v"}}, FormFields{{"k", std::string("v\0w", 3)}}}) {
    auto res = t.uploadToPresignedPOST(fake.url("/s"), bad, bytes("x"), "file", "blob", "application/octet-stream");
    ASSERT_TRUE(res.error);
    EXPECT_EQ(res.error->error.kind(), Kind::unknown);
    EXPECT_EQ(res.metadata.status.code, 0);
  }
  EXPECT_EQ(fake.requestCount("/s"), 0u);
}

TEST_F(PresignedTransferTest, RefusedAddressesSendNothing) {
  auto t = transfer();
  for (const std::string url : {"file:///etc/passwd", "http://example.com/s", "ftp://127.0.0.1/s", "no address",
                                "https://other.example.org/s"}) {
    auto down = t.downloadFromPresignedURL(url);
    auto up = t.uploadFileToS3({url, "POST", FormFields{}}, bytes("x"));
    for (const auto* err : {&down.error, &up.error}) {
      ASSERT_TRUE(*err) << url;
      EXPECT_EQ((*err)->error.kind(), Kind::invalidURL) << url;
    }
    EXPECT_EQ(down.metadata.status.code, -3);
    EXPECT_EQ(up.metadata.status.code, -3);
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(PresignedTransferTest, RedirectsAreNeverFollowed) {
  for (const std::string& target : std::vector<std::string>{"file:///etc/passwd", "http://example.com/x", fake.url("/elsewhere")}) {
    FakeResponse r = FakeResponse::text(302, "moved");
    r.headers.emplace_back("Location", target);
    fake.respond("/r", r);
    fake.respond("/elsewhere", FakeResponse::text(200, "secret"));
    auto res = transfer().downloadFromPresignedURL(fake.url("/r"));
    EXPECT_FALSE(res.data);
    ASSERT_TRUE(res.error);
    EXPECT_EQ(res.error->error, OBNetworkError::unknown("HTTP 302"));
  }
  EXPECT_EQ(fake.requestCount("/elsewhere"), 0u);
}

TEST_F(PresignedTransferTest, DownloadStatusesAndBodies) {
  struct Case {
    int status;
    std::optional<OBNetworkError> error;
  };
  const std::vector<Case> cases{{200, std::nullopt},
                                {304, OBNetworkError::unknown("HTTP 304")},
                                {401, OBNetworkError(Kind::unauthorized)},
                                {403, OBNetworkError(Kind::forbidden)},
                                {404, OBNetworkError(Kind::notFound)},
                                {409, OBNetworkError::clientError(409)},
                                {503, OBNetworkError::serverError(503)}};
  for (const auto& c : cases) {
    fake.respond("/d", FakeResponse::text(c.status, "body-bytes", "application/octet-stream"));
    auto res = transfer().downloadFromPresignedURL(fake.url("/d?X-Sig=1"));
    EXPECT_EQ(res.metadata.status.code, c.status);
    if (!c.error) {
      ASSERT_TRUE(res.data);
      EXPECT_EQ(*res.data, bytes("body-bytes"));
    } else {
      EXPECT_FALSE(res.data);
      ASSERT_TRUE(res.error);
      EXPECT_EQ(res.error->error, *c.error) << c.status;
      EXPECT_EQ(res.error->statusCode, c.status);
    }
  }
}

TEST_F(PresignedTransferTest, OverLongDownloadStopsWithoutData) {
  fake.respond("/big", FakeResponse::text(200, std::string(4096, 'x'), "application/octet-stream"));
  auto t = transfer(PresignedTransferOptions{std::chrono::seconds(60), std::chrono::seconds(60), 1024});
  auto capped = t.downloadFromPresignedURL(fake.url("/big"));
  EXPECT_FALSE(capped.data);
  ASSERT_TRUE(capped.error);
  EXPECT_EQ(capped.error->error.kind(), Kind::unknown);
  auto tighter = transfer().downloadFromPresignedURL(fake.url("/big"), 4095);
  EXPECT_FALSE(tighter.data);
  EXPECT_TRUE(transfer().downloadFromPresignedURL(fake.url("/big"), 4096).data);
}

TEST_F(PresignedTransferTest, TransportFailures) {
  FakeResponse slow = FakeResponse::empty(204);
  slow.delay = std::chrono::milliseconds(1500);
  fake.respond("/slow", slow);
  auto t = transfer(PresignedTransferOptions{std::chrono::milliseconds(100), std::chrono::milliseconds(100), 1024});
  auto up = t.uploadFileToS3({fake.url("/slow"), "POST", FormFields{}}, bytes("x"));
  ASSERT_TRUE(up.error);
  EXPECT_EQ(up.error->error.kind(), Kind::timeout);
  EXPECT_EQ(up.metadata.status.code, 0);

  fake.stopListening();
  auto refused = transfer().downloadFromPresignedURL(fake.url("/d"));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->error.kind(), Kind::unknown);
  EXPECT_FALSE(refused.error->error.text().empty());
}
