#include <fstream>
#include <sys/stat.h>
#include <systemd/sd-id128.h>
#include <thread>

#include "Platform/Bundle/BundleInfo.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Device/DeviceSources.h"
#include "Platform/Files/FileUtilities.h"
#include "Platform/Logging/UnifiedLog.h"
#include "Platform/tests/PlatformTestSupport.h"

using namespace ob::platform;
namespace fs = std::filesystem;

namespace {
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}
void writeText(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << s;
}
}  // namespace

TEST(GroupContainer, RootFollowsOverridesAndIsPrivate) {
  TempFolder tmp;
  struct Case {
    std::map<std::string, std::string> env;
    std::string group;
    std::optional<fs::path> expected;
  } cases[] = {
      {{{"OMBRIX_HOME", (tmp.path() / "home").string()}, {"XDG_DATA_HOME", (tmp.path() / "xdg").string()}},
       "group.test", tmp.path() / "home"},
      {{{"XDG_DATA_HOME", (tmp.path() / "xdg").string()}}, "group.test", tmp.path() / "xdg" / "group.test"},
      {{{"HOME", (tmp.path() / "h").string()}}, "group.test", tmp.path() / "h" / ".local/share/group.test"},
      {{{"XDG_DATA_HOME", "relative/path"}, {"HOME", (tmp.path() / "h2").string()}}, "g",
       tmp.path() / "h2" / ".local/share/g"},
      {{{"OMBRIX_HOME", tmp.path().string()}}, "", std::nullopt},
      {{{"XDG_DATA_HOME", tmp.path().string()}}, "../escape", std::nullopt},
      {{}, "group.test", std::nullopt},
  };
  for (const auto& c : cases) {
    MapEnvironment env(c.env);
    auto got = groupContainerPath(c.group, env);
    EXPECT_EQ(got, c.expected) << c.group;
    if (got) {
      EXPECT_EQ(modeOf(*got), 0700u);
    }
  }
}

TEST(UserDefaults, PersistsAtomicallyAndReadsTypes) {
  TempFolder tmp;
  const auto file = tmp.path() / "Preferences" / "app.json";
  {
    UserDefaults d(file);
    d.set("enableLogger", true);
    d.set("count", 7);
    d.set("text", "hello");
    d.set("yes", "YES");
    d.set("zero", "0");
  }
  UserDefaults d(file);
  EXPECT_TRUE(d.boolForKey("enableLogger"));
  EXPECT_EQ(d.strictBool("enableLogger"), true);
  EXPECT_EQ(d.strictBool("text"), std::nullopt);
  EXPECT_EQ(d.integerForKey("count"), 7);
  EXPECT_EQ(d.stringForKey("text"), "hello");
  EXPECT_EQ(d.stringForKey("count"), std::nullopt);
  EXPECT_TRUE(d.boolForKey("yes"));
  EXPECT_FALSE(d.boolForKey("zero"));
  EXPECT_FALSE(d.boolForKey("text"));
  EXPECT_FALSE(d.boolForKey("absent"));
  d.removeObject("text");
  EXPECT_FALSE(d.contains("text"));
  EXPECT_EQ(modeOf(file), 0600u);
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename().string().rfind(".app.json.", 0), std::string::npos) << "temporary file left";
}

TEST(UserDefaults, TwoWritersOfTheSharedSuiteLoseNothing) {
  TempFolder tmp;
  const auto file = tmp.path() / "suite.json";
  UserDefaults a(file), b(file);  // as the application and the extension would
  std::thread ta([&] { for (int i = 0; i < 40; ++i) a.set("a" + std::to_string(i), i); });
  std::thread tb([&] { for (int i = 0; i < 40; ++i) b.set("b" + std::to_string(i), i); });
  ta.join();
  tb.join();
  auto all = UserDefaults(file).dictionaryRepresentation();
  EXPECT_EQ(all.size(), 80u);
  EXPECT_EQ(a.integerForKey("b39"), 39);  // a sees b's writes
}

TEST(UserDefaults, CorruptFileReadsEmptyAndIsReplaced) {
  TempFolder tmp;
  const auto file = tmp.path() / "broken.json";
  writeText(file, "{not json");
  UserDefaults d(file);
  EXPECT_FALSE(d.contains("x"));
  d.set("x", 1);
  EXPECT_EQ(UserDefaults(file).integerForKey("x"), 1);
}

TEST(BundleInfo, EnvironmentOverridesFileAndTypesAreKept) {
  auto env = std::make_shared<MapEnvironment>(std::map<std::string, std::string>{{"SSO_CLIENT_ID", "from-env"}});
  BundleInfo bundle({{"SSO_CLIENT_ID", "from-file"}, {"PORT", 443}, {"CFBundleIdentifier", "com.ombrix.test"}}, "/x", env);
  EXPECT_EQ(bundle.string("SSO_CLIENT_ID"), "from-env");
  EXPECT_EQ(bundle.string("PORT"), std::nullopt);
  EXPECT_EQ(bundle.object("PORT"), nlohmann::json(443));
  EXPECT_EQ(bundle.object("MISSING"), std::nullopt);
  EXPECT_EQ(bundle.bundleIdentifier(), "com.ombrix.test");
}

TEST(BundleInfo, LoadsTheFileNamedByTheEnvironment) {
  TempFolder tmp;
  writeText(tmp.path() / "x.bundle.json", R"({"APP_GROUP_ID": "group.x"})");
  MapEnvironment env({{"OMBRIX_BUNDLE_CONFIG", (tmp.path() / "x.bundle.json").string()}});
  auto bundle = BundleInfo::loadDefault(env);
  EXPECT_EQ(bundle->string("APP_GROUP_ID"), "group.x");
  EXPECT_EQ(bundle->resourceDirectory(), tmp.path());
}

TEST(FileUtilities, AtomicWriteReplacesContentWithMode) {
  TempFolder tmp;
  const auto f = tmp.path() / "a.txt";
  writeFileAtomically(f, "one", 0600);
  writeFileAtomically(f, "two", 0600);
  EXPECT_EQ(readWholeFile(f), "two");
  EXPECT_EQ(modeOf(f), 0600u);
  EXPECT_THROW(writeFileAtomically(tmp.path() / "missing" / "a.txt", "x"), PlatformFileError);
}

TEST(DeviceSources, ReadsFixtureRoot) {
  TempFolder tmp;
  writeText(tmp.path() / "etc/machine-id", "0123456789ABCDEF0123456789abcdef\n");
  writeText(tmp.path() / "sys/class/dmi/id/product_name", "  ThinkPad X1  \n");
  writeText(tmp.path() / "etc/os-release", "# c\nNAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\nID=debian\n");
  writeText(tmp.path() / "etc/hostname", "desk\n");
  LiveDeviceSources src(tmp.path());
  EXPECT_EQ(src.machineId(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(src.productName(), "ThinkPad X1");
  EXPECT_EQ(src.osRelease().at("NAME"), "Debian GNU/Linux");
  EXPECT_EQ(src.osRelease().at("VERSION_ID"), "12");
  EXPECT_EQ(src.hostName(), "desk");

  TempFolder empty;
  LiveDeviceSources none(empty.path());
  EXPECT_EQ(none.machineId(), std::nullopt);
  EXPECT_EQ(none.productName(), std::nullopt);
  EXPECT_TRUE(none.osRelease().empty());
}

// Simulated devices on one machine: OMBRIX_DEVICE_ID stands in for /etc/machine-id when set.
TEST(DeviceSources, DeviceIdOverrideGivesEachSimulatedDeviceItsOwnId) {
  TempFolder tmp;
  writeText(tmp.path() / "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  auto sources = [&](std::map<std::string, std::string> vars) {
    return LiveDeviceSources(tmp.path(), std::make_shared<MapEnvironment>(std::move(vars)));
  };
  EXPECT_EQ(sources({}).machineId(), "0123456789abcdef0123456789abcdef");
  const auto a = sources({{"OMBRIX_DEVICE_ID", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1"}}).machineId();
  const auto b = sources({{"OMBRIX_DEVICE_ID", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2\n"}}).machineId();
  EXPECT_EQ(a, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1");
  EXPECT_EQ(b, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2");
  const std::array<std::uint8_t, 16> app{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_NE(appSpecificMachineId(*a, app), appSpecificMachineId(*b, app));
  // Set but malformed: no id at all, never the machine's own.
  for (const char* bad : {"", "xyz", "0123456789abcdef", "00000000000000000000000000000000"})
    EXPECT_EQ(sources({{"OMBRIX_DEVICE_ID", bad}}).machineId(), std::nullopt) << bad;
}

TEST(DeviceSources, AppSpecificIdMatchesSystemdDerivation) {
  const std::array<std::uint8_t, 16> app = {0x3c, 0x1f, 0x8a, 0x52, 0x90, 0x6e, 0x4b, 0x07,
                                            0xa1, 0xd4, 0x2e, 0x95, 0x6b, 0xc0, 0x18, 0x7f};
  auto machine = LiveDeviceSources("/", std::make_shared<MapEnvironment>()).machineId();
  if (!machine) GTEST_SKIP() << "this machine has no /etc/machine-id";
  sd_id128_t appId;
  std::copy(app.begin(), app.end(), appId.bytes);
  sd_id128_t expected;
  ASSERT_EQ(sd_id128_get_machine_app_specific(appId, &expected), 0);
  char text[SD_ID128_UUID_STRING_MAX];
  std::string want = sd_id128_to_uuid_string(expected, text);
  for (auto& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(appSpecificMachineId(*machine, app), want);
  EXPECT_EQ(appSpecificMachineId("zz", app), std::nullopt);
}
