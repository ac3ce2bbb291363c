#pragma once
// Per-user settings (panic actions and finished guides per workspace) and the storage quota.
#include "devserver/Server/Http.h"

#include <string>

namespace ob::devserver {

struct App;
class Connection;

// Creates the user's settings row when it is missing.
void ensureSettings(App& app, Connection& c, const std::string& userId);
struct Quota {
  int64_t size = 0;
  int64_t used = 0;
};
Quota readQuota(App& app, const std::string& userId);
// Adds `bytes` to the used size inside the caller's write transaction; 402 "OUT_OF_QUOTA"
// (with data [{quota_size}]) when the quota would be exceeded.
void reserveQuota(App& app, Connection& c, const std::string& userId, int64_t bytes);
void releaseQuota(Connection& c, const std::string& userId, int64_t bytes);

}  // namespace ob::devserver
