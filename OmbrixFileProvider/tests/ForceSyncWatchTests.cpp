// The engine host's view of force-sync notices: each one the application writes counts once,
// even when the daemon beside it takes the file away at once; other notices do not count.
#include "OmbrixFileProvider/tests/FileProviderTestSupport.h"

#include <thread>

#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"
#include "tests/support/ForceSyncWatch.h"

using namespace ob;
using namespace ob::fileprovider::testing;

TEST(ForceSyncWatch, CountsEachForceSyncNoticeOnceEvenWhenItIsTakenAtOnce) {
  const auto container = freshFolder("force-sync");
  const auto folder = container / "notifications";
  std::atomic<int> calls{0};
  ob::testing::ForceSyncWatch watch(folder, [&] { ++calls; });
  auto app = OBSharedNotificationManager::make("com.ombrix.desktop", [container] { return std::optional(container); });
  auto extension =
      OBSharedNotificationManager::make("com.ombrix.desktop.fileprovider", [container] { return std::optional(container); });

  ASSERT_TRUE(app->notifyForceSync().get());
  ASSERT_TRUE(app->notifyFileChanged("Docs", "slot", "/", "metadata_sync_completed", {}).get());
  ASSERT_TRUE(extension->notifyForceSync().get());  // the extension's own: not for it
  for (const auto& e : std::filesystem::directory_iterator(folder)) std::filesystem::remove(e.path());  // taken
  for (int i = 0; i < 250 && calls < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(watch.seen(), 1);
}
