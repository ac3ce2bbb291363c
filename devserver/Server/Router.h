#pragma once
// The route table. Each route names a method, a path template ("{name}" matches one segment,
// "{*name}" the rest), an access level and a handler. Dispatch does once, for every route:
// matching (404 unknown path, 405 known path with another method), the body cap (413), the
// access check, and the mapping of every failure to the error envelope, so no handler can
// end the process or answer without a body.
#include "devserver/Server/Http.h"

#include <functional>
#include <string>
#include <vector>

namespace ob::devserver {

struct App;

enum class Access {
  Public,         // no check
  Identity,       // Bearer JWT and "X-Device-Info" only (the profile call carries no context)
  Authenticated,  // as Identity; "X-Workspace-ID" / "X-Organization-ID" checked when not empty
  Workspace,      // as Authenticated, and "X-Workspace-ID" is required
  DevAdmin,       // only with --dev-admin
};

using Handler = std::function<Response(Request&, App&)>;

inline constexpr size_t kJsonBodyCap = 1 << 20;
inline constexpr size_t kUploadBodyCap = 72 << 20;
inline constexpr size_t kMaxBody = kUploadBodyCap;

class Router {
 public:
  void add(const std::string& method, const std::string& pathTemplate, Access access, Handler handler,
           size_t bodyCap = kJsonBodyCap);
  Response dispatch(Request& request, App& app, bool bodyTooLarge) const;

  // Collapses repeated "/" and drops a trailing one ("/" stays "/").
  static std::string normalisePath(const std::string& path);

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Access access;
    Handler handler;
    size_t bodyCap;
  };
  static bool match(const Route& route, const std::vector<std::string>& parts,
                    std::map<std::string, std::string>& params);
  std::vector<Route> routes_;
};

}  // namespace ob::devserver
