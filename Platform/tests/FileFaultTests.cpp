// Local files under faults: shared parents left alone, bounded lock waits, leftovers of killed
// writers, no home at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "Platform/Container/GroupContainer.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Files/FileUtilities.h"
#include "Platform/tests/PlatformTestSupport.h"

using namespace ob::platform;
namespace fs = std::filesystem;

namespace {

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::vector<std::string> leftovers(const fs::path& file) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    const auto name = e.path().filename().string();
    if (name.rfind("." + file.filename().string() + ".", 0) == 0) out.push_back(name);
  }
  return out;
}

class Umask {
 public:
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace

TEST(EnsureDirectory, SetsTheModeOnlyOfFoldersItCreates) {
  TempFolder tmp;
  const auto shared = tmp.path() / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);  // a sticky, world-writable parent like the system's temporary folder
  ensureDirectory(shared, 0700);
  EXPECT_EQ(modeOf(shared), 01777u);

  for (mode_t mask : {mode_t(0), mode_t(077), mode_t(0777)}) {
    Umask scoped(mask);
    const auto deep = shared / ("m" + std::to_string(mask)) / "a" / "b";
    ensureDirectory(deep, 0700);
    for (auto p = deep; p != shared; p = p.parent_path()) EXPECT_EQ(modeOf(p), 0700u) << p << " umask " << mask;
  }
  std::ofstream(tmp.path() / "file") << "x";
  EXPECT_THROW(ensureDirectory(tmp.path() / "file"), PlatformFileError);
  EXPECT_THROW(ensureDirectory(tmp.path() / "file" / "below"), PlatformFileError);
}

TEST(FileLockTimeout, AWaitEndsWithAnError) {
  TempFolder tmp;
  const auto path = tmp.path() / "x.lock";
  FileLock held(path);
  for (auto timeout : {std::chrono::milliseconds(0), std::chrono::milliseconds(20)}) {
    try {
      FileLock second(path, timeout);
      FAIL() << "the lock was taken twice";
    } catch (const PlatformFileError& e) {
      EXPECT_EQ(e.code(), PlatformFileError::Code::lockFailed);
      EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos);
    }
  }
}

TEST(AtomicWriteCrash, LeftoversOfAKilledWriterGoAtTheNextWrite) {
  TempFolder tmp;
  const auto file = tmp.path() / "Preferences" / "app.json";
  UserDefaults(file).set("kept", 1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setAtomicWriteHookForTesting([](const fs::path&) { ::raise(SIGKILL); });
    UserDefaults(file).set("lost", 2);
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(leftovers(file).size(), 1u);

  UserDefaults d(file);
  EXPECT_EQ(d.integerForKey("kept"), 1);  // the killed write changed nothing
  EXPECT_FALSE(d.contains("lost"));
  d.set("next", 3);
  EXPECT_TRUE(leftovers(file).empty());
  EXPECT_EQ(d.integerForKey("kept"), 1);
  EXPECT_EQ(d.integerForKey("next"), 3);
  // An unrelated file of a similar name stays.
  std::ofstream(file.parent_path() / ".app.json.bak") << "mine";
  d.set("again", 4);
  EXPECT_TRUE(fs::exists(file.parent_path() / ".app.json.bak"));
}

TEST(NoHome, NeverTheSharedTemporaryFolder) {
  MapEnvironment empty;
  EXPECT_FALSE(programDataRoot(empty));
  EXPECT_FALSE(missingHomeMessage(empty).empty());
  const auto file = UserDefaults::standardFile("prog", empty);
  ASSERT_FALSE(file.empty());
  const auto own = file.parent_path().parent_path();  // <fallback>/Preferences/prog.json
  EXPECT_NE(own, fs::temp_directory_path());
  EXPECT_EQ(own.parent_path(), fs::temp_directory_path());
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(privateFallbackFolder(), own);  // one per process
  const auto tmpMode = modeOf(fs::temp_directory_path());
  UserDefaults(file).set("k", 1);
  EXPECT_EQ(modeOf(fs::temp_directory_path()), tmpMode);
  fs::remove_all(own);

  MapEnvironment home(std::map<std::string, std::string>{{"HOME", "/home/someone"}});
  EXPECT_TRUE(missingHomeMessage(home).empty());
}
