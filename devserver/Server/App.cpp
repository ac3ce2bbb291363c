#include "devserver/Server/App.h"

#include "devserver/Support/Crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ob::devserver {

Secrets Secrets::loadOrCreate(const std::string& dataDir) {
  const std::string file = dataDir + "/secrets.json";
  std::ifstream in(file);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    json value = json::parse(text.str(), nullptr, false);
    std::string jwt, presign;
    if (value.is_object() && value.value("jwt_key", "").size() == 64 &&
        value.value("presign_key", "").size() == 64) {
      ::chmod(file.c_str(), 0600);
      return Secrets{value["jwt_key"].get<std::string>(), value["presign_key"].get<std::string>()};
    }
    throw std::runtime_error("secrets.json in the data folder is damaged");
  }
  Secrets secrets{randomHex(32), randomHex(32)};
  json value{{"jwt_key", secrets.jwtKey}, {"presign_key", secrets.presignKey}};
  const std::string tmp = file + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write secrets.json");
  std::string text = value.dump();
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write secrets.json");
  }
  return secrets;
}

namespace {
Options prepared(Options options) {
  std::filesystem::create_directories(options.dataDir);
  ::chmod(options.dataDir.c_str(), 0700);
  return options;
}
}  // namespace

App::App(Options opts)
    : options(prepared(std::move(opts))),
      secrets(Secrets::loadOrCreate(options.dataDir)),
      db(options.dataDir + "/devserver.sqlite") {}

}  // namespace ob::devserver
