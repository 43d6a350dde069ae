// The store's one lock under several threads: saves, reads and a switch of
// the user's file at the same time. A relock aborts in checked builds and
// data races show under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <thread>

#include "core/transport/CoreLog.h"
#include "tests/store/StoreTestSupport.h"

namespace KovoCloud::testing_store {
namespace {

// Four threads each save the same 150 messages in the first test, and distinct ones in the second.
constexpr int kThreads = 4;
constexpr int kMessages = 150;

// Message number index goes to target t0–t9 and category 1–3, with content and sent time unique to
// that index. The tests count a save as stored when the result is positive, so a repeated message
// must return zero or less.
int64_t Save(CMessageDatabase& store, int index) {
  bool created = false;
  const std::string target = "t" + std::to_string(index % 10);
  const std::string content = "{\"n\":" + std::to_string(index) + "}";
  return store.SaveMessage(target.c_str(), index % 3 + 1, "KV:TxtMsg", target.c_str(),
                           content.c_str(), nullptr, nullptr, true, 0, 30, 0, 1000 + index, 0,
                           &created);
}

class ConcurrencyTest : public ::testing::Test {
 protected:
  // The log sink is silenced for the test and reset in TearDown, so later tests get the default
  // sink again.
  void SetUp() override { SetLogSinkForTesting([](std::string_view) {}); }
  void TearDown() override { SetLogSinkForTesting(nullptr); }
  TempDir dir_;
};

// Exactly kMessages saves may report success and exactly kMessages rows may exist, so the
// duplicate check and the insert must happen under the one lock.
TEST_F(ConcurrencyTest, SameMessagesFromManyThreadsAreStoredOnce) {
  CMessageDatabase store;
  ASSERT_TRUE(store.InitDir((dir_.path() + "/").c_str(), "me"));
  std::atomic<int> stored{0};
  std::atomic<bool> saving{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kMessages; ++i) {
        if (Save(store, i) > 0) ++stored;
      }
    });
  }
  // The reader mixes list, count and single reads with settings writes while the saves run,
  // putting both kinds of access under contention.
  std::thread reader([&] {
    const int32_t categories[] = {1, 2, 3};
    while (saving.load()) {
      CConversationRecord* records = nullptr;
      int32_t count = 0;
      store.GetConversationList(categories, 3, &records, &count);
      delete[] records;
      store.GetTotalUnreadCount();
      CConversationRecord one;
      store.GetConversation("t1", 2, &one);
      store.SyncGroups({});
      store.SetBlockPush("t2", 3, 100);
      store.SetIsTop("t3", 1, true);
    }
  });
  for (std::thread& thread : threads) thread.join();
  // The flag is cleared only after every saver has joined, so the reader overlaps the whole save
  // phase.
  saving = false;
  reader.join();
  EXPECT_EQ(stored.load(), kMessages);
  EXPECT_EQ(RawSql(store.GetHandle()).Int("SELECT COUNT(*) FROM KVT_MESSAGE"), kMessages);
}

// Index t*kMessages+i makes every message distinct, so all 600 must be stored, each in exactly one
// of the two files.
TEST_F(ConcurrencyTest, SwitchingUsersWhileSavingLosesNoMessage) {
  const std::string first = dir_.MakeSubdir("a") + "/";
  const std::string second = dir_.MakeSubdir("b") + "/";
  CMessageDatabase store;
  ASSERT_TRUE(store.InitDir(first.c_str(), "a"));
  std::atomic<int> stored{0};
  std::atomic<bool> saving{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kMessages; ++i) {
        if (Save(store, t * kMessages + i) > 0) ++stored;
      }
    });
  }
  std::thread switcher([&] {
    for (int round = 0; saving.load(); ++round) {
      // Round 0 opens the second directory and odd rounds reopen the first, so the file keeps
      // changing under the savers.
      store.InitDir(round % 2 ? first.c_str() : second.c_str(), round % 2 ? "a" : "b");
    }
  });
  for (std::thread& thread : threads) thread.join();
  saving = false;
  switcher.join();
  // Each file is reopened in turn to count the messages it holds.
  ASSERT_TRUE(store.InitDir(first.c_str(), "a"));
  const int64_t inFirst = RawSql(store.GetHandle()).Int("SELECT COUNT(*) FROM KVT_MESSAGE");
  ASSERT_TRUE(store.InitDir(second.c_str(), "b"));
  const int64_t inSecond = RawSql(store.GetHandle()).Int("SELECT COUNT(*) FROM KVT_MESSAGE");
  EXPECT_EQ(stored.load(), kThreads * kMessages);
  EXPECT_EQ(inFirst + inSecond, stored.load());
}

// The other connection holds a read transaction, so the save must wait until the commit and must
// not fail.
TEST_F(ConcurrencyTest, AReaderOnASecondConnectionMakesASaveWaitNotFail) {
  CMessageDatabase store;
  ASSERT_TRUE(store.InitDir((dir_.path() + "/").c_str(), "me"));
  ASSERT_GT(Save(store, 0), 0);
  // Another connection on the file (a lookup by token, an upgrade) in the
  // middle of a read: the file cannot be written until it ends.
  RawFile other(dir_.path() + "/storage");
  ASSERT_TRUE(other.sql().Exec("BEGIN"));
  ASSERT_EQ(other.sql().Int("SELECT COUNT(*) FROM KVT_MESSAGE"), 1);
  std::atomic<bool> saving{false};
  std::thread reader([&] {
    while (!saving.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.sql().Exec("COMMIT");
  });
  saving = true;
  EXPECT_GT(Save(store, 1), 0);
  reader.join();
  EXPECT_EQ(RawSql(store.GetHandle()).Int("SELECT COUNT(*) FROM KVT_MESSAGE"), 2);
}

}  // namespace
}  // namespace KovoCloud::testing_store
