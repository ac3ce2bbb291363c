#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "OBCore/Concurrency/Clock.h"
#include "OBi18n/localisation-kit/Errors/L10nError.h"
#include "OBi18n/localisation-kit/Facade/L10n.h"
#include "OBi18n/localisation-kit/Remote/L10nCaches.h"
#include "OBi18n/localisation-kit/Remote/L10nHTTPClient.h"
#include "OBi18n/localisation-kit/Remote/L10nS3Sync.h"
#include "OBi18n/localisation-kit/Remote/S3Manifest.h"
#include "OBi18n/localisation-kit/Remote/SyncScheduler.h"
#include "OBi18n/tests/RemoteSupport.h"

using namespace ob::i18n;
namespace fs = std::filesystem;

// ---- Manifest

TEST(S3ManifestTest, DecodesEntriesWithAndWithoutUpdatedAt) {
  auto d = decodeS3Manifest(R"({"en":{"file":"en.json","version":"1","etag":"\"e1\"","keys":3,"updated_at":"2026-01-01"},
                                "vi":{"file":"sub/vi.json","version":"2","etag":"W/\"v\"","keys":-1,"extra":true}})");
  ASSERT_EQ(d.manifest.size(), 2u);
  EXPECT_EQ(d.manifest["en"].etag, "\"e1\"");
  EXPECT_EQ(d.manifest["en"].updatedAt, "2026-01-01");
  EXPECT_EQ(d.manifest["vi"].file, "sub/vi.json");
  EXPECT_EQ(d.manifest["vi"].keys, -1);
  EXPECT_FALSE(d.manifest["vi"].updatedAt);
  EXPECT_TRUE(d.dropped.empty());
  // What is written back decodes to the same manifest.
  EXPECT_EQ(decodeS3Manifest(encodeS3Manifest(d.manifest)).manifest, d.manifest);
}

TEST(S3ManifestTest, AnyMalformedEntryFailsTheWholeManifest) {
  const char* bad[] = {
      "",
      "[]",
      R"([{"file":"en.json"}])",
      R"({"en":"en.json"})",
      R"({"en":{"file":"en.json","version":"1","etag":"e","keys":"3"}})",
      R"({"en":{"file":"en.json","version":"1","etag":"e","keys":3.5}})",
      R"({"en":{"file":"en.json","version":"1","etag":"e","keys":true}})",
      R"({"en":{"file":"en.json","version":"1","etag":"e"}})",
      R"({"en":{"file":"en.json","version":1,"etag":"e","keys":3}})",
      R"({"en":{"version":"1","etag":"e","keys":3}})",
      R"({"en":{"file":"en.json","version":"1","etag":"e","keys":3,"updated_at":5}})",
      R"({"en":{"file":"en.json","version":"1","etag":"e","keys":18446744073709551615}})",
      R"({"_meta":{"version":"1"}})",
  };
  for (const char* text : bad) {
    try {
      decodeS3Manifest(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const L10nRemoteError& e) {
      EXPECT_EQ(e.code(), L10nRemoteError::Code::invalidManifest) << text;
    }
  }
}

TEST(S3ManifestTest, HostileCodesAndFileNamesAreDropped) {
  const std::string ok = R"({"file":"en.json","version":"1","etag":"e","keys":1})";
  auto entry = [](const std::string& file) {
    return R"({"file":")" + file + R"(","version":"1","etag":"e","keys":1})";
  };
  const std::string doc = "{\"en\":" + ok + ",\"../x\":" + ok + ",\"a/b\":" + ok + ",\"" + std::string(36, 'a') +
                          "\":" + ok + ",\"\":" + ok + ",\"d1\":" + entry("../secret.json") + ",\"d2\":" +
                          entry("/etc/passwd") + ",\"d3\":" + entry("a//b.json") + ",\"d4\":" + entry("%2e%2e/x.json") +
                          ",\"d5\":" + entry("x.json?y=1") + ",\"d6\":" + entry("a\\\\b.json") + ",\"d7\":" +
                          entry("x.json#f") + ",\"d8\":" + entry("./x.json") + ",\"d9\":" + entry("a/") + ",\"d10\":" +
                          entry("x\\u0000.json") + ",\"ok-2\":" + entry("dir/sub/vi.json") + "}";
  auto d = decodeS3Manifest(doc);
  std::vector<std::string> kept;
  for (const auto& [code, info] : d.manifest) kept.push_back(code);
  EXPECT_EQ(kept, (std::vector<std::string>{"en", "ok-2"}));
  EXPECT_EQ(d.dropped.size(), 14u);
  EXPECT_TRUE(isSafeLanguageCode(std::string(35, 'z')));
}

// ---- Addresses

// Header lines as the transfer hands them over: trimmed values, a fresh list at each status
// line, and no more than the cap kept however many lines a server sends.
TEST(L10nHeaderLinesTest, TrimsRestartsAndCaps) {
  L10nHTTPResponse r;
  EXPECT_TRUE(addL10nHeaderLine(r, "HTTP/1.1 100 Continue\r\n"));
  EXPECT_TRUE(addL10nHeaderLine(r, "X-Old: 1\r\n"));
  EXPECT_TRUE(addL10nHeaderLine(r, "HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(addL10nHeaderLine(r, "ETag:  \"abc\" \t\r\n"));
  EXPECT_TRUE(addL10nHeaderLine(r, "no colon\r\n"));
  EXPECT_TRUE(addL10nHeaderLine(r, "Empty:\r\n"));
  EXPECT_TRUE(addL10nHeaderLine(r, "\r\n"));
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.header("etag"), "\"abc\"");
  EXPECT_EQ(r.header("empty"), "");
  EXPECT_FALSE(r.header("X-Old"));

  const std::string line = "X-Flood: " + std::string(1000, 'a') + "\r\n";
  const std::size_t before = r.headerBytes;
  std::size_t accepted = 0;
  while (addL10nHeaderLine(r, line)) ++accepted;
  EXPECT_LE(r.headerBytes, kMaxL10nHeaderBytes);
  EXPECT_EQ(accepted, (kMaxL10nHeaderBytes - before) / line.size());
  EXPECT_EQ(r.headers.size(), accepted + 2);
}

TEST(TranslationURLTest, OnlyHttpsOrLoopbackHttp) {
  EXPECT_FALSE(refuseTranslationURL("https://cdn.example.com/l10n"));
  EXPECT_FALSE(refuseTranslationURL("http://127.0.0.1:8080/static"));
  EXPECT_FALSE(refuseTranslationURL("http://localhost/x"));
  EXPECT_FALSE(refuseTranslationURL("http://[::1]:9/x"));
  for (const char* bad : {"http://cdn.example.com/l10n", "ftp://127.0.0.1/x", "file:///etc", "https://h/x?a=1",
                          "https://h/x#f", "not a url", "http://127.0.0.1.evil.example/x"}) {
    EXPECT_TRUE(refuseTranslationURL(bad)) << bad;
  }
}

TEST(TranslationURLTest, SegmentsArePercentEncodedBelowTheBase) {
  EXPECT_EQ(appendPathSegments("https://h/base/", {"manifest.json"}), "https://h/base/manifest.json");
  EXPECT_EQ(appendPathSegments("https://h", {"a b", "c:d.json"}), "https://h/a%20b/c%3Ad.json");
  EXPECT_EQ(L10nS3Sync::cacheIdentifier("https://translations.cdn.example.com/x"), "translations_cdn_example_com");
  EXPECT_EQ(L10nS3Sync::cacheIdentifier("https://a123456789.b123456789.c123456789.d/x"), "a123456789_b123456789_c1234567");
  EXPECT_EQ(L10nS3Sync::cacheIdentifier("nonsense"), "s3");
}

// ---- Caches

TEST(S3SyncCacheTest, RoundTripsWithPrivateModes) {
  TempCaches temp;
  S3SyncCache cache("unit_test");
  ASSERT_TRUE(cache.cacheDir());
  EXPECT_EQ(modeOf(*cache.cacheDir()), 0700u);
  EXPECT_FALSE(cache.loadManifest());
  EXPECT_FALSE(cache.exists());
  EXPECT_FALSE(cache.loadTranslations("en-US"));
  EXPECT_TRUE(cache.loadDownloadedEtags().empty());

  S3Manifest m{{"en-US", {"en.json", "1", "\"e\"", 2, std::nullopt}}};
  EXPECT_TRUE(cache.saveManifest(m));
  EXPECT_TRUE(cache.saveTranslations({{"a.b", "x"}, {"c", "ü"}}, "en-US"));
  EXPECT_TRUE(cache.saveDownloadedEtags({{"en-US", "\"e\""}}));
  EXPECT_TRUE(cache.exists());
  EXPECT_EQ(cache.loadManifest(), m);
  EXPECT_EQ(cache.loadTranslations("en-US"), (TranslationTable{{"a.b", "x"}, {"c", "ü"}}));
  EXPECT_EQ(cache.loadDownloadedEtags(), (std::map<std::string, std::string>{{"en-US", "\"e\""}}));
  for (const char* f : {"manifest.json", "en-US.json", "downloaded_etags.json"})
    EXPECT_EQ(modeOf(*cache.cacheDir() / f), 0600u) << f;

  cache.clear();
  EXPECT_TRUE(fs::is_directory(*cache.cacheDir()));
  EXPECT_TRUE(fs::is_empty(*cache.cacheDir()));
  EXPECT_FALSE(cache.exists());
}

TEST(S3SyncCacheTest, UndecodableFilesReadAsAbsent) {
  TempCaches temp;
  S3SyncCache cache("bad");
  std::ofstream(*cache.cacheDir() / "manifest.json") << "[1,2]";
  std::ofstream(*cache.cacheDir() / "en.json") << R"({"a": 1})";
  std::ofstream(*cache.cacheDir() / "downloaded_etags.json") << "{";
  EXPECT_FALSE(cache.exists());
  EXPECT_FALSE(cache.loadTranslations("en"));
  EXPECT_TRUE(cache.loadDownloadedEtags().empty());
}

TEST(S3SyncCacheTest, NamesFromOutsideNeverLeaveTheFolder) {
  TempCaches temp;
  S3SyncCache cache("../../escape/x");
  ASSERT_TRUE(cache.cacheDir());
  EXPECT_EQ(cache.cacheDir()->parent_path(), temp.caches());
  for (const char* language : {"../outside", "a/b", "", "manifest", "downloaded_etags", ".."}) {
    EXPECT_FALSE(cache.saveTranslations({{"k", "v"}}, language)) << language;
    EXPECT_FALSE(cache.loadTranslations(language)) << language;
  }
  EXPECT_FALSE(fs::exists(temp.caches() / "outside.json"));
  EXPECT_FALSE(fs::exists(temp.root() / "outside.json"));
}

TEST(S3SyncCacheTest, NoCachesFolderReadsNothingAndWritesNothing) {
  TempCaches temp;
  setL10nCachesDirectoryForTesting(std::nullopt);
  S3SyncCache cache("x");
  EXPECT_FALSE(cache.cacheDir());
  EXPECT_FALSE(cache.saveManifest({}));
  EXPECT_FALSE(cache.exists());
  SyncCache file("x", "csv");
  EXPECT_FALSE(file.save("a"));
  EXPECT_FALSE(file.load());
}

TEST(SyncCacheTest, SaveLoadDeleteAndParse) {
  TempCaches temp;
  SyncCache cache("translations", "csv");
  EXPECT_FALSE(cache.exists());
  EXPECT_TRUE(cache.remove());  // nothing to delete is success
  EXPECT_FALSE(cache.contentHash());
  ASSERT_TRUE(cache.save("screen_id,key_name,value_en\nhome,title,Home\n"));
  EXPECT_EQ(cache.cacheURL()->filename(), "l10n_translations.csv");
  EXPECT_EQ(modeOf(*cache.cacheURL()), 0600u);
  EXPECT_TRUE(cache.modificationDate());
  EXPECT_EQ(cache.contentHash(), std::hash<std::string>{}("screen_id,key_name,value_en\nhome,title,Home\n"));
  auto parsed = cache.loadTranslations();
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->languages.size(), 1u);
  ASSERT_TRUE(cache.save("just,some\ntext"));
  EXPECT_FALSE(cache.loadTranslations());
  EXPECT_TRUE(cache.remove());
  EXPECT_FALSE(cache.exists());
  EXPECT_FALSE(SyncCache("../x", "csv").cacheURL());
}

// ---- Scheduler

TEST(SyncSchedulerTest, RunsOnePauseAfterStartAndAfterEachRun) {
  ob::ManualClock clock;
  std::atomic<int> runs{0};
  SyncScheduler scheduler(clock);
  scheduler.start(2.0, [&](std::stop_token) { ++runs; });
  EXPECT_TRUE(scheduler.isActive());
  EXPECT_EQ(scheduler.interval(), 2.0);
  clock.waitForSleepers(1);
  clock.advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(runs, 0);
  clock.advance(std::chrono::milliseconds(1));
  clock.waitForSleepers(1);  // the run ended and the next pause began
  EXPECT_EQ(runs, 1);
  clock.advance(std::chrono::seconds(2));
  clock.waitForSleepers(1);
  EXPECT_EQ(runs, 2);
}

TEST(SyncSchedulerTest, StopWhileAsleepEndsTheLoop) {
  ob::ManualClock clock;
  std::atomic<int> runs{0};
  SyncScheduler scheduler(clock);
  scheduler.start(1.0, [&](std::stop_token) { ++runs; });
  clock.waitForSleepers(1);
  scheduler.stop();
  EXPECT_FALSE(scheduler.isActive());
  EXPECT_FALSE(scheduler.interval());
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(runs, 0);
  scheduler.restart([&](std::stop_token) { ++runs; });  // no stored pause: nothing
  EXPECT_FALSE(scheduler.isActive());
}

TEST(SyncSchedulerTest, ReleaseStopsAndANewStartReplacesTheLoop) {
  ob::ManualClock clock;
  std::atomic<int> first{0}, second{0};
  {
    SyncScheduler scheduler(clock);
    scheduler.start(1.0, [&](std::stop_token) { ++first; });
    clock.waitForSleepers(1);
    scheduler.start(3.0, [&](std::stop_token) { ++second; });
    EXPECT_EQ(scheduler.interval(), 3.0);
    // The new loop may start sleeping a moment later: move time on in steps until it ran.
    for (int i = 0; i < 100000 && second == 0; ++i) {
      clock.advance(std::chrono::milliseconds(100));
      std::this_thread::yield();
    }
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    clock.waitForSleepers(1);
  }
  EXPECT_EQ(clock.sleepers(), 0);  // released: the loop is gone
  clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(second, 1);
}

TEST(SyncSchedulerTest, RefusesPausesItCannotSleep) {
  ob::ManualClock clock;
  SyncScheduler scheduler(clock);
  for (double pause : {0.0, -1.0, std::nan(""), static_cast<double>(INFINITY), 1e10})
    scheduler.start(pause, [](std::stop_token) {});
  EXPECT_FALSE(scheduler.isActive());
  EXPECT_EQ(std::string(Velomar::name), "Velomar");
  EXPECT_EQ(std::string(Velomar::version), "3.0.0");
  EXPECT_EQ(&Velomar::l10n(), &L10n::shared());
}
