#include "devserver/tests/TestClient.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace ob::devserver::test {
namespace {

using testing::DevServerProcess;

// The client's presigned POST: form fields, then the file part "file" named "blob".
HttpResult uploadForm(const std::string& url, const json& fields, const std::string& data) {
  HttpResult result;
  CURL* curl = curl_easy_init();
  curl_mime* mime = curl_mime_init(curl);
  for (const auto& [name, value] : fields.items()) {
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.get<std::string>().c_str(), CURL_ZERO_TERMINATED);
  }
  curl_mimepart* file = curl_mime_addpart(mime);
  curl_mime_name(file, "file");
  curl_mime_filename(file, "blob");
  curl_mime_type(file, "application/octet-stream");
  curl_mime_data(file, data.data(), data.size());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
    std::string line(p, s * n);
    if (line.size() > 5 && (line.rfind("ETag:", 0) == 0 || line.rfind("etag:", 0) == 0)) {
      std::string v = line.substr(5);
      v.erase(0, v.find_first_not_of(' '));
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
      (*static_cast<std::map<std::string, std::string>*>(out))["etag"] = v;
    }
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
  result.curl = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_mime_free(mime);
  curl_easy_cleanup(curl);
  return result;
}

json draftBody(const std::string& vaultId, const std::string& fileId) {
  return json{{"parent_id", "root"}, {"vault_id", vaultId}, {"file_id", fileId}, {"encrypt_algorithm", "AES-256-GCM"},
              {"metadata_encrypted", "bWV0YQ=="}, {"vault_public_key", "cGs="}, {"vault_key_version", "vk1"},
              {"encap_algorithm", "ML-KEM-768"}, {"encap_dek_by_vault", "ZGVr"}, {"encap_cipher_text_by_vault", "Y3Q="},
              {"prev_version_id", ""}, {"signing", signing(vaultId)}, {"reason", "upload"},
              {"user_signing", {{"message", "m"}, {"signature", "s"}, {"user_key_version", "u"}}}};
}

json urlBody(const std::string& vaultId, const std::string& manifestId, int64_t length, const std::string& hash) {
  return json{{"vault_id", vaultId}, {"manifest_id", manifestId}, {"content_length", length}, {"content_hash", hash},
              {"signing", signing(vaultId)}, {"reason", "upload"}};
}

json submitBody(const std::string& vaultId, const json& draft, const std::string& status = "ACTIVE") {
  return json{{"vault_id", vaultId}, {"manifest_id", draft["manifest_id"]}, {"version_id", draft["version_id"]},
              {"status", status}, {"signing", signing(vaultId)}, {"reason", "upload"}};
}

json changesQuery(const std::string& vaultId, const std::string& after, int limit = 100, int offset = 0) {
  return json{{"filter", {{"vault_id", vaultId}, {"last_updated_time_gt", after}, {"reason", ""}}},
              {"limit", limit}, {"offset", offset}, {"signing", signing(vaultId)}};
}

class DevServerManifest : public ::testing::Test {
 protected:
  DevServerProcess server{{"--auto-sign-in", "--dev-admin", "--quota-bytes", "1000"}};
};

TEST_F(DevServerManifest, DraftUploadSubmitAndReadBack) {
  Session alice(server.baseUrl());
  const std::string vaultId = createVault(alice);
  auto draft = alice.call("POST", "/manifest/draft", draftBody(vaultId, "file-1"));
  ASSERT_EQ(draft.status, 200) << draft.body;
  const json d = draft.js()["data"][0];
  EXPECT_EQ(alice.call("POST", "/manifest/draft", draftBody(vaultId, "file-1")).status, 409) << "one open draft per file";

  auto status = alice.call("QUERY", "/sync-status/by-vault", json{{"filter", {{"vault_id", vaultId}}}, {"signing", signing(vaultId)}});
  ASSERT_EQ(status.js()["data"].size(), 1u);
  EXPECT_EQ(status.js()["data"][0]["manifest_id"], d["manifest_id"]);

  const std::string bytes = "encrypted chunk bytes";
  auto url = alice.call("POST", "/upload/generate-url", urlBody(vaultId, d["manifest_id"], bytes.size(), "h1"));
  ASSERT_EQ(url.status, 200) << url.body;
  const json target = url.js()["data"][0];
  EXPECT_TRUE(target["upload_id"].is_string());
  EXPECT_EQ(alice.call("PUT", "/manifest/submit", submitBody(vaultId, d)).status, 409) << "a chunk is missing";

  auto hashes = alice.call("QUERY", "/upload/content-hashes",
                           json{{"filter", {{"vault_id", vaultId}, {"manifest_id", d["manifest_id"]}}}, {"offset", 0}, {"limit", 10}});
  EXPECT_EQ(hashes.js()["data"][0]["content_hashes"], json({"h1"})) << "hashes of the open draft";

  EXPECT_EQ(uploadForm(target["link"], target["values"], bytes + "x").status, 400) << "length differs from content_length";
  auto uploaded = uploadForm(target["link"], target["values"], bytes);
  ASSERT_EQ(uploaded.status / 100, 2) << uploaded.body;
  EXPECT_EQ(uploaded.headers["etag"], "\"" + md5Hex(bytes) + "\"");

  auto submitted = alice.call("PUT", "/manifest/submit", submitBody(vaultId, d));
  ASSERT_EQ(submitted.status, 200) << submitted.body;
  EXPECT_EQ(submitted.js()["data"][0]["status"], "ACTIVE");

  auto changes = alice.call("QUERY", "/manifest/by-version-change", changesQuery(vaultId, "")).js();
  ASSERT_EQ(changes["data"].size(), 1u);
  const json rec = changes["data"][0];
  EXPECT_EQ(rec["file_id"], "file-1");
  EXPECT_EQ(rec["content_length"], bytes.size());
  EXPECT_EQ(rec["user_signing"]["user_key_version"], "u");
  EXPECT_TRUE(rec["id"].is_string());
  EXPECT_EQ(alice.call("QUERY", "/manifest/by-version-change", changesQuery(vaultId, rec["last_updated_time"])).js()["data"].size(), 0u);
  EXPECT_EQ(alice.call("POST", "/manifest/by-parent", json{{"filter", {{"vault_id", vaultId}, {"parent_id", "root"}}}}).js()["data"].size(), 1u);

  json chunkQuery{{"filter", {{"vault_id", vaultId}, {"manifest_id", d["manifest_id"]}, {"reason", "download"}}},
                  {"signing", signing(vaultId)}, {"offset", 0}, {"limit", 1}};
  auto chunk = alice.call("QUERY", "/chunk/by-manifest", chunkQuery);
  ASSERT_EQ(chunk.status, 200) << chunk.body;
  const std::string downloadUrl = chunk.js()["data"][0]["urls"][0];
  auto downloaded = http("GET", downloadUrl);
  EXPECT_EQ(downloaded.status, 200);
  EXPECT_EQ(downloaded.body, bytes);
  chunkQuery["offset"] = 1;
  EXPECT_EQ(alice.call("QUERY", "/chunk/by-manifest", chunkQuery).status, 404) << "past the last chunk";

  // Forged or expired addresses are refused.
  std::string forged = downloadUrl;
  forged[forged.size() - 1] = forged.back() == 'a' ? 'b' : 'a';
  EXPECT_EQ(http("GET", forged).status, 403);
  ASSERT_EQ(advanceClock(server.baseUrl(), 901).status, 200);
  EXPECT_EQ(http("GET", downloadUrl).status, 403);

  Session bob(server.baseUrl(), "bob@example.test", "device-b");
  EXPECT_EQ(bob.call("POST", "/manifest/draft", draftBody(vaultId, "file-2")).js()["error_code"], "SIGNATURE_VAULT_NOT_FOUND");
}

TEST_F(DevServerManifest, AbortDropsTheDraftItsObjectsAndItsQuota) {
  Session alice(server.baseUrl());
  const std::string vaultId = createVault(alice);
  const json d = alice.call("POST", "/manifest/draft", draftBody(vaultId, "file-1")).js()["data"][0];
  auto tooBig = alice.call("POST", "/upload/generate-url", urlBody(vaultId, d["manifest_id"], 1001, "h"));
  EXPECT_EQ(tooBig.status, 402);
  EXPECT_EQ(tooBig.js()["error_code"], "OUT_OF_QUOTA");
  EXPECT_EQ(tooBig.js()["data"][0]["quota_size"], 1000);
  const json target = alice.call("POST", "/upload/generate-url", urlBody(vaultId, d["manifest_id"], 600, "h")).js()["data"][0];
  EXPECT_EQ(alice.call("POST", "/upload/generate-url", urlBody(vaultId, d["manifest_id"], 600, "h2")).status, 402);
  ASSERT_EQ(uploadForm(target["link"], target["values"], std::string(600, 'z')).status / 100, 2);

  auto aborted = alice.call("PUT", "/manifest/abort", json{{"vault_id", vaultId}, {"manifest_id", d["manifest_id"]}, {"file_id", "file-1"},
                                                           {"signing", signing(vaultId)}, {"reason", "cancel"}});
  ASSERT_EQ(aborted.status, 200) << aborted.body;
  EXPECT_EQ(alice.call("QUERY", "/upload/content-hashes",
                       json{{"filter", {{"vault_id", vaultId}, {"manifest_id", d["manifest_id"]}}}, {"offset", 0}, {"limit", 10}})
                .js()["error_code"], "NO_CONTENT_HASHES_FOUND");
  // The address was for the dropped object: it no longer exists.
  EXPECT_EQ(uploadForm(target["link"], target["values"], std::string(600, 'z')).status, 404);
  json settings{{"filter", json::object()}, {"options", {{"quota_info", true}}}, {"signing", {{"message", "m"}, {"signature", "s"}, {"user_key_version", "v"}}}};
  EXPECT_EQ(alice.call("QUERY", "/my-setting", settings).js()["data"][0]["quota_info"]["used_size"], 0);
  EXPECT_EQ(alice.call("POST", "/manifest/draft", draftBody(vaultId, "file-1")).status, 200) << "the file may be drafted again";
}

TEST_F(DevServerManifest, RepeatedChunkAndRepeatedSubmitAreTheSameRequest) {
  // What a client killed mid-push sends again on resume must not add a chunk or a version.
  Session alice(server.baseUrl());
  const std::string vaultId = createVault(alice);
  const json d = alice.call("POST", "/manifest/draft", draftBody(vaultId, "file-1")).js()["data"][0];
  const json first = alice.call("POST", "/upload/generate-url", urlBody(vaultId, d["manifest_id"], 600, "h1")).js()["data"][0];
  auto again = alice.call("POST", "/upload/generate-url", urlBody(vaultId, d["manifest_id"], 600, "h1"));
  ASSERT_EQ(again.status, 200) << "no second reservation: 600 + 600 would exceed the quota of 1000";
  EXPECT_EQ(again.js()["data"][0]["upload_id"], first["upload_id"]);
  EXPECT_EQ(alice.call("POST", "/upload/generate-url", urlBody(vaultId, d["manifest_id"], 601, "h1")).js()["error_code"],
            "CONTENT_HASH_CONFLICT");
  ASSERT_EQ(uploadForm(first["link"], first["values"], std::string(600, 'a')).status / 100, 2);
  const json retry = again.js()["data"][0];
  ASSERT_EQ(uploadForm(retry["link"], retry["values"], std::string(600, 'a')).status / 100, 2) << "the same object again";
  auto hashes = alice.call("QUERY", "/upload/content-hashes",
                           json{{"filter", {{"vault_id", vaultId}, {"manifest_id", d["manifest_id"]}}}, {"offset", 0}, {"limit", 10}});
  EXPECT_EQ(hashes.js()["data"][0]["content_hashes"], json({"h1"}));

  auto submitted = alice.call("PUT", "/manifest/submit", submitBody(vaultId, d));
  ASSERT_EQ(submitted.status, 200) << submitted.body;
  auto resubmitted = alice.call("PUT", "/manifest/submit", submitBody(vaultId, d));
  ASSERT_EQ(resubmitted.status, 200) << resubmitted.body;
  EXPECT_EQ(resubmitted.js()["data"][0], submitted.js()["data"][0]);
  EXPECT_EQ(alice.call("PUT", "/manifest/submit", submitBody(vaultId, d, "DELETED")).status, 404)
      << "another status is not the same request";
  EXPECT_EQ(alice.call("QUERY", "/manifest/by-version-change", changesQuery(vaultId, "")).js()["data"].size(), 1u);

  // Once a newer version is current, the old one's submit is no longer answered as done.
  const json d2 = alice.call("POST", "/manifest/draft", draftBody(vaultId, "file-1")).js()["data"][0];
  ASSERT_EQ(alice.call("PUT", "/manifest/submit", submitBody(vaultId, d2)).status, 200);
  EXPECT_EQ(alice.call("PUT", "/manifest/submit", submitBody(vaultId, d)).status, 404);
}

TEST_F(DevServerManifest, ConcurrentSubmitsGiveStrictlyIncreasingTimes) {
  Session alice(server.baseUrl());
  const std::string vaultId = createVault(alice);
  constexpr int kThreads = 6, kPerThread = 8;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string file = "file-" + std::to_string(t) + "-" + std::to_string(i % 3);
        auto draft = alice.call("POST", "/manifest/draft", draftBody(vaultId, file));
        if (draft.status != 200) { ++failures; continue; }
        if (alice.call("PUT", "/manifest/submit", submitBody(vaultId, draft.js()["data"][0], i == 7 ? "DELETED" : "ACTIVE")).status != 200) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  // A reader paging with its cursor (page size 5) sees every version once, in strictly increasing time.
  std::string cursor;
  std::vector<std::string> times;
  std::set<std::string> ids;
  for (int guard = 0; guard < 100; ++guard) {
    auto page = alice.call("QUERY", "/manifest/by-version-change", changesQuery(vaultId, cursor, 5)).js()["data"];
    if (page.empty()) break;
    for (const auto& rec : page) {
      times.push_back(rec["last_updated_time"]);
      ids.insert(rec["id"]);
    }
    cursor = times.back();
  }
  EXPECT_EQ(times.size(), size_t(kThreads * kPerThread));
  EXPECT_EQ(ids.size(), times.size());
  for (size_t i = 1; i < times.size(); ++i) EXPECT_LT(times[i - 1], times[i]) << i;
  auto byId = alice.call("QUERY", "/manifest/by-version-change",
                         json{{"filter", {{"vault_id", vaultId}, {"file_id", "file-0-0"}, {"last_updated_time_gt", ""}, {"reason", ""}}},
                              {"signing", signing(vaultId)}}).js()["data"];
  EXPECT_EQ(byId.size(), 3u);
  for (const auto& rec : byId) EXPECT_EQ(rec["file_id"], "file-0-0");
}

}  // namespace
}  // namespace ob::devserver::test
