// Tables of the extension's plain parts: domain identifiers, key stores and caches on a
// manual clock, page tokens and anchors, error codes, and item fields.
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "OmbrixFileProvider/Core/DomainIdentity.h"
#include "OmbrixFileProvider/Core/FileProviderError.h"
#include "OmbrixFileProvider/Core/FileProviderItem.h"
#include "OmbrixFileProvider/Core/ItemChange.h"
#include "OmbrixFileProvider/Core/RuntimeSecretStore.h"
#include "OmbrixFileProvider/Core/SlotQueries.h"
#include "OmbrixFileProvider/Core/VaultKeyManager.h"

using namespace ob;
using namespace ob::fileprovider;

namespace {
SecureBytes bytes(std::size_t n, std::uint8_t fill) { return SecureBytes(n, fill); }
}  // namespace

TEST(DomainIdentifier, VaultAndSharedContexts) {
  auto v = extractVaultContext("com.dulmar.lum.ombrix.vault.u1.w1.My%20Vault.abcd.slot%2D1.vid9");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (VaultContext{"u1", "w1", "My Vault", "slot-1", "vid9"}));
  auto five = extractVaultContext("com.dulmar.lum.ombrix.vault.u1.w1.My%20Vault.abcd.slot%2D1");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->vaultId, "");
  EXPECT_FALSE(extractVaultContext("com.dulmar.lum.ombrix.vault.u1.w1.v"));
  // Two dots in a row count as one separator; a trailing dot adds nothing.
  auto dots = extractVaultContext("com.dulmar.lum.ombrix.vault.u1..w1.V.h.s.");
  ASSERT_TRUE(dots);
  EXPECT_EQ(*dots, (VaultContext{"u1", "w1", "V", "s", ""}));
  // Pieces past the sixth are ignored.
  EXPECT_EQ(extractVaultContext("com.dulmar.lum.ombrix.vault.a.b.c.d.e.f.g.h")->vaultId, "f");
  EXPECT_EQ(extractVaultContext("com.dulmar.lum.ombrix.vault.u.w.50%.h.s")->vaultName, "50%");

  auto seven = extractSharedVaultContext("com.dulmar.lum.ombrix.sharedvault.u1.w1.Team%20A.h.owner.3.slot9");
  ASSERT_TRUE(seven);
  EXPECT_EQ(*seven, (SharedVaultContext{"u1", "w1", "Team A", "owner", "3", "slot9", "slot9"}));
  auto eight = extractSharedVaultContext("com.dulmar.lum.ombrix.sharedvault.u1.w1.T.h.o.3.s9.Main%20Slot");
  EXPECT_EQ(eight->slotName, "Main Slot");
  EXPECT_FALSE(extractSharedVaultContext("com.dulmar.lum.ombrix.sharedvault.u1.w1.T.h.o.3"));
  EXPECT_TRUE(isSharedVaultDomain("com.dulmar.lum.ombrix.sharedvault.x"));
  EXPECT_FALSE(isSharedVaultDomain("com.dulmar.lum.ombrix.vault.x"));
}

TEST(DomainIdentifier, IdentityRefusesWhatCannotBeOneFolder) {
  auto id = DomainIdentity::parse("com.dulmar.lum.ombrix.vault.u1.w1.My%20Vault.0123456789abcdef.Slot%201.vid42");
  EXPECT_EQ(id.kind, DomainKind::personalVault);
  EXPECT_EQ(id.vaultName, "My Vault");
  EXPECT_EQ(id.slotName, "Slot 1");
  EXPECT_EQ(id.vaultId, "vid42");
  EXPECT_EQ(id.groupKeyVersion, "");

  auto drive = DomainIdentity::parse("com.dulmar.lum.ombrix.drivesharing.u1.w1.abcd");
  EXPECT_TRUE(drive.isDriveSharing());
  EXPECT_EQ(drive.vaultName, "drive-share");
  EXPECT_EQ(drive.slotName, "abcd");
  EXPECT_EQ(drive.vaultId, "abcd");

  auto shared = DomainIdentity::parse("com.dulmar.lum.ombrix.sharedvault.u1.w1.T.h.o.3.s9");
  EXPECT_TRUE(shared.isSharedVault());
  EXPECT_EQ(shared.slotName, "s9");
  EXPECT_EQ(shared.groupKeyVersion, "3");

  // No made-up identity: every unreadable form stops here.
  for (const char* bad : {"com.dulmar.lum.ombrix.domain", "com.dulmar.lum.ombrix.vault.u1.w1.abc",
                          "com.dulmar.lum.ombrix.drivesharing.u1.w1", "com.dulmar.lum.ombrix.sharedvault.u.w.v.h.o.3",
                          "com.dulmar.lum.ombrix.vault.u.w.V.h.%2E%2E", "com.dulmar.lum.ombrix.vault.u.w.V.h.a%2Fb",
                          "com.dulmar.lum.ombrix.vault.u.w.V.h.%00", "com.dulmar.lum.ombrix.vault.u.w.%00.h.s",
                          "com.dulmar.lum.ombrix.vault.u.w.V.h.%2E", "other"}) {
    EXPECT_THROW(DomainIdentity::parse(bad), DomainIdentityError) << bad;
  }
  // An invalid sequence stays as it is and is a usable folder name.
  EXPECT_EQ(DomainIdentity::parse("com.dulmar.lum.ombrix.vault.u.w.V.h.50%").slotName, "50%");
}

TEST(DomainIdentifier, SlotDirectoriesFollowTheKind) {
  SlotDirectoryResolver r;
  r.workspaceFolder = [](const std::string& u, const std::string& w) { return std::filesystem::path("/ws") / (u + w); };
  r.vaultFolder = [](const std::filesystem::path& ws, const std::string& v) { return ws / ("H" + v); };
  r.sharedWithMeFolder = [](auto&&...) { return std::filesystem::path(); };
  EXPECT_EQ(DomainIdentity::parse("com.dulmar.lum.ombrix.vault.u.w.V.h.S").slotDirectory(r), "/ws/uw/HV/S");
  EXPECT_EQ(DomainIdentity::parse("com.dulmar.lum.ombrix.drivesharing.u.w.ab").slotDirectory(r),
            "/ws/uw/drive-share/ab");
  EXPECT_THROW(DomainIdentity::parse("com.dulmar.lum.ombrix.sharedvault.u.w.T.h.o.3.s9").slotDirectory(r),
               DomainIdentityError);
}

TEST(RuntimeSecretStoreTest, EntriesReplaceWholeAndKeepReadOnly) {
  RuntimeSecretStore store;
  const auto k1 = RuntimeSecretStore::key("u1", "w1", "Docs", "s1");
  EXPECT_EQ(k1, "u1|w1|Docs|s1");
  EXPECT_FALSE(store.vaultKey(k1));
  store.setSecrets(k1, bytes(32, 1), std::nullopt, bytes(4, 2), bytes(32, 3), bytes(8, 4));
  store.setSecrets(k1, bytes(32, 5), bytes(64, 6), SecureBytes{}, std::nullopt, std::nullopt);
  EXPECT_EQ(*store.vaultKey(k1), bytes(32, 5));
  EXPECT_FALSE(store.rootDek(k1));
  EXPECT_FALSE(store.vaultPublicKey(k1));
  EXPECT_TRUE(store.slotEncrypted(k1)->empty());  // stored as empty, not absent
  EXPECT_EQ(store.isReadOnly(k1), false);
  const auto k2 = RuntimeSecretStore::key("u1", "w1", "Docs", "s2");
  store.setSecrets(k2, bytes(32, 7), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  store.clear(k1);
  store.clear("absent");
  EXPECT_FALSE(store.vaultKey(k1));
  EXPECT_TRUE(store.vaultKey(k2));
}

TEST(VaultKeyManagerTest, CacheLivesThreeHundredSecondsAndPurgeEndsIt) {
  ManualClock clock;
  SQLCipherKeychainHelper helper;
  VaultKeyManager manager(clock, helper);
  EXPECT_TRUE(manager.getVaultKey("u", "w", "V", true).empty());

  helper.setVaultKey(bytes(32, 9), "u", "w", "V");
  EXPECT_EQ(manager.getVaultKey("u", "w", "V", true), bytes(32, 9));
  helper.clear("u", "w", "V", std::nullopt);
  clock.advance(std::chrono::seconds(299));
  EXPECT_EQ(manager.getVaultKey("u", "w", "V", true), bytes(32, 9));  // from the cache
  EXPECT_FALSE(manager.getVaultKey("u", "w", "V", false).size());      // not from the store
  clock.advance(std::chrono::seconds(1));                              // expiry == now: expired
  EXPECT_FALSE(manager.getCachedVaultKey("V", "w"));
  EXPECT_EQ(manager.cachedEntries(), 0u);

  // A different workspace never finds it; any slot of the vault does.
  helper.setVaultKey(bytes(32, 1), "u", "w", "V");
  EXPECT_TRUE(manager.getVaultKey("u", "w2", "V", true).empty());

  // Seeds: without the cache nothing is cached.
  helper.setEncapSeed(bytes(64, 2), "u", "w", "V", "s");
  EXPECT_EQ(manager.getEncapKey("u", "w", "V", "s", false), bytes(64, 2));
  EXPECT_FALSE(manager.getCacheEncapKey("u", "w", "V", "s"));
  EXPECT_EQ(manager.getEncapKey("u", "w", "V", "s", true), bytes(64, 2));
  EXPECT_EQ(manager.getVaultKey("u", "w", "V", true), bytes(32, 1));
  EXPECT_EQ(manager.cachedEntries(), 2u);

  // A lock purges both caches of the vault at once, not after 300 seconds.
  helper.clear("u", "w", "V", std::string("s"));
  manager.purgeVault("u", "w", "V");
  EXPECT_TRUE(manager.getVaultKey("u", "w", "V", true).empty());
  EXPECT_TRUE(manager.getEncapKey("u", "w", "V", "s", true).empty());

  // clearVaultKeyCache leaves the seed cache.
  manager.cacheVaultKey(bytes(32, 3), "V", "w");
  manager.cacheEncapKey(bytes(64, 4), "u", "w", "V", "s");
  manager.clearVaultKeyCache();
  EXPECT_FALSE(manager.getCachedVaultKey("V", "w"));
  EXPECT_TRUE(manager.getCacheEncapKey("u", "w", "V", "s"));

  // Empty bytes are never a key.
  manager.cacheVaultKey(SecureBytes{}, "E", "w");
  helper.setVaultKey(SecureBytes{}, "u", "w", "E");
  EXPECT_FALSE(manager.getCachedVaultKey("E", "w"));
  EXPECT_FALSE(helper.retrieveSQLCipherKey("E", "u", "w"));
}

TEST(PagesAndAnchors, TokensAndTimes) {
  struct Case {
    std::string page;
    std::int64_t offset;
  } cases[] = {{"250", 250}, {"+7", 7}, {"-5", 0}, {"abc", 0}, {"12x", 0}, {"", 0},
               {initialPageSortedByDate, 0}, {initialPageSortedByName, 0}};
  for (const auto& c : cases) EXPECT_EQ(offsetFromPage(c.page), c.offset) << c.page;
  EXPECT_EQ(pageToken(100), "100");

  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'750'000'000'900));
  EXPECT_EQ(makeSyncAnchor(rootContainerItemIdentifier, t), "NSFileProviderRootContainerItemIdentifier-1750000000");
  EXPECT_EQ(makeSyncAnchor("workingset-v2", t), "workingset-v2-1750000000");
  EXPECT_EQ(anchorDate("workingset-v2-1750000000"), std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000)));
  EXPECT_FALSE(anchorDate("workingset-v2-abc"));
  EXPECT_FALSE(anchorDate(""));
  EXPECT_FALSE(anchorDate("---"));

  const auto more = makeContinuationAnchor("X", 100, "X-1750000000");
  EXPECT_EQ(more, "X-more:100-1750000000");
  EXPECT_EQ(continuationOffset("X", more), 100);
  EXPECT_EQ(continuationOffset("Y", more), 0);
  EXPECT_EQ(continuationOffset("X", "X-1750000000"), 0);
  EXPECT_EQ(anchorDate(more), std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000)));
}

TEST(FileProviderErrors, MapToErrno) {
  struct Case {
    const char* domain;
    int code;
    int err;
  } cases[] = {{FileProviderError::fileProviderDomain, -1000, EACCES},
               {FileProviderError::fileProviderDomain, -1005, ENOENT},
               {FileProviderError::fileProviderDomain, -1004, EIO},
               {FileProviderError::cocoaDomain, 4101, EIO},
               {FileProviderError::cocoaDomain, 513, EROFS},
               {FileProviderError::cocoaDomain, 3072, EINTR},
               {FileProviderError::posixDomain, 22, EINVAL},
               {FileProviderError::posixDomain, 20, ENOTDIR},
               {FileProviderError::posixDomain, 28, ENOSPC},
               {FileProviderError::posixDomain, 0, EIO},
               {"FileRead", -1, EIO},
               {"Decryption", -1, EIO},
               {"FPBridge", -1, EIO}};
  for (const auto& c : cases)
    EXPECT_EQ(FileProviderError(c.domain, c.code, "x").toErrno(), c.err) << c.domain << " " << c.code;
  // What the item interface wraps keeps the system's errno beneath its -1004 answer.
  EXPECT_EQ(mapToFileProviderError(FileProviderError(FileProviderError::posixDomain, 22, "into itself")).toErrno(),
            EINVAL);
  EXPECT_EQ(mapToFileProviderError(std::system_error(ENOSPC, std::generic_category(), "write")).toErrno(), ENOSPC);
  EXPECT_EQ(mapToFileProviderError(std::runtime_error("other")).toErrno(), EIO);
  EXPECT_EQ(FileProviderError(FileProviderError::fileProviderDomain, -1004, "x", {},
                              std::make_shared<FileProviderError>("SQLCipherError", 3, "x"))
                .toErrno(),
            EIO);
  EXPECT_EQ(FileProviderError::missingKey().localizedDescription(),
            "Slot DB key not set. Main app must call setKeys via XPC.");
}

TEST(FileProviderItemTest, FieldsVersionsBadgesAndFlags) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(100));
  auto make = [&](std::string name, bool dir = false, bool ro = false,
                  FileDecorationState s = FileDecorationState::none, std::optional<std::string> reason = {},
                  FinderFlags f = {}, std::optional<std::string> meta = {}) {
    return FileProviderItem("id", dir, std::nullopt, std::move(name), std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::move(meta), false, ro, s, std::move(reason), f, now);
  };
  EXPECT_EQ(make(" \n ").filename(), "unknown");
  EXPECT_EQ(make(" report.pdf\n").filename(), "report.pdf");
  EXPECT_EQ(make("Photo.JPG").contentType(), "public.data;ext=jpg");
  EXPECT_EQ(make("README").contentType(), "public.data");
  EXPECT_EQ(make("archive.zip", true).contentType(), "public.folder");
  EXPECT_EQ(make("x").createdDate, now);
  EXPECT_EQ(make("x").parentItemIdentifier(), rootContainerItemIdentifier);
  EXPECT_FALSE(make("x").fileSize);

  EXPECT_EQ(make("x").itemVersion(), (std::pair<std::string, std::string>{"1", "1:rw"}));
  EXPECT_EQ(make("x", false, true, FileDecorationState::none, {}, {}, "7").itemVersion().second, "7:ro");
  EXPECT_EQ(make("x", false, true).capabilities(), 1);
  EXPECT_EQ(make("x").capabilities(), 63);
  EXPECT_EQ(make("x", false, true).fileSystemFlags(), 6);
  EXPECT_EQ(make("x", true).fileSystemFlags(), 7);

  EXPECT_FALSE(make("x").decoration());
  EXPECT_TRUE(make("x").userInfo().empty());
  auto err = make("x", false, false, FileDecorationState::error, "boom");
  EXPECT_EQ(err.decoration(), "com.ombrix.desktop.fileprovider.error");
  EXPECT_EQ(err.statusText(), "error");
  EXPECT_EQ(err.userInfo().front(), (std::pair<std::string, std::string>{"errorReason", "boom"}));
  EXPECT_EQ(make("x", false, false, FileDecorationState::waitingSync).decoration(),
            "com.ombrix.desktop.fileprovider.waitingSync");

  for (const char* root : {"ROOT", "root", "Root", ""})
    EXPECT_EQ(FileProviderItem::containerIdentifier(std::string(root)), rootContainerItemIdentifier);
  EXPECT_EQ(FileProviderItem::containerIdentifier(std::nullopt), rootContainerItemIdentifier);
  EXPECT_EQ(FileProviderItem::containerIdentifier(std::string("rootfolder")), "rootfolder");

  struct FlagCase {
    DomainFlags domain;
    bool synced;
    FinderFlags flags;
  } flags[] = {{{false, false, true}, true, {true, false, false, false}},
               {{false, false, true}, false, {false, false, false, false}},
               {{false, false, false}, true, {false, true, true, false}},
               {{true, false, false}, true, {false, true, false, false}},
               {{false, true, false}, true, {false, false, false, true}},
               {{true, true, false}, true, {false, false, false, true}}};  // a drive share wins
  for (const auto& c : flags) EXPECT_EQ(FinderFlags::forDomain(c.domain, c.synced), c.flags);
  auto all = make("x", false, false, FileDecorationState::none, {}, {true, true, true, true});
  ASSERT_EQ(all.userInfo().size(), 4u);
  EXPECT_EQ(all.userInfo()[3].first, "isSupportUnmount");
}
