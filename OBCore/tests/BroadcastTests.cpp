#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "OBCore/Concurrency/Broadcast.h"

using namespace ob;

TEST(Broadcast, DeliversToCurrentSubscribersOnlyWithoutReplay) {
  Broadcast<int> channel;
  channel.send(1);
  std::vector<int> a, b;
  auto subA = channel.subscribe([&](const int& v) { a.push_back(v); });
  channel.send(2);
  {
    auto subB = channel.subscribe([&](const int& v) { b.push_back(v); });
    channel.send(3);
  }
  channel.send(4);
  EXPECT_EQ(a, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(b, (std::vector<int>{3}));
  EXPECT_EQ(channel.subscriberCount(), 1u);
  // A subscriber may subscribe in turn while being called.
  Subscription inner;
  bool subscribed = false;
  auto reentrant = channel.subscribe([&](const int&) {
    if (!std::exchange(subscribed, true)) inner = channel.subscribe([](const int&) {});
  });
  channel.send(5);
  EXPECT_EQ(channel.subscriberCount(), 3u);
}

TEST(BufferedStream, BoundedBufferDropsOldestAndEndsOnce) {
  BufferedStream<int> s(2);
  int terminations = 0;
  s.onTermination([&] { ++terminations; });
  EXPECT_TRUE(s.yield(1));
  EXPECT_TRUE(s.yield(2));
  EXPECT_TRUE(s.yield(3));
  EXPECT_EQ(s.dropped(), 1u);
  EXPECT_EQ(s.next(), 2);
  s.finish();  // the producer's end keeps what is buffered
  s.cancel();  // already ended: no second termination, nothing dropped
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(s.yield(4));
  EXPECT_EQ(s.next(), 3);
  EXPECT_EQ(s.next(), std::nullopt);

  BufferedStream<int> unbounded;
  for (int i = 0; i < 10000; ++i) unbounded.yield(i);
  EXPECT_EQ(unbounded.buffered(), 10000u);
  std::thread consumer([&] { EXPECT_EQ(unbounded.next(), 0); });
  consumer.join();
  unbounded.cancel();  // the consumer's end drops what is buffered
  EXPECT_EQ(unbounded.next(), std::nullopt);
}
