#include "devserver/Server/Router.h"

#include "devserver/Server/App.h"
#include "devserver/Server/Auth.h"

#include <iostream>

namespace ob::devserver {
namespace {

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string Router::normalisePath(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

void Router::add(const std::string& method, const std::string& pathTemplate, Access access,
                 Handler handler, size_t bodyCap) {
  routes_.push_back(Route{method, split(normalisePath(pathTemplate)), access, std::move(handler), bodyCap});
}

bool Router::match(const Route& route, const std::vector<std::string>& parts,
                   std::map<std::string, std::string>& params) {
  params.clear();
  for (size_t i = 0; i < route.segments.size(); ++i) {
    const std::string& seg = route.segments[i];
    if (seg.rfind("{*", 0) == 0) {
      if (i >= parts.size()) return false;
      std::string rest;
      for (size_t j = i; j < parts.size(); ++j) rest += (j > i ? "/" : "") + parts[j];
      params[seg.substr(2, seg.size() - 3)] = rest;
      return true;
    }
    if (i >= parts.size()) return false;
    if (seg.front() == '{') params[seg.substr(1, seg.size() - 2)] = parts[i];
    else if (seg != parts[i]) return false;
  }
  return route.segments.size() == parts.size();
}

Response Router::dispatch(Request& request, App& app, bool bodyTooLarge) const {
  try {
    const auto parts = split(request.path);
    const Route* found = nullptr;
    bool pathKnown = false;
    std::map<std::string, std::string> params;
    for (const auto& route : routes_) {
      if (!match(route, parts, params)) continue;
      pathKnown = true;
      if (route.method == request.method) {
        found = &route;
        break;
      }
    }
    if (!found) {
      if (pathKnown) return Response::error(405, "METHOD_NOT_ALLOWED", "Method not allowed");
      return Response::error(404, "NOT_FOUND", "No such endpoint");
    }
    match(*found, parts, request.params);
    if (bodyTooLarge || request.body.size() > found->bodyCap) {
      return Response::error(413, "PAYLOAD_TOO_LARGE", "The request body is too large");
    }
    switch (found->access) {
      case Access::Public: break;
      case Access::Identity: authenticate(request, app, false, false); break;
      case Access::Authenticated: authenticate(request, app, false, true); break;
      case Access::Workspace: authenticate(request, app, true, true); break;
      case Access::DevAdmin:
        if (!app.options.devAdmin) return Response::error(404, "NOT_FOUND", "No such endpoint");
        break;
    }
    return found->handler(request, app);
  } catch (const ApiError& e) {
    return e.toResponse();
  } catch (const std::exception& e) {
    // The message may name store internals; it goes to the log, never into the answer.
    std::cerr << "devserver: handler failed for " << request.method << " " << request.path << ": "
              << e.what() << "\n";
    return Response::error(500, "INTERNAL_ERROR", "The service failed to handle the request");
  } catch (...) {
    return Response::error(500, "INTERNAL_ERROR", "The service failed to handle the request");
  }
}

}  // namespace ob::devserver
