#include "tests/support/TestHome.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace ob::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kConfinedMarker = "OB_TEST_HOME_CONFINED";

[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "test home: %s; refusing to run tests against the real home folder\n", why.c_str());
  std::exit(2);
}

fs::path privateTemporaryFolder(const char* prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec || base.empty()) base = "/tmp";
  std::string tmpl = (base / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) refuse("cannot create a temporary folder in " + base.string());
  return tmpl;
}

void pointInto(const char* variable, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) refuse("cannot create " + folder.string() + ": " + ec.message());
  ::chmod(folder.c_str(), 0700);
  ::setenv(variable, folder.c_str(), 1);
}

}  // namespace

TestHome::TestHome() {
  if (const char* marker = std::getenv(kConfinedMarker); marker && *marker) return;
  fs::path root;
  if (const char* home = std::getenv("OMBRIX_HOME"); home && *home && fs::path(home).is_absolute()) {
    root = home;
  } else {
    root = privateTemporaryFolder("ombrix-tests");
    ownRoot_ = root;
    ::setenv("OMBRIX_HOME", root.c_str(), 1);
  }
  pointInto("HOME", root / "home");
  pointInto("XDG_CONFIG_HOME", root / "config");
  pointInto("XDG_DATA_HOME", root / "xdg");
  pointInto("XDG_CACHE_HOME", root / "cache");
  pointInto("XDG_STATE_HOME", root / "state");
  // Sockets live here: a short path of its own keeps them within the socket name limit.
  runtime_ = privateTemporaryFolder("ombrix-run");
  ::setenv("XDG_RUNTIME_DIR", runtime_->c_str(), 1);
  ::setenv(kConfinedMarker, "1", 1);
}

TestHome::~TestHome() {
  std::error_code ec;
  if (runtime_) fs::remove_all(*runtime_, ec);
  if (ownRoot_) fs::remove_all(*ownRoot_, ec);
}

}  // namespace ob::testing
