// Run-time controls for tests, present only with --dev-admin: fault rules and the clock.
#include "devserver/Server/App.h"
#include "devserver/Server/Router.h"
#include "devserver/routes/Routes.h"

namespace ob::devserver {

void registerDevRoutes(Router& router, App&) {
  router.add("POST", "/_dev/faults", Access::DevAdmin, [](Request& r, App& a) {
    // A list of rules is allowed here, so the body is parsed by the general reader only for
    // its checks and then read again as any JSON value.
    if (!jsonNestingWithin(r.body, 32)) throw badInput("The body is nested too deeply");
    if (r.body.find_first_not_of(" \t\r\n") != std::string::npos && r.body[r.body.find_first_not_of(" \t\r\n")] == '[') {
      json list = json::parse("{\"rules\":" + r.body + "}", nullptr, false);
      if (list.is_discarded()) throw badInput("Malformed JSON body");
      a.faults.addFromJson(list);
    } else {
      a.faults.addFromJson(r.jsonBody());
    }
    return Response::ok(ojson::array(), "Fault rules added");
  });
  router.add("DELETE", "/_dev/faults", Access::DevAdmin, [](Request&, App& a) {
    a.faults.clear();
    return Response::ok(ojson::array(), "Fault rules cleared");
  });
  // {"advance_seconds": N} or {"advance_ms": N}: moves the service's clock forward (or back).
  router.add("POST", "/_dev/clock", Access::DevAdmin, [](Request& r, App& a) {
    const json& body = r.jsonBody();
    int64_t ms = optionalInteger(body, "advance_ms").value_or(0);
    if (auto s = optionalInteger(body, "advance_seconds")) ms += *s * 1000;
    a.clock.advance(ms);
    ojson data;
    data["now"] = isoMillis(a.clock.nowMs());
    data["offset_ms"] = a.clock.offsetMs();
    return Response::ok(ojson::array({data}), "Clock moved");
  });
}

}  // namespace ob::devserver
