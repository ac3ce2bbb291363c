// The mount's write path without the kernel: unnamed staging files, pending entries shared by
// their handles, commits on flush and the one retry on release, against a recording item
// interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <system_error>

#include "OmbrixFileProvider/Fuse/MountWriter.h"
#include "OmbrixFileProvider/tests/FileProviderTestSupport.h"

using namespace ob;
using namespace ob::fileprovider;
using namespace ob::fileprovider::testing;

namespace {

std::string readPath(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string readFd(int fd) {
  std::string out;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

struct RecordingItems : MountItemService {
  struct Commit {
    std::string kind, identifier, parent, name, content;
  };
  std::vector<Commit> commits;
  std::deque<std::exception_ptr> failures;  // thrown by the next commits, in order

  FileProviderItem stored(const std::string& id, const std::string& parent, const std::string& name,
                          std::int64_t size) {
    const auto now = std::chrono::system_clock::now();
    return FileProviderItem(id, false, parent, name, size, now, now, "v1", "v1", true, false,
                            FileDecorationState::waitingSync, std::nullopt, FinderFlags{}, now);
  }
  FileProviderItem record(Commit c) {
    if (!failures.empty()) {
      auto f = failures.front();
      failures.pop_front();
      commits.push_back(Commit{"failed:" + c.kind, c.identifier, c.parent, c.name, c.content});
      std::rethrow_exception(f);
    }
    commits.push_back(c);
    return stored(c.identifier, c.parent, c.name, static_cast<std::int64_t>(c.content.size()));
  }
  FileProviderItem createFolder(const NewItemRequest& r) override {
    return record({"folder", r.identifier, r.parentIdentifier, r.filename, {}});
  }
  FileProviderItem createFile(const NewItemRequest& r, int fd) override {
    // Stored under an identifier of its own, as the item interface may do.
    return record({"create", "stored-" + r.identifier, r.parentIdentifier, r.filename, readFd(fd)});
  }
  FileProviderItem updateFile(const std::string& id, int fd) override { return record({"update", id, {}, {}, readFd(fd)}); }
  FileProviderItem datesChanged(const FileProviderItem& current) override { return current; }
  void deleteItem(const std::string&) override {}
  void flushPendingRows(const std::string&) override {}
};

struct Writer : ::testing::Test {
  std::filesystem::path staging = freshFolder("staging") / "Staging";
  std::shared_ptr<RecordingItems> items = std::make_shared<RecordingItems>();
  MountWriter writer{staging, items};

  std::size_t stagingEntries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(staging)) ++n;
    return n;
  }
  void write(OpenFileState& state, const std::string& text, off_t at) {
    ASSERT_EQ(writer.write(state, text.data(), text.size(), at), 0);
  }
};

}  // namespace

TEST(StagingFile, HasNoNameIsPrivateAndReadableThroughItsDescriptor) {
  const auto base = freshFolder("staging-file");
  const auto folder = base / "Staging";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);  // left looser by someone: tightened
  StagingFile file(folder);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::fstat(file.descriptor(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  ASSERT_EQ(file.pwriteAll("world", 5, 6), 0);
  ASSERT_EQ(file.pwriteAll("hello ", 6, 0), 0);
  EXPECT_EQ(file.size(), 11u);
  char buf[16] = {};
  EXPECT_EQ(file.pread(buf, sizeof buf, 6), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(readPath(file.readablePath()), "hello world");
  ASSERT_EQ(file.truncate(5), 0);
  EXPECT_EQ(readPath(file.readablePath()), "hello");

  // A missing folder is made 0700; a file in its place is refused.
  StagingFile again(base / "Fresh");
  ASSERT_EQ(::stat((base / "Fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  std::ofstream(base / "NotAFolder") << "x";
  EXPECT_THROW(StagingFile(base / "NotAFolder"), std::system_error);
}

TEST(MountNames, TrashFoldersAreRefusedAtTheRoot) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {".Trash", true},     {".Trash-0", true},   {".Trash-1000", true}, {".Trash-", false},
      {".Trash-x", false},  {".Trash-0a", false}, {".trash", false},     {"Trash", false},
      {".Trashcan", false}, {"a.Trash", false},   {".Trash-1000 ", false}};
  for (const auto& [name, refused] : cases) EXPECT_EQ(isRefusedRootName(name), refused) << name;
}

TEST(MountNames, FailuresMapToTheErrnoCloseAnswers) {
  const std::vector<std::pair<std::exception_ptr, int>> cases = {
      {std::make_exception_ptr(FileProviderError::missingKey()), EACCES},
      {std::make_exception_ptr(FileProviderError::readOnly()), EROFS},
      {std::make_exception_ptr(FileProviderError(FileProviderError::fileProviderDomain,
                                                 FileProviderError::noSuchItem, "gone")),
       ENOENT},
      {std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "full")), ENOSPC},
      {std::make_exception_ptr(std::system_error(EDQUOT, std::system_category(), "quota")), EDQUOT},
      {std::make_exception_ptr(std::runtime_error("other")), EIO},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(errnoForException(error), expected);
}

TEST_F(Writer, ANewFileIsShownAtOnceSharedByItsHandlesAndCommittedOnce) {
  auto state = writer.create("parent", "notes.txt");
  const std::string id = state->request.identifier;
  EXPECT_EQ(id.size(), 36u);
  ASSERT_TRUE(writer.pendingChild("parent", "notes.txt"));
  EXPECT_FALSE(writer.pendingChild("other", "notes.txt"));
  EXPECT_FALSE(writer.isCommitted(id));

  auto second = writer.reopen(id);
  ASSERT_EQ(second, state);  // one state per file
  write(*state, "abc", 0);
  write(*second, "def", 3);
  EXPECT_EQ(writer.pendingItem(id)->fileSize, 6);
  EXPECT_EQ(stagingEntries(), 0u);  // the plaintext has no name
  char buf[8];
  EXPECT_EQ(writer.read(*state, buf, sizeof buf, 0), 6);

  EXPECT_EQ(writer.commit(*state), 0);
  EXPECT_EQ(writer.commit(*second), 0);  // clean: nothing more to store
  ASSERT_EQ(items->commits.size(), 1u);
  EXPECT_EQ(items->commits[0].kind, "create");
  EXPECT_EQ(items->commits[0].identifier, "stored-" + id);
  EXPECT_EQ(items->commits[0].parent, "parent");
  EXPECT_EQ(items->commits[0].content, "abcdef");
  EXPECT_TRUE(writer.isCommitted(id));
  // Found under both identifiers from now on, and shown under the stored one.
  EXPECT_EQ(writer.storedIdentifier(*state), "stored-" + id);
  EXPECT_TRUE(writer.isCommitted("stored-" + id));
  EXPECT_EQ(writer.openState("stored-" + id), state);
  EXPECT_EQ(writer.pendingChild("parent", "notes.txt")->identifier, "stored-" + id);

  EXPECT_EQ(writer.release(state), 0);
  EXPECT_TRUE(second->staging);  // one handle still open
  EXPECT_EQ(writer.release(second), 0);
  EXPECT_FALSE(second->staging);
  EXPECT_EQ(items->commits.size(), 1u);

  // Shown from its stored item until a listing of the database has it.
  ASSERT_EQ(writer.pendingChildren("parent").size(), 1u);
  EXPECT_EQ(writer.pendingItem(id)->fileSize, 6);
  writer.settle({});
  EXPECT_TRUE(writer.isPending(id));
  writer.settle({*writer.pendingItem(id)});
  EXPECT_FALSE(writer.isPending(id));
  EXPECT_FALSE(writer.isPending("stored-" + id));
}

TEST_F(Writer, AnEmptyNewFileIsStoredAndLaterWritesAreAContentUpdate) {
  auto state = writer.create(rootContainerItemIdentifier, "empty");
  EXPECT_EQ(writer.commit(*state), 0);
  write(*state, "late", 0);
  EXPECT_EQ(writer.commit(*state), 0);
  ASSERT_EQ(writer.release(state), 0);
  ASSERT_EQ(items->commits.size(), 2u);
  EXPECT_EQ(items->commits[0].kind, "create");
  EXPECT_EQ(items->commits[0].content, "");
  EXPECT_EQ(items->commits[1].kind, "update");
  EXPECT_EQ(items->commits[1].identifier, items->commits[0].identifier);
  EXPECT_EQ(items->commits[1].content, "late");
}

TEST_F(Writer, AFailedCommitAnswersItsErrnoAndReleaseTriesOnceMore) {
  const auto full = std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "full"));
  struct Case {
    int failures;
    bool storedInTheEnd;
  };
  for (const Case c : {Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.failures);
    items->commits.clear();
    for (int i = 0; i < c.failures; ++i) items->failures.push_back(full);
    auto state = writer.create("parent", "f" + std::to_string(c.failures));
    const std::string id = state->request.identifier;
    write(*state, "data", 0);
    EXPECT_EQ(writer.commit(*state), ENOSPC);  // what close(2) answers
    EXPECT_TRUE(writer.isPending(id));
    EXPECT_EQ(writer.release(state), c.storedInTheEnd ? 0 : ENOSPC);
    ASSERT_EQ(items->commits.size(), 2u);  // the commit and exactly one retry
    EXPECT_EQ(items->commits[1].content, "data");
    EXPECT_EQ(writer.isCommitted(id), c.storedInTheEnd);
    EXPECT_EQ(writer.isPending(id), c.storedInTheEnd);  // nothing half-created is shown
  }
}

TEST_F(Writer, AnUnlinkedFileBeingWrittenIsNeverStored) {
  auto state = writer.create("parent", "gone");
  write(*state, "secret", 0);
  writer.forget(state->request.identifier);
  EXPECT_FALSE(writer.pendingChild("parent", "gone"));
  EXPECT_EQ(writer.commit(*state), 0);
  write(*state, "more", 6);  // the open handle still works
  EXPECT_EQ(writer.release(state), 0);
  EXPECT_TRUE(items->commits.empty());
  EXPECT_EQ(writer.reopen(state->request.identifier), nullptr);
}

TEST_F(Writer, TruncationReachesTheStagingFile) {
  auto state = writer.create("parent", "t");
  write(*state, "0123456789", 0);
  ASSERT_EQ(writer.truncate(*state, 4), 0);
  EXPECT_EQ(writer.pendingItem(state->request.identifier)->fileSize, 4);
  EXPECT_EQ(writer.truncate(*state, -1), EINVAL);
  EXPECT_EQ(writer.write(*state, "x", 1, -1), EINVAL);
  EXPECT_EQ(writer.release(state), 0);
  ASSERT_EQ(items->commits.size(), 1u);
  EXPECT_EQ(items->commits[0].content, "0123");
}
