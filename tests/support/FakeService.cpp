#include "tests/support/FakeService.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ob::test {

namespace {

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

MHD_Result collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<Pairs*>(cls)->emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

}  // namespace

FakeResponse FakeResponse::json(int status, const nlohmann::json& body) {
  return FakeResponse{status, {{"Content-Type", "application/json"}}, body.dump(), {}};
}

FakeResponse FakeResponse::text(int status, std::string body, std::string contentType) {
  return FakeResponse{status, {{"Content-Type", std::move(contentType)}}, std::move(body), {}};
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (sameName(k, name)) return v;
  return std::nullopt;
}

std::size_t RecordedRequest::headerCount(const std::string& name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); }));
}

std::optional<std::string> RecordedRequest::queryValue(const std::string& name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

struct FakeService::Connection {
  RecordedRequest request;
};

FakeService::FakeService() = default;

FakeService::~FakeService() { stopListening(); }

void FakeService::start() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_AUTO, 0, nullptr,
                             nullptr, reinterpret_cast<MHD_AccessHandlerCallback>(&FakeService::handle), this,
                             MHD_OPTION_NOTIFY_COMPLETED,
                             reinterpret_cast<MHD_RequestCompletedCallback>(&FakeService::completed), this,
                             MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_END);
  if (!daemon_) throw std::runtime_error("fake service: cannot listen on 127.0.0.1");
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : 0;
  if (port_ == 0) throw std::runtime_error("fake service: no port");
}

void FakeService::stopListening() {
  {
    std::lock_guard g(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (daemon_) {
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
}

std::string FakeService::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::script(const std::string& path, std::vector<FakeResponse> responses) {
  std::lock_guard g(lock_);
  scripts_[path] = std::move(responses);
  served_[path] = 0;
}

FakeResponse FakeService::next(const std::string& path) {
  std::lock_guard g(lock_);
  auto it = scripts_.find(path);
  if (it == scripts_.end() || it->second.empty()) return FakeResponse::json(404, {{"status", "NOT_FOUND"}});
  std::size_t& n = served_[path];
  const FakeResponse& r = it->second[std::min(n, it->second.size() - 1)];
  ++n;
  return r;
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard g(lock_);
  return requests_;
}

std::vector<RecordedRequest> FakeService::requests(const std::string& path) const {
  std::lock_guard g(lock_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

std::size_t FakeService::requestCount(const std::string& path) const { return requests(path).size(); }

bool FakeService::waitForRequests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock g(lock_);
  return changed_.wait_for(g, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                  [&](const RecordedRequest& r) { return r.path == path; })) >= count;
  });
}

int FakeService::handle(void* selfPtr, void* connectionPtr, const char* url, const char* method, const char*,
                        const char* uploadData, std::size_t* uploadSize, void** state) {
  auto* self = static_cast<FakeService*>(selfPtr);
  auto* connection = static_cast<MHD_Connection*>(connectionPtr);
  if (!*state) {
    auto* c = new Connection();
    c->request.method = method;
    c->request.path = url;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect, &c->request.headers);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect, &c->request.query);
    *state = c;
    return MHD_YES;
  }
  auto* c = static_cast<Connection*>(*state);
  if (*uploadSize > 0) {
    c->request.body.append(uploadData, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  {
    std::lock_guard g(self->lock_);
    self->requests_.push_back(c->request);
  }
  self->changed_.notify_all();
  FakeResponse answer = self->next(c->request.path);
  if (answer.delay.count() > 0) {
    std::unique_lock g(self->lock_);
    self->changed_.wait_for(g, answer.delay, [self] { return self->stopping_; });
  }
  MHD_Response* response =
      MHD_create_response_from_buffer(answer.body.size(), answer.body.data(), MHD_RESPMEM_MUST_COPY);
  for (const auto& [k, v] : answer.headers) MHD_add_response_header(response, k.c_str(), v.c_str());
  MHD_Result ok = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return ok;
}

void FakeService::completed(void*, void*, void** state, int) {
  delete static_cast<Connection*>(*state);
  *state = nullptr;
}

}  // namespace ob::test
