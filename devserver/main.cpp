// ombrix-devserver: the local stand-in for the service (see devserver/README.md).
#include "devserver/Server/App.h"
#include "devserver/Server/HttpServer.h"
#include "devserver/Server/Router.h"
#include "devserver/Store/Users.h"
#include "devserver/routes/Routes.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

using namespace ob::devserver;

namespace {

void writeReadyFile(const std::string& path, const std::string& baseUrl) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write the ready file");
  const std::string text = baseUrl + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write the ready file");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = Options::parse(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "ombrix-devserver: " << e.what() << "\n" << Options::usage();
    return 2;
  }
  // Signals are taken by sigwait below; every thread started from here inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    App app(options);
    seedUsers(app, app.options.seedUsersFile.empty() ? defaultSeedUsers() : loadSeedUsers(app.options.seedUsersFile));
    if (!app.options.faultsFile.empty()) app.faults.loadFile(app.options.faultsFile);
    Router router;
    registerAllRoutes(router, app);
    HttpServer server(app, router);
    const uint16_t port = server.start();
    const std::string host = app.options.listen.find(':') != std::string::npos ? "[" + app.options.listen + "]"
                             : app.options.listen == "localhost"                 ? "127.0.0.1"
                                                                                 : app.options.listen;
    app.baseUrl = "http://" + host + ":" + std::to_string(port);
    if (!app.options.readyFile.empty()) writeReadyFile(app.options.readyFile, app.baseUrl);
    if (!app.options.quiet) std::fprintf(stderr, "ombrix-devserver listening on %s\n", app.baseUrl.c_str());
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "ombrix-devserver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
