#pragma once
// The HTTP front on libmicrohttpd: one thread per connection, bodies gathered up to the
// largest cap, faults applied, then the route table. Logs one line per request (method,
// path, status, time) and never a body, token or query string.
#include "devserver/Server/Router.h"

#include <cstdint>
#include <string>

struct MHD_Daemon;

namespace ob::devserver {

struct App;

class HttpServer {
 public:
  HttpServer(App& app, Router& router);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the loopback address of the options and starts answering; returns the port.
  uint16_t start();
  void stop();

  Response handle(Request& request, bool bodyTooLarge);

 private:
  App& app_;
  Router& router_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace ob::devserver
