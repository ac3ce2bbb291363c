#include <gtest/gtest.h>

#include <thread>

#include "OBCore/Retry/RetryUtility.h"

using namespace ob;
using namespace std::chrono_literals;

namespace {
std::string describe(const std::exception_ptr& e) { return localizedDescriptionOf(e); }
}  // namespace

TEST(RetryConfiguration, DelaysWithBackoffCapAndJitter) {
  const auto d = RetryConfiguration::standard();
  EXPECT_DOUBLE_EQ(d.delayForAttempt(1, 0), 1.0);
  EXPECT_DOUBLE_EQ(d.delayForAttempt(2, 0), 2.0);
  EXPECT_DOUBLE_EQ(d.delayForAttempt(10, 0), 30.0);
  EXPECT_DOUBLE_EQ(d.delayForAttempt(10, 1), 33.0);  // jitter after the cap
  EXPECT_DOUBLE_EQ(d.delayForAttempt(2, -1), 1.8);
  for (int i = 0; i < 50; ++i) {
    const double r = d.delayForAttempt(1);
    EXPECT_GE(r, 0.9);
    EXPECT_LE(r, 1.1);
  }
  const RetryConfiguration flat{4, 3.0, 2.0, 2.0, false, 0};
  EXPECT_DOUBLE_EQ(flat.delayForAttempt(3), 2.0);
  const RetryConfiguration negative{3, -1.0, 2.0, 10.0, true, 0.1};
  EXPECT_DOUBLE_EQ(negative.delayForAttempt(1, 1), 0.0);
  EXPECT_EQ(RetryConfiguration::critical().maxAttempts, 5);
  EXPECT_DOUBLE_EQ(RetryConfiguration::api().maxDelay, 10.0);
}

TEST(RetryUtility, BacksOffOnTheClockUntilSuccess) {
  ManualClock clock;
  int calls = 0;
  std::vector<std::pair<int, double>> notes;
  RetryResultModel<int> result;
  std::thread worker([&] {
    result = RetryUtility::withRetry(
        RetryConfiguration{3, 1.0, 2.0, 30.0, true, 0}, nullptr,
        [&](int k, const std::exception_ptr&, double d) { notes.emplace_back(k, d); },
        [&] {
          if (++calls < 3) throw std::runtime_error("flaky");
          return 7;
        },
        clock);
  });
  clock.waitForSleepers(1);
  clock.advance(1s);
  clock.waitForSleepers(1);
  clock.advance(2s);
  worker.join();
  EXPECT_TRUE(result.isSuccess());
  EXPECT_EQ(result.value, 7);
  EXPECT_EQ(result.attempts, 3);
  EXPECT_DOUBLE_EQ(result.totalDuration, 3.0);
  EXPECT_EQ(notes, (std::vector<std::pair<int, double>>{{1, 1.0}, {2, 2.0}}));
}

TEST(RetryUtility, FailureShapes) {
  ManualClock clock;
  int calls = 0;
  auto failing = [&]() -> int {
    ++calls;
    throw std::runtime_error("nope");
  };
  auto none = RetryUtility::withRetry(RetryConfiguration{0, 1, 2, 10, true, 0}, nullptr, nullptr, failing, clock);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(none.attempts, 0);
  EXPECT_EQ(describe(none.error),
            "Max retries exceeded after 0 attempts. Last error: The operation couldn\u2019t be completed. (RetryUtility "
            "error -1.)");

  auto refused = RetryUtility::withRetry(RetryConfiguration::standard(), [](auto&) { return false; }, nullptr, failing, clock);
  EXPECT_EQ(refused.attempts, 1);
  EXPECT_EQ(describe(refused.error), "Max retries exceeded after 1 attempts. Last error: nope");

  int asked = 0;
  calls = 0;
  auto single = RetryUtility::withRetry(RetryConfiguration{1, 1, 2, 10, true, 0}, [&](auto&) { return ++asked > 0; },
                                        nullptr, failing, clock);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(RetryUtility::withRetryThrowing(RetryConfiguration{1, 1, 2, 10, true, 0}, nullptr, nullptr, failing, clock),
               RetryError);
}

TEST(RetryUtility, CancellationBeforeAnAttemptAndDuringTheSleep) {
  ManualClock clock;
  std::stop_source before;
  before.request_stop();
  int calls = 0;
  auto op = [&]() -> int {
    ++calls;
    throw std::runtime_error("down");
  };
  auto r1 = RetryUtility::withRetry(RetryConfiguration::standard(), nullptr, nullptr, op, clock, before.get_token());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(describe(r1.error), "Operation cancelled");

  std::stop_source during;
  RetryResultModel<int> r2;
  std::thread worker([&] {
    r2 = RetryUtility::withRetry(RetryConfiguration{5, 60, 2, 600, true, 0}, nullptr, nullptr, op, clock, during.get_token());
  });
  clock.waitForSleepers(1);
  during.request_stop();
  worker.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r2.attempts, 1);
  try {
    std::rethrow_exception(r2.error);
  } catch (const RetryError& e) {
    EXPECT_EQ(e.code(), RetryError::Code::cancelled);
    EXPECT_FALSE(e.isNetworkError());
  }
}

TEST(RetryUtility, ErrorClassification) {
  auto url = [](int code) { return std::make_exception_ptr(DomainError(DomainError::kURLErrorDomain, code)); };
  auto status = [](nlohmann::json code) {
    return std::make_exception_ptr(DomainError("Server", 1, {{"statusCode", code}}, "server said no"));
  };
  EXPECT_TRUE(RetryUtility::isTimeoutError(url(-1001)));
  EXPECT_FALSE(RetryUtility::isNetworkUnavailableError(url(-1001)));
  EXPECT_TRUE(RetryUtility::isNetworkUnavailableError(url(-1020)));
  EXPECT_FALSE(RetryUtility::isTimeoutError(url(-1020)));
  EXPECT_TRUE(RetryUtility::isTimeoutError(std::make_exception_ptr(std::runtime_error("Network is down"))));
  EXPECT_FALSE(RetryUtility::defaultAPIRetryCondition(status(404)));
  EXPECT_TRUE(RetryUtility::defaultAPIRetryCondition(status(503)));
  EXPECT_TRUE(RetryUtility::defaultAPIRetryCondition(status("503")));
  EXPECT_TRUE(RetryUtility::defaultAPIRetryCondition(std::make_exception_ptr(std::runtime_error("x"))));
  EXPECT_TRUE(RetryError(RetryError::Code::timeout).isNetworkError());
  EXPECT_EQ(std::string(RetryError(RetryError::Code::networkUnavailable).what()), "Network unavailable");
}

TEST(RetryUtility, ThrowingClassifierOrObserverNeverEscapes) {
  ManualClock clock;
  const RetryConfiguration noDelay{3, 0.0, 2.0, 0.0, true, 0};
  int calls = 0;
  auto failing = [&]() -> int {
    ++calls;
    throw std::runtime_error("down");
  };
  RetryResultModel<int> r;
  EXPECT_NO_THROW(r = RetryUtility::withRetry(
                      noDelay, [](const std::exception_ptr&) -> bool { throw std::logic_error("classifier"); }, nullptr,
                      failing, clock));
  EXPECT_FALSE(r.isSuccess());
  EXPECT_EQ(r.attempts, 1);  // a failing classifier ends the retries
  EXPECT_EQ(describe(r.error), "Max retries exceeded after 1 attempts. Last error: down");

  calls = 0;
  EXPECT_NO_THROW(r = RetryUtility::withRetry(
                      noDelay, nullptr,
                      [](int, const std::exception_ptr&, double) { throw std::logic_error("observer"); },
                      [&] {
                        if (++calls < 2) throw std::runtime_error("flaky");
                        return 9;
                      },
                      clock));
  EXPECT_EQ(r.value, 9);  // a failing observer changes nothing
  EXPECT_EQ(r.attempts, 2);
}
