#pragma once
// Shared helpers of the libFuzzer targets: a check that ends the run as a crash (so libFuzzer
// saves the input) and the clang-supplied FuzzedDataProvider.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

// A property that must hold for every input; a failure is reported like a crash.
#define OB_FUZZ_CHECK(condition)                                                        \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

namespace ob::fuzz {

namespace detail {
template <class F>
void callTolerating(F& f) {
  f();
}
template <class E, class... Rest, class F>
void callTolerating(F& f) {
  try {
    callTolerating<Rest...>(f);
  } catch (const E&) {
  }
}
}  // namespace detail

// Calls f(); exceptions of the listed types (the parser's refusals by design) end the call,
// every other exception escapes and is a finding.
template <class... Errors, class F>
void tolerate(F&& f) {
  detail::callTolerating<Errors...>(f);
}

}  // namespace ob::fuzz
