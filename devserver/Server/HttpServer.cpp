#include "devserver/Server/HttpServer.h"

#include "devserver/Server/App.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

namespace ob::devserver {
namespace {

struct PendingRequest {
  std::string body;
  bool tooLarge = false;
};

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(cls);
  std::string name = key ? key : "";
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  headers->emplace(std::move(name), value ? value : "");
  return MHD_YES;
}

MHD_Result collectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* args = static_cast<std::map<std::string, std::string>*>(cls);
  args->emplace(key ? key : "", value ? value : "");
  return MHD_YES;
}

// An answer whose body stops short: the announced length is the whole body's, and the reader
// ends the connection with an error once the cut is reached.
struct CutBody {
  std::string body;
  size_t cut = 0;
};

ssize_t readCutBody(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* cut = static_cast<CutBody*>(cls);
  if (pos >= cut->cut) return MHD_CONTENT_READER_END_WITH_ERROR;
  const size_t n = std::min<size_t>(max, cut->cut - static_cast<size_t>(pos));
  std::memcpy(buf, cut->body.data() + pos, n);
  return static_cast<ssize_t>(n);
}

MHD_Response* createCutResponse(Response& response) {
  auto* cut = new CutBody{std::move(response.body), *response.cutAfterBytes};
  const uint64_t size = cut->body.size();
  MHD_Response* mhd = MHD_create_response_from_callback(size, 64 * 1024, &readCutBody, cut,
                                                        [](void* cls) { delete static_cast<CutBody*>(cls); });
  if (!mhd) delete cut;
  return mhd;
}

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char* uploadData, size_t* uploadSize, void** state) {
  auto* server = static_cast<HttpServer*>(cls);
  if (*state == nullptr) {
    *state = new PendingRequest();
    return MHD_YES;
  }
  auto* pending = static_cast<PendingRequest*>(*state);
  if (*uploadSize != 0) {
    if (pending->tooLarge || pending->body.size() + *uploadSize > kMaxBody) {
      pending->tooLarge = true;
      pending->body.clear();
    } else {
      pending->body.append(uploadData, *uploadSize);
    }
    *uploadSize = 0;
    return MHD_YES;
  }

  Request request;
  request.method = method ? method : "";
  request.path = Router::normalisePath(url ? url : "/");
  request.body = std::move(pending->body);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &request.headers);
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collectArgument, &request.query);
  Response response = server->handle(request, pending->tooLarge);
  if (response.dropConnection) return MHD_NO;

  MHD_Response* mhd = response.cutAfterBytes ? createCutResponse(response)
                                             : MHD_create_response_from_buffer(response.body.size(), response.body.data(),
                                                                               MHD_RESPMEM_MUST_COPY);
  if (!mhd) return MHD_NO;
  for (const auto& [name, value] : response.headers) MHD_add_response_header(mhd, name.c_str(), value.c_str());
  MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(response.status), mhd);
  MHD_destroy_response(mhd);
  return result;
}

void onCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  delete static_cast<PendingRequest*>(*state);
  *state = nullptr;
}

}  // namespace

HttpServer::HttpServer(App& app, Router& router) : app_(app), router_(router) {}

HttpServer::~HttpServer() { stop(); }

Response HttpServer::handle(Request& request, bool bodyTooLarge) {
  const auto started = std::chrono::steady_clock::now();
  Response response;
  try {
    // The admin routes stay reachable whatever the rules say, so a test can always clear them.
    std::optional<FaultAction> fault;
    if (request.path.rfind("/_dev/", 0) != 0) fault = app_.faults.match(request.method, request.path);
    if (fault && fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    if (fault && fault->response) {
      response = *fault->response;
    } else {
      response = router_.dispatch(request, app_, bodyTooLarge);
    }
    if (fault) fault->spoil(response);
  } catch (...) {
    response = Response::error(500, "INTERNAL_ERROR", "The service failed to handle the request");
  }
  if (!app_.options.quiet) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The path is decoded request text: control characters could forge log lines.
    std::string path = request.path.substr(0, 512);
    for (char& c : path) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    std::fprintf(stderr, "%s %s %d %lldms\n", request.method.c_str(), path.c_str(),
                 response.dropConnection ? 0 : response.status, static_cast<long long>(ms.count()));
  }
  return response;
}

uint16_t HttpServer::start() {
  std::string address = app_.options.listen == "localhost" ? "127.0.0.1" : app_.options.listen;
  sockaddr_storage storage{};
  unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(app_.options.port);
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(app_.options.port);
    flags |= MHD_USE_IPv6;
  } else {
    throw std::runtime_error("cannot parse the listen address");
  }
  daemon_ = MHD_start_daemon(flags, app_.options.port, nullptr, nullptr, &onRequest, this,
                             MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&storage),
                             MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, nullptr,
                             MHD_OPTION_CONNECTION_TIMEOUT, 120u,
                             MHD_OPTION_END);
  if (!daemon_) throw std::runtime_error("cannot listen on " + address);
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  if (!info) throw std::runtime_error("cannot read the bound port");
  return info->port;
}

void HttpServer::stop() {
  if (daemon_) {
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
}

}  // namespace ob::devserver
