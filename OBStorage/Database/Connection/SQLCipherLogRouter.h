#pragma once
// Sends SQLCipher's own log lines to the application logger instead of standard error.
//
// SQLCipher writes its log through a C stream it opens on a path (process-wide). The router
// gives it the far end of a pseudo-terminal, which the C library line-buffers, and a
// background thread reads the lines and logs each at warning level in the storage category
// "SQLCipher". Where no pseudo-terminal can be had, SQLCipher's log goes nowhere (never to
// standard error). Installed once per process, on the first connection.

struct sqlite3;

namespace ob {

class SQLCipherLogRouter {
 public:
  /// Points SQLCipher's log at the router (once per process) using this connection.
  static void install(sqlite3* db) noexcept;
};

}  // namespace ob
