// Signer pinning: the decision rule as a table, and the pin writes on a real encrypted
// database (tentative and confirmed pins, key changes, unusable input, a closed store and two
// writers for one user at once).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "OBCore/Utilities/Hex.h"
#include "OBFeatures/Session/ShareRecipientPinService.h"
#include "OBFeatures/tests/FeaturesTestSupport.h"

using namespace ob;
using namespace ob::features;
using namespace ob::features::testing;

namespace {

const Timestamp kT0 = Timestamp(std::chrono::seconds(1700000000));
const Bytes kKey(32, 0xAB);
const std::string kKeyHex = hexEncodedString(kKey);

ShareRecipientRecord row(const std::string& ws, const std::string& user, const std::string& email,
                         std::optional<std::string> version, std::optional<std::string> key,
                         std::optional<ShareRecipientPinStatus> status) {
  return ShareRecipientRecord(ws, user, email, kT0, std::move(version), std::move(key),
                              key ? std::optional(kT0) : std::nullopt, status);
}

}  // namespace

TEST(ShareRecipientPinRule, DecisionTable) {
  const auto T = ShareRecipientPinStatus::trust;
  const auto TMP = ShareRecipientPinStatus::trustTmp;
  const std::string upper = [] {
    std::string s = kKeyHex;
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  struct Case {
    const char* name;
    std::vector<ShareRecipientRecord> rows;
    std::optional<std::string> email;
    std::string version;
    SignerPinCheck expected;
  };
  const std::vector<Case> cases = {
      {"no rows", {}, "a@x.io", "v1", SignerPinCheck::notPinned},
      {"confirmed", {row("w", "u", "a@x.io", "v1", kKeyHex, T)}, "a@x.io", "v1", SignerPinCheck::match},
      {"tentative", {row("w", "u", "a@x.io", "v1", kKeyHex, TMP)}, "a@x.io", "v1", SignerPinCheck::matchTmp},
      // A row without status, or with one this program does not know, is never confirmed.
      {"absent status", {row("w", "u", "a@x.io", "v1", kKeyHex, std::nullopt)}, "a@x.io", "v1",
       SignerPinCheck::matchTmp},
      {"one confirmed among tentative",
       {row("w1", "u", "a@x.io", "v1", kKeyHex, TMP), row("w2", "u", "a@x.io", "v1", kKeyHex, T)},
       "a@x.io", "v1", SignerPinCheck::match},
      {"upper-case stored key", {row("w", "u", "a@x.io", "v1", upper, T)}, "a@x.io", "v1", SignerPinCheck::match},
      {"other key", {row("w", "u", "a@x.io", "v1", std::string(64, 'c'), T)}, "a@x.io", "v1",
       SignerPinCheck::mismatch},
      {"leading zero version", {row("w", "u", "a@x.io", "01", kKeyHex, T)}, "a@x.io", "1", SignerPinCheck::mismatch},
      {"missing version", {row("w", "u", "a@x.io", std::nullopt, kKeyHex, T)}, "a@x.io", "v1",
       SignerPinCheck::mismatch},
      {"other user, same e-mail", {row("w", "u-old", "a@x.io", "v1", kKeyHex, T)}, "a@x.io", "v1",
       SignerPinCheck::mismatch},
      {"e-mail case and spaces", {row("w", "u", " A@X.io\n", "v1", kKeyHex, T)}, "a@x.IO ", "v1",
       SignerPinCheck::match},
      {"other e-mail", {row("w", "u", "b@x.io", "v1", kKeyHex, T)}, "a@x.io", "v1", SignerPinCheck::mismatch},
      {"row without e-mail", {row("w", "u", "", "v1", kKeyHex, T)}, "a@x.io", "v1", SignerPinCheck::match},
      {"no presented e-mail", {row("w", "u", "b@x.io", "v1", kKeyHex, T)}, std::nullopt, "v1", SignerPinCheck::match},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShareRecipientPinRule::evaluate(c.rows, "u", c.email, c.version, kKeyHex), c.expected) << c.name;
}

TEST(ShareRecipientPinRule, RelevantRows) {
  const std::vector<ShareRecipientRecord> rows = {
      row("w", "u", "a@x.io", "v1", kKeyHex, std::nullopt),        // by id
      row("w", "other", "A@x.io", "v1", kKeyHex, std::nullopt),    // by e-mail, case folded
      row("w", "third", " a@x.io", "v1", kKeyHex, std::nullopt),   // stored e-mail is not trimmed
      row("w2", "u", "a@x.io", std::nullopt, std::nullopt, std::nullopt),  // no key
      row("w3", "u", "a@x.io", "v1", std::string(), std::nullopt),         // empty key
  };
  auto ids = [](const std::vector<ShareRecipientRecord>& list) {
    std::vector<std::string> out;
    for (auto& r : list) out.push_back(r.userId);
    return out;
  };
  EXPECT_EQ(ids(ShareRecipientPinRule::relevantRows(rows, "u", " a@X.io\t")), (std::vector<std::string>{"u", "other"}));
  EXPECT_EQ(ids(ShareRecipientPinRule::relevantRows(rows, "u", std::nullopt)), std::vector<std::string>{"u"});
  EXPECT_EQ(ids(ShareRecipientPinRule::relevantRows(rows, "u", "  ")), std::vector<std::string>{"u"});
}

namespace {

class ShareRecipientPinServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { repo->ensureTableExists<ShareRecipientRecord>(); }
  ShareRecipientPinService service(std::shared_ptr<SQLCipherRepositoryProtocol> r) {
    return ShareRecipientPinService([r] { return r; }, [this] { return workspace; }, [this] { return now; });
  }
  std::vector<ShareRecipientRecord> all() { return repo->getAll<ShareRecipientRecord>(); }

  TempFolder dir;
  std::shared_ptr<LiveSQLCipherRepository> repo = openRepo(dir);
  std::string workspace = "w-1";
  Timestamp now = kT0 + std::chrono::hours(2);
};

}  // namespace

TEST_F(ShareRecipientPinServiceTest, FirstUseTentativeThenConfirmedAcrossWorkspaces) {
  auto pins = service(repo);
  EXPECT_EQ(pins.check("u", "a@x.io", "v1", kKey), SignerPinCheck::notPinned);
  EXPECT_TRUE(pins.pin("u", " a@x.io\t", "v1", kKey, std::nullopt, ShareRecipientPinStatus::trustTmp));
  auto rows = all();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "w-1:u");
  EXPECT_EQ(rows[0].email, "a@x.io");
  EXPECT_EQ(rows[0].signingPublicKey, kKeyHex);
  EXPECT_EQ(rows[0].pinnedTime, now);
  EXPECT_EQ(pins.check("u", "A@X.IO", "v1", kKey), SignerPinCheck::matchTmp);

  // A second tentative row in another workspace (an older share row without key gets pinned).
  repo->create(row("w-2", "u", "a@x.io", std::nullopt, std::nullopt, std::nullopt));
  repo->executeSQL("UPDATE shared_recipients SET signing_public_key = ?, key_version = 'v1', status = 'BOGUS' "
                   "WHERE id = 'w-2:u'",
                   Bindings{kKeyHex});
  // Another tentative pin changes nothing; a confirmed one upgrades every row.
  EXPECT_FALSE(pins.pin("u", "a@x.io", "v1", kKey, "w-3", ShareRecipientPinStatus::trustTmp));
  now += std::chrono::minutes(5);
  EXPECT_TRUE(pins.pin("u", "a@x.io", "v1", kKey));
  rows = all();
  ASSERT_EQ(rows.size(), 2u);
  for (auto& r : rows) {
    EXPECT_EQ(r.status, ShareRecipientPinStatus(ShareRecipientPinStatus::trust)) << r.id;
    EXPECT_EQ(r.pinnedTime, now);
  }
  EXPECT_EQ(pins.check("u", "a@x.io", "v1", kKey), SignerPinCheck::match);
  // Confirmed: pinning again, even for another workspace, writes nothing.
  EXPECT_FALSE(pins.pin("u", "a@x.io", "v1", kKey, "w-9"));
  EXPECT_EQ(all().size(), 2u);
}

TEST_F(ShareRecipientPinServiceTest, PinOfAnEarlierShareRowKeepsItsShareTime) {
  repo->create(row("w-1", "u", "a@x.io", std::nullopt, std::nullopt, std::nullopt));
  auto pins = service(repo);
  EXPECT_TRUE(pins.pin("u", std::nullopt, "v1", kKey, std::nullopt, ShareRecipientPinStatus::trust));
  auto r = repo->get<ShareRecipientRecord>(std::string("w-1:u"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->lastSharedTime, kT0);
  EXPECT_EQ(r->email, "a@x.io");
  EXPECT_EQ(r->pinnedTime, now);
  EXPECT_EQ(r->status, ShareRecipientPinStatus(ShareRecipientPinStatus::trust));
}

TEST_F(ShareRecipientPinServiceTest, UnusableInputWritesNothing) {
  auto pins = service(repo);
  const Bytes k31(31, 1), k33(33, 1);
  EXPECT_FALSE(pins.pin("u", "a@x.io", "v1", k31));
  EXPECT_FALSE(pins.pin("u", "a@x.io", "v1", k33));
  EXPECT_FALSE(pins.pin("", "a@x.io", "v1", kKey));
  EXPECT_FALSE(pins.pin("u", "a@x.io", "", kKey));
  workspace.clear();
  EXPECT_FALSE(pins.pin("u", "a@x.io", "v1", kKey)) << "no workspace";
  EXPECT_FALSE(pins.replacePin("u", "a@x.io", "v1", k31, std::nullopt, ShareRecipientPinStatus::trust));
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(pins.check("", "a@x.io", "v1", kKey), SignerPinCheck::unavailable);
}

TEST_F(ShareRecipientPinServiceTest, KeyChangeRepinsTheUserAndUnpinsOthersWithTheEmail) {
  auto pins = service(repo);
  ASSERT_TRUE(pins.pin("u-old", "a@x.io", "v1", kKey, "w-1", ShareRecipientPinStatus::trust));
  const Bytes newKey(32, 0x11);
  // The same person under a new user id is a mismatch until the change is accepted.
  EXPECT_EQ(pins.check("u-new", "a@x.io", "v2", newKey), SignerPinCheck::mismatch);
  workspace = "w-2";
  EXPECT_TRUE(pins.replacePin("u-new", "a@x.io", "v2", newKey, std::nullopt, ShareRecipientPinStatus::trust));
  auto old = repo->get<ShareRecipientRecord>(std::string("w-1:u-old"));
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->isPinned());
  EXPECT_FALSE(old->keyVersion || old->pinnedTime || old->status);
  EXPECT_EQ(pins.check("u-new", "a@x.io", "v2", newKey), SignerPinCheck::match);
  EXPECT_TRUE(repo->get<ShareRecipientRecord>(std::string("w-2:u-new")));

  // The same user with a changed key is re-pinned in place.
  const Bytes third(32, 0x22);
  EXPECT_EQ(pins.check("u-new", "a@x.io", "v3", third), SignerPinCheck::mismatch);
  EXPECT_TRUE(pins.replacePin("u-new", "a@x.io", "v3", third, std::nullopt, ShareRecipientPinStatus::trustTmp));
  EXPECT_EQ(pins.check("u-new", "a@x.io", "v3", third), SignerPinCheck::matchTmp);

  // Only other users' rows and no workspace to pin in: still true, the unpinning happened.
  ASSERT_TRUE(pins.pin("u-x", "x@x.io", "v1", kKey, "w-1", ShareRecipientPinStatus::trust));
  workspace.clear();
  EXPECT_TRUE(pins.replacePin("u-y", "x@x.io", "v1", kKey, std::nullopt, ShareRecipientPinStatus::trust));
  EXPECT_FALSE(repo->get<ShareRecipientRecord>(std::string("w-1:u-x"))->isPinned());
  // No relevant rows at all: the answer of `pin`.
  EXPECT_FALSE(pins.replacePin("u-z", std::nullopt, "v1", kKey, std::nullopt, ShareRecipientPinStatus::trust));
}

TEST_F(ShareRecipientPinServiceTest, ClosedStoreIsUnavailableAndPinsThrow) {
  ShareRecipientPinService closed(
      []() -> std::shared_ptr<SQLCipherRepositoryProtocol> {
        throw ShareRecipientPinError(ShareRecipientPinError::Code::databaseNotInitialized);
      },
      [] { return std::string("w-1"); });
  CapturedLog log;
  EXPECT_EQ(closed.check("u", "a@x.io", "v1", kKey), SignerPinCheck::unavailable);
  EXPECT_TRUE(log.contains("⚠️ [SignerPin] check failed for user u: databaseNotInitialized — pin store unavailable, "
                           "blocking"));
  EXPECT_THROW(closed.pin("u", "a@x.io", "v1", kKey), ShareRecipientPinError);
  EXPECT_THROW(closed.replacePin("u", "a@x.io", "v1", kKey, "w-1", ShareRecipientPinStatus::trust),
               ShareRecipientPinError);

  // A read error is a closed store too.
  FailingRepository failing(*repo, "shared_recipients");
  std::shared_ptr<SQLCipherRepositoryProtocol> alias(std::shared_ptr<void>(), &failing);
  EXPECT_EQ(service(alias).check("u", "a@x.io", "v1", kKey), SignerPinCheck::unavailable);
  // The shared instance without an open user database.
  EXPECT_EQ(ShareRecipientPinService::shared().check("u", "a@x.io", "v1", kKey), SignerPinCheck::unavailable);
}

TEST_F(ShareRecipientPinServiceTest, ConcurrentPinsOfOneUserWriteOneRow) {
  auto pins = service(repo);
  std::vector<std::thread> threads;
  std::atomic<int> written{0}, failed{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      try {
        if (pins.pin("u", "a@x.io", "v1", kKey, "w-1", ShareRecipientPinStatus::trustTmp)) ++written;
      } catch (...) {
        ++failed;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(written.load(), 1);
  EXPECT_EQ(all().size(), 1u);
}

TEST_F(ShareRecipientPinServiceTest, TheVaultsViewPinsConfirmed) {
  auto pins = service(repo);
  vault::SignerPinning& asVault = pins;
  EXPECT_EQ(asVault.check("u", std::nullopt, "v1", kKey), SignerPinCheck::notPinned);
  EXPECT_TRUE(asVault.pin("u", std::nullopt, "v1", kKey));
  EXPECT_EQ(asVault.check("u", std::nullopt, "v1", kKey), SignerPinCheck::match);
}
