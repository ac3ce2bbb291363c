// The public-key store's reads on a real user database: newest by creation time, rows of
// other users and ids of another shape, deletion, and a closed database.
#include <gtest/gtest.h>

#include "OBFeatures/tests/UserDatabaseTestSupport.h"

using namespace ob;
using namespace ob::features;
using namespace ob::features::testing;

namespace {
UserPublicKey key(std::optional<std::string> id, const std::string& user, const std::string& version, int seconds) {
  const auto t = Timestamp(std::chrono::seconds(1700000000 + seconds));
  return UserPublicKey(std::move(id), user, "PK-" + version, version, t, t, std::nullopt);
}
std::vector<std::string> versions(const std::vector<UserPublicKey>& keys) {
  std::vector<std::string> out;
  for (auto& k : keys) out.push_back(k.version);
  return out;
}
}  // namespace

TEST_F(UserDatabaseTest, PublicKeyReadsNewestFirstAndOnlyTheUsersRows) {
  UserPublicKeyService keys(db);
  EXPECT_THROW(keys.getPublicKey("u"), SQLCipherError);
  EXPECT_THROW(keys.getAllPublicKeys("u"), SQLCipherError);
  EXPECT_THROW(keys.hasPublicKey("u"), SQLCipherError);
  EXPECT_THROW(keys.deleteAllPublicKeys("u"), SQLCipherError);
  EXPECT_THROW(keys.getNewestVersion("u"), SQLCipherError);

  db.initializeDatabase(userId);
  auto repo = db.repository();
  EXPECT_EQ(keys.getPublicKey("u"), std::nullopt);
  EXPECT_EQ(keys.getNewestVersion("u"), std::nullopt);
  EXPECT_FALSE(keys.hasPublicKey("u"));
  EXPECT_NO_THROW(keys.deleteAllPublicKeys("u"));

  // Inserted out of time order; "tie-a" and "tie-b" share a time; one row has another id shape.
  repo->create(key(std::nullopt, "u", "new", 50));
  repo->create(key(std::nullopt, "u", "old", 10));
  repo->create(key(std::nullopt, "u", "tie-a", 30));
  repo->create(key(std::nullopt, "u", "tie-b", 30));
  repo->create(key(std::string("custom-id"), "u", "odd", 20));
  repo->create(key(std::nullopt, "U", "other-case", 99));
  repo->create(key(std::nullopt, "v", "other-user", 99));

  EXPECT_EQ(versions(keys.getAllPublicKeys("u")), (std::vector<std::string>{"new", "tie-a", "tie-b", "odd", "old"}));
  EXPECT_EQ(keys.getPublicKey("u")->version, "new");
  EXPECT_EQ(keys.getNewestVersion("u"), "new");
  EXPECT_EQ(keys.getPublicKey("u", std::string("old"))->publicKey, "PK-old");
  // The versioned lookup reads "<user>-<version>" only.
  EXPECT_EQ(keys.getPublicKey("u", std::string("odd")), std::nullopt);
  EXPECT_TRUE(keys.hasPublicKey("U"));

  keys.deleteAllPublicKeys("u");
  EXPECT_FALSE(keys.hasPublicKey("u"));
  EXPECT_EQ(repo->getAll<UserPublicKey>().size(), 2u) << "other users' keys stay";
}
