#pragma once
// Everything a handler may use: options, store, clock, faults, secrets and the base URL.
// Created once by main (or a test) before the HTTP front starts; shared by every thread.
#include "devserver/Server/Clock.h"
#include "devserver/Server/Faults.h"
#include "devserver/Server/Options.h"
#include "devserver/Store/Database.h"

#include <memory>
#include <string>

namespace ob::devserver {

struct Secrets {
  std::string jwtKey;      // HS256 key of the access tokens
  std::string presignKey;  // HMAC key of the storage addresses

  // Reads DIR/secrets.json, or creates it (mode 0600) with fresh random keys.
  static Secrets loadOrCreate(const std::string& dataDir);
};

struct App {
  explicit App(Options options);

  Options options;
  Secrets secrets;
  Database db;
  Clock clock;
  FaultInjector faults;
  std::string baseUrl;  // "http://127.0.0.1:PORT", set once the port is bound

  std::string path(const std::string& suffix) const { return options.basePath + suffix; }
};

}  // namespace ob::devserver
