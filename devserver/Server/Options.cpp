#include "devserver/Server/Options.h"

#include <arpa/inet.h>

#include <stdexcept>

namespace ob::devserver {
namespace {

int64_t number(const std::string& name, const std::string& value, int64_t min, int64_t max) {
  size_t used = 0;
  int64_t v = 0;
  try {
    v = std::stoll(value, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != value.size() || value.empty() || v < min || v > max) {
    throw std::invalid_argument(name + " needs a number from " + std::to_string(min) + " to " +
                                std::to_string(max));
  }
  return v;
}

}  // namespace

bool isLoopbackAddress(const std::string& address) {
  if (address == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string Options::usage() {
  return "usage: ombrix-devserver --data DIR [options]\n"
         "  --listen ADDR              loopback address (default 127.0.0.1)\n"
         "  --port N                   port, 0 for a free one (default 0)\n"
         "  --data DIR                 data folder (database, secrets)\n"
         "  --ready-file PATH          written with the base URL once the service answers\n"
         "  --base-path PATH           service base path (default /desktop/v1)\n"
         "  --client-id ID             OAuth client id (default ombrix-desktop)\n"
         "  --redirect-uri URI         allowed redirect URI, repeatable (default ombrix://auth)\n"
         "  --seed-users FILE          JSON list of users to create at start\n"
         "  --auto-sign-in[=EMAIL]     sign in without the identity page\n"
         "  --access-token-seconds N, --refresh-token-seconds N, --code-seconds N,\n"
         "  --presign-seconds N, --step-up-seconds N, --self-reset-cooldown-seconds N,\n"
         "  --exchange-seconds N, --quota-bytes N\n"
         "  --faults FILE              fault rules applied from the start\n"
         "  --dev-admin                enable /_dev/faults and /_dev/clock\n"
         "  --static-root DIR          serve GET /static/... from DIR\n"
         "  --quiet                    no request log\n";
}

Options Options::parse(int argc, char** argv) {
  Options o;
  bool redirectsGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasInline = false;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasInline = true;
    }
    auto next = [&]() -> std::string {
      if (hasInline) return value;
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--listen") o.listen = next();
    else if (arg == "--port") o.port = static_cast<uint16_t>(number(arg, next(), 0, 65535));
    else if (arg == "--data") o.dataDir = next();
    else if (arg == "--ready-file") o.readyFile = next();
    else if (arg == "--base-path") o.basePath = next();
    else if (arg == "--client-id") o.clientId = next();
    else if (arg == "--redirect-uri") {
      if (!redirectsGiven) o.redirectUris.clear();
      redirectsGiven = true;
      o.redirectUris.push_back(next());
    } else if (arg == "--seed-users") o.seedUsersFile = next();
    else if (arg == "--auto-sign-in") o.autoSignIn = hasInline ? value : std::string();
    else if (arg == "--access-token-seconds") o.accessTokenSeconds = number(arg, next(), 1, 1LL << 31);
    else if (arg == "--refresh-token-seconds") o.refreshTokenSeconds = number(arg, next(), 1, 1LL << 31);
    else if (arg == "--code-seconds") o.codeSeconds = number(arg, next(), 1, 3600);
    else if (arg == "--presign-seconds") o.presignSeconds = number(arg, next(), 1, 7 * 86400);
    else if (arg == "--step-up-seconds") o.stepUpSeconds = number(arg, next(), 1, 86400);
    else if (arg == "--self-reset-cooldown-seconds") o.selfResetCooldownSeconds = number(arg, next(), 0, 1LL << 31);
    else if (arg == "--exchange-seconds") o.exchangeSeconds = number(arg, next(), 1, 1LL << 31);
    else if (arg == "--quota-bytes") o.quotaBytes = number(arg, next(), 0, INT64_MAX);
    else if (arg == "--faults") o.faultsFile = next();
    else if (arg == "--dev-admin") o.devAdmin = true;
    else if (arg == "--static-root") o.staticRoot = next();
    else if (arg == "--quiet") o.quiet = true;
    else throw std::invalid_argument("unknown option " + arg);
  }
  if (o.dataDir.empty()) throw std::invalid_argument("--data is required");
  if (!isLoopbackAddress(o.listen)) {
    throw std::invalid_argument("--listen must be a loopback address: this service signs in anyone");
  }
  if (o.basePath.empty() || o.basePath.front() != '/') o.basePath = "/" + o.basePath;
  while (o.basePath.size() > 1 && o.basePath.back() == '/') o.basePath.pop_back();
  if (o.basePath == "/") o.basePath.clear();
  return o;
}

}  // namespace ob::devserver
