// The pure parts of the FUSE mapping: shown names, inode numbers, errno and attributes, and
// the manager's folder names.
#include <gtest/gtest.h>

#include <cerrno>

#include "OmbrixFileProvider/Fuse/FuseFileSystem.h"
#include "Platform/FileProvider/FileProviderManager.h"

using namespace ob;
using namespace ob::fileprovider;

namespace {
FileProviderItem item(const std::string& id, const std::string& name, FileDecorationState s = FileDecorationState::none) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1));
  return FileProviderItem(id, false, std::nullopt, name, 1, now, now, std::nullopt, std::nullopt, true, false, s,
                          std::nullopt, FinderFlags{}, now);
}
}  // namespace

TEST(FuseNames, ShownNamesAreOneComponentAndUnique) {
  EXPECT_EQ(shownName("a/b"), "a\xE2\x88\x95" "b");
  EXPECT_EQ(shownName(std::string("a\0b", 3)), "ab");
  for (const char* odd : {"", ".", ".."}) EXPECT_EQ(shownName(odd), "unknown");

  // Listing order stays; the clash goes to identifier order, whatever the listing order.
  auto entries = shownEntries({item("z", "Dup"), item("m", "Other"), item("a", "Dup"), item("b", "Dup (2)"),
                               item("c", "Dup")});
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Dup (4)", "Other", "Dup", "Dup (2)", "Dup (3)"}));
  auto again = shownEntries({item("c", "Dup"), item("a", "Dup"), item("z", "Dup"), item("b", "Dup (2)")});
  EXPECT_EQ(again[1].name, "Dup");
  EXPECT_EQ(again[0].name, "Dup (3)");
  EXPECT_EQ(again[2].name, "Dup (4)");
}

TEST(FuseInodes, StablePerIdentifierUntilForgotten) {
  InodeTable table(rootContainerItemIdentifier);
  EXPECT_EQ(table.identifier(InodeTable::rootInode), rootContainerItemIdentifier);
  const auto a = table.remember("a", true);
  EXPECT_EQ(table.remember("a", true), a);  // a rename or move keeps the identifier, so the number
  EXPECT_NE(table.remember("b", false), a);
  table.forget(a, 1);
  EXPECT_EQ(table.inode("a"), a);
  table.forget(a, 1);
  EXPECT_FALSE(table.inode("a"));
  EXPECT_FALSE(table.identifier(a));
  EXPECT_NE(table.remember("a", true), a);  // numbers are never reused
  table.forget(InodeTable::rootInode, 100);
  EXPECT_TRUE(table.identifier(InodeTable::rootInode));
}

TEST(FuseErrors, MissingKeyAlsoAsCauseIsEACCES) {
  auto cause = std::make_shared<FileProviderError>(FileProviderError::missingKey());
  EXPECT_EQ(errnoFor(FileProviderError(FileProviderError::cocoaDomain, 4101, "Item lookup failed", "", cause)), EACCES);
  EXPECT_EQ(errnoFor(FileProviderError(FileProviderError::cocoaDomain, 4101, "Item lookup failed")), EIO);
  EXPECT_EQ(errnoFor(FileProviderError::readOnly()), EROFS);
}

TEST(FuseAttributes, BadgesAsReadOnlyAttributes) {
  auto plain = itemAttributes(item("id1", "x"));
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0], (std::pair<std::string, std::string>{"user.ombrix.status", "synced"}));
  EXPECT_EQ(plain[1], (std::pair<std::string, std::string>{"user.ombrix.id", "id1"}));
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1));
  FileProviderItem failed("id2", false, std::nullopt, "y", 1, now, now, std::nullopt, std::nullopt, true, false,
                          FileDecorationState::error, "Integrity check failed", FinderFlags{false, true, false, true},
                          now);
  auto attrs = itemAttributes(failed);
  ASSERT_EQ(attrs.size(), 5u);
  EXPECT_EQ(attrs[0].second, "error");
  EXPECT_EQ(attrs[1], (std::pair<std::string, std::string>{"user.ombrix.errorReason", "Integrity check failed"}));
  EXPECT_EQ(attrs[2].first, "user.ombrix.isSupportQuickLock");
  EXPECT_EQ(attrs[3].first, "user.ombrix.isSupportUnmount");
}

TEST(FileProviderManagerNames, DisplayNameIsOneFolder) {
  using platform::FileProviderManager;
  EXPECT_EQ(FileProviderManager::folderNameFor("My Vault"), "My Vault");
  EXPECT_EQ(FileProviderManager::folderNameFor("a/b"), "a\xE2\x88\x95" "b");
  for (const char* bad : {"", ".", ".."})
    EXPECT_THROW(FileProviderManager::folderNameFor(bad), platform::FileProviderManagerError) << bad;
}

TEST(FileProviderManagerNames, MountRootFromTheEnvironmentFirst) {
  ::setenv("OMBRIX_MOUNT_ROOT", "/srv/ombrix-mounts", 1);
  ::setenv("APP_GROUP_ID", "group.com.ombrix", 1);
  EXPECT_EQ(platform::FileProviderManager::defaultOptions().mountRoot, "/srv/ombrix-mounts");
  EXPECT_EQ(platform::FileProviderManager::defaultOptions().registryFile.filename(), "domains.json");
  EXPECT_EQ(platform::FileProviderManager::defaultOptions().registryFile.parent_path().filename(), "fileprovider");
  ::unsetenv("OMBRIX_MOUNT_ROOT");
}
