#pragma once
// Scenarios that hang on a faulty kit: each runs on its own thread under a time limit, so a
// hang fails the test (and ends its process, since a blocked thread cannot be stopped) instead
// of stalling the run. The limit is generous: the scenarios finish in milliseconds when sound.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

constexpr std::chrono::seconds kScenarioLimit{60};

template <class F>
void runWithin(const char* what, F&& scenario, std::chrono::seconds limit = kScenarioLimit) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread runner([done, &scenario] {
    try {
      scenario();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (finished.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: scenario \"%s\" did not finish within %lld s (it hangs)\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(3);
  }
  runner.join();
  finished.get();
}
