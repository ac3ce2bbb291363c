// Stored files opened for writing through the mount's write path, and pending entries renamed
// before their first commit, against an item interface double holding stored contents.
#include <unistd.h>

#include <map>
#include <system_error>

#include "OmbrixFileProvider/Fuse/MountWriter.h"
#include "OmbrixFileProvider/tests/FileProviderTestSupport.h"

using namespace ob;
using namespace ob::fileprovider;
using namespace ob::fileprovider::testing;

namespace {

std::string contentOf(int fd) {
  std::string out;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

struct StoredItems : MountItemService {
  std::map<std::string, std::string> contents;  // identifier → stored plaintext
  std::vector<std::string> log;                  // "create parent/name", "update id", "read id"
  bool failReads = false;

  FileProviderItem item(const std::string& id, const std::string& parent, const std::string& name) const {
    const auto now = std::chrono::system_clock::now();
    const auto it = contents.find(id);
    return FileProviderItem(id, false, parent, name,
                            static_cast<std::int64_t>(it == contents.end() ? 0 : it->second.size()), now, now, "v1",
                            "v1", true, false, FileDecorationState::none, std::nullopt, FinderFlags{}, now);
  }
  FileProviderItem createFolder(const NewItemRequest& r) override { return item(r.identifier, r.parentIdentifier, r.filename); }
  FileProviderItem createFile(const NewItemRequest& r, int fd) override {
    log.push_back("create " + r.parentIdentifier + "/" + r.filename);
    contents[r.identifier] = contentOf(fd);
    return item(r.identifier, r.parentIdentifier, r.filename);
  }
  FileProviderItem updateFile(const std::string& id, int fd) override {
    log.push_back("update " + id);
    contents[id] = contentOf(fd);
    return item(id, "parent", "stored");
  }
  FileProviderItem datesChanged(const FileProviderItem& current) override { return current; }
  void deleteItem(const std::string&) override {}
  void flushPendingRows(const std::string&) override {}
  void readContent(const std::string& id, int fd) override {
    log.push_back("read " + id);
    const std::string& text = contents.at(id);
    if (failReads) {
      (void)::pwrite(fd, text.data(), text.size() / 2, 0);  // half in, then the read fails
      throw std::system_error(EIO, std::generic_category(), "chunk failed verification");
    }
    if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
      throw std::system_error(errno, std::generic_category(), "fill");
  }
};

struct Rewrite : ::testing::Test {
  std::filesystem::path staging = freshFolder("rewrite") / "Staging";
  std::shared_ptr<StoredItems> items = std::make_shared<StoredItems>();
  MountWriter writer{staging, items};
  FileProviderItem stored() { return items->item("S", "parent", "stored"); }
  std::string staged(OpenFileState& state) {
    std::string out(static_cast<std::size_t>(state.size.load()), '\0');
    EXPECT_EQ(writer.read(state, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
  }
};

}  // namespace

TEST_F(Rewrite, AStoredFileOpensWithItsContentSharedByEveryHandleAndCommitsItsChanges) {
  items->contents["S"] = "hello world";
  auto state = writer.openStored(stored(), false);
  EXPECT_EQ(staged(*state), "hello world");
  EXPECT_EQ(writer.openStored(stored(), false), state);  // a second open shares the one state
  EXPECT_EQ(writer.pendingChild("parent", "stored")->fileSize, 11);
  EXPECT_EQ(writer.commit(*state), 0);  // unchanged: nothing to store
  ASSERT_EQ(writer.write(*state, "W", 1, 6), 0);
  EXPECT_EQ(writer.commit(*state), 0);
  EXPECT_EQ(items->contents["S"], "hello World");
  EXPECT_EQ(writer.release(state), 0);
  EXPECT_EQ(writer.release(state), 0);
  EXPECT_EQ(items->log, (std::vector<std::string>{"read S", "update S"}));  // read once, stored once
  EXPECT_FALSE(state->staging);
}

TEST_F(Rewrite, OpeningWithTruncationReadsNothingAndStoresTheEmptyFile) {
  items->contents["S"] = "old content";
  auto state = writer.openStored(stored(), true);
  EXPECT_EQ(state->size.load(), 0);
  EXPECT_EQ(writer.release(state), 0);
  EXPECT_EQ(items->contents["S"], "");
  EXPECT_EQ(items->log, std::vector<std::string>{"update S"});
  // A later open that truncates an open state empties it for every handle.
  items->contents["S"] = "abc";
  auto again = writer.openStored(stored(), false);
  auto truncating = writer.openStored(stored(), true);
  EXPECT_EQ(truncating, again);
  EXPECT_EQ(again->size.load(), 0);
  writer.release(again);
  writer.release(truncating);
  EXPECT_EQ(items->contents["S"], "");
}

TEST_F(Rewrite, AFailedFillLeavesNothingBehind) {
  items->contents["S"] = "content that fails half way";
  items->failReads = true;
  EXPECT_THROW(writer.openStored(stored(), false), std::system_error);
  EXPECT_FALSE(writer.isPending("S"));
  EXPECT_EQ(writer.openState("S"), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(staging));
  items->failReads = false;
  auto state = writer.openStored(stored(), false);
  EXPECT_EQ(staged(*state), "content that fails half way");
  writer.release(state);
  EXPECT_EQ(items->log, (std::vector<std::string>{"read S", "read S"}));  // never stored
}

TEST_F(Rewrite, APendingFileRenamedBeforeItsFirstCommitIsStoredUnderItsNewPlace) {
  auto state = writer.create("a", "draft");
  const std::string id = state->request.identifier;
  writer.renamePending(id, "b", "final");
  EXPECT_FALSE(writer.pendingChild("a", "draft"));
  EXPECT_EQ(writer.pendingChild("b", "final")->identifier, id);
  ASSERT_EQ(writer.write(*state, "text", 4, 0), 0);
  EXPECT_EQ(writer.release(state), 0);
  EXPECT_EQ(items->log, std::vector<std::string>{"create b/final"});
  // Once stored, a rename moves the entry shown until a listing has it.
  writer.renamePending(id, "c", "moved");
  EXPECT_EQ(writer.pendingChild("c", "moved")->identifier, id);
  EXPECT_FALSE(writer.pendingChild("b", "final"));
}
