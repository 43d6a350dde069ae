// The kit's user and group caches: hits, misses that ask the application,
// group members, clearing, and the weak box.
#include <gtest/gtest.h>

#include "KovoIMKit/Utility/KVWeakRef.h"
#include "tests/kit/KitFixture.h"

namespace kit_test {
namespace {

class CacheTest : public KitTest {
 protected:
  // Builds a user with the given id and name and leaves the constructor's third argument empty.
  static std::shared_ptr<KVUserInfo> User(const std::string& id, const std::string& name) {
    return std::make_shared<KVUserInfo>(id, name, std::nullopt);
  }
  // Returns the shared cache instance, so each test here reads and writes the same object the kit
  // itself uses.
  KVUserInfoCache& cache() { return KVUserInfoCache::sharedCache(); }
};

// Maps a null user to nullopt so that an expectation on a miss compares two optionals instead of
// dereferencing a null pointer.
std::optional<std::string> NameOf(const std::shared_ptr<KVUserInfo>& user) {
  if (!user) return std::nullopt;
  return user->name();
}

// A second insert under the same id replaces the first, and the new value is visible to the very
// next fetch on this thread.
TEST_F(CacheTest, AnInsertIsSeenByTheNextFetchOfTheSameThread) {
  cache().insertOrUpdateUserInfo(User("u1", "Alice"), "u1");
  EXPECT_EQ(NameOf(cache().fetchUserInfo("u1")), "Alice");
  cache().insertOrUpdateUserInfo(User("u1", "Alice B."), "u1");
  EXPECT_EQ(NameOf(cache().fetchUserInfo("u1")), "Alice B.");
  // What a caller does to its copy stays its own.
  cache().fetchUserInfo("u1")->setName("changed");
  EXPECT_EQ(NameOf(cache().fetchUserInfo("u1")), "Alice B.");
  // Nothing is stored without a user or an id.
  cache().insertOrUpdateUserInfo(nullptr, "u2");
  cache().insertOrUpdateUserInfo(User("u3", "C"), "");
  EXPECT_EQ(cache().fetchUserInfo("u2"), nullptr);
  EXPECT_EQ(cache().fetchUserInfo(""), nullptr);
}

TEST_F(CacheTest, AMissAsksTheApplicationAndTheAnswerServesTheNextFetch) {
  // With no data source set, a miss returns null and nothing is asked.
  EXPECT_EQ(cache().fetchUserInfo("u1"), nullptr) << "nobody to ask";
  kit().setUserInfoDataSource(users_);
  users_->add("u1", "Alice");
  users_->add("u2", "Bob", "someone-else");  // the user names another id
  users_->add("u3", "Carol", std::nullopt);

  // The fixture source answers synchronously, yet the fetch that triggers it still returns null;
  // the answer is stored and serves the second fetch.
  EXPECT_EQ(cache().fetchUserInfo("u1"), nullptr) << "answered at once, still a miss";
  EXPECT_EQ(NameOf(cache().fetchUserInfo("u1")), "Alice");
  // Only one request is recorded, because the second fetch was a hit.
  EXPECT_EQ(users_->requests.values(), std::vector<std::string>{"u1"});

  // Kept under the id that was asked for.
  cache().fetchUserInfo("u2");
  // The first fetch of u2 missed and asked; this one returns the stored answer, whose own id
  // differs from the key it was stored under.
  auto bob = cache().fetchUserInfo("u2");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->userId, "someone-else");
  // Fetching the user's own id is a miss and asks the source, which knows no such id; this adds
  // the third entry to the request list.
  EXPECT_EQ(cache().fetchUserInfo("someone-else"), nullptr);

  // Unknown users are asked for each time and never stored.
  cache().fetchUserInfo("nobody");
  cache().fetchUserInfo("nobody");
  // Trace: u1 once, u2 once, someone-else once from the previous check, and nobody twice because
  // unanswered ids are not stored.
  EXPECT_EQ(users_->requests.values(),
            (std::vector<std::string>{"u1", "u2", "someone-else", "nobody", "nobody"}));
}

// Completions are queued under a mutex and only run when answerAll is called, to model a source
// that answers later.
class LaterSource : public KVIMUserInfoDataSource {
 public:
  bool getUserInfoWithUserId(const std::string& userId, Completion completion) override {
    std::lock_guard<std::mutex> lock(mutex);
    pending.emplace_back(userId, std::move(completion));
    return true;
  }
  // Swaps the queue out under the lock and runs the completions on another thread without holding
  // it; join makes sure every answer has reached the cache before this returns.
  void answerAll() {
    std::vector<std::pair<std::string, Completion>> answering;
    {
      std::lock_guard<std::mutex> lock(mutex);
      answering.swap(pending);
    }
    std::thread other([&] {
      for (auto& [id, completion] : answering) completion(std::make_shared<KVUserInfo>(id, "later-" + id, std::nullopt));
    });
    other.join();
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, Completion>> pending;
};

TEST_F(CacheTest, AnAnswerFromAnotherThreadLaterFillsTheCache) {
  auto source = std::make_shared<LaterSource>();
  kit().setUserInfoDataSource(source);
  EXPECT_EQ(cache().fetchUserInfo("u1"), nullptr);
  EXPECT_EQ(cache().fetchUserInfo("u1"), nullptr);
  // The misses before this point only queued requests; after the answers arrive, the next fetch is
  // a hit.
  source->answerAll();
  EXPECT_EQ(NameOf(cache().fetchUserInfo("u1")), "later-u1");
}

// Entries are keyed by user and group together: the same user can carry a different name in each
// group.
TEST_F(CacheTest, GroupMembersAreKeptPerGroup) {
  cache().insertOrUpdateGroupUserInfo(User("u1", "Alice in g1"), "u1", "g1");
  cache().insertOrUpdateGroupUserInfo(User("u2", "Bob in g1"), "u2", "g1");
  cache().insertOrUpdateGroupUserInfo(User("u1", "Alice in g2"), "u1", "g2");
  EXPECT_EQ(NameOf(cache().fetchGroupUserInfo("u1", "g1")), "Alice in g1");
  EXPECT_EQ(NameOf(cache().fetchGroupUserInfo("u2", "g1")), "Bob in g1");
  EXPECT_EQ(NameOf(cache().fetchGroupUserInfo("u1", "g2")), "Alice in g2");
  EXPECT_EQ(cache().fetchGroupUserInfo("u2", "g2"), nullptr);
  // Group entries are not visible through the plain user lookup.
  EXPECT_EQ(cache().fetchUserInfo("u1"), nullptr) << "members are not users";

  // A miss asks the group-member source, and the answer serves next time.
  kit().setGroupUserInfoDataSource(users_);
  // The fixture source is filled under the key group/user; the third argument is the id the answer
  // carries.
  users_->add("g3/u5", "Eve in g3", "u5");
  EXPECT_EQ(cache().fetchGroupUserInfo("u5", "g3"), nullptr);
  EXPECT_EQ(NameOf(cache().fetchGroupUserInfo("u5", "g3")), "Eve in g3");
  // One request with that combined key, because the second fetch was a hit.
  EXPECT_EQ(users_->groupRequests.values(), std::vector<std::string>{"g3/u5"});
}

// Clearing users also drops group-member entries but keeps group infos; clearing groups keeps
// users.
TEST_F(CacheTest, ClearingUsersLeavesGroupsAndTheOtherWayRound) {
  // The accessor is spelled this way in the kit.
  KVGroupCache& groups = KVGroupCache::shareInstace();
  kit().refreshUserInfoCache(User("u1", "Alice"), "u1");
  kit().refreshGroupUserInfoCache(User("u1", "Alice in g1"), "u1", "g1");
  kit().refreshGroupInfoCache(std::make_shared<KVGroupInfo>("g1", "三年二班", std::nullopt), "g1");
  ASSERT_NE(groups.getGroupByGroupId("g1"), nullptr);
  EXPECT_EQ(groups.getGroupByGroupId("g1")->groupName, "三年二班");

  // After this, the user and the member entry are gone, while the group info is still there.
  kit().clearUserInfoCache();
  EXPECT_EQ(cache().fetchUserInfo("u1"), nullptr);
  EXPECT_EQ(cache().fetchGroupUserInfo("u1", "g1"), nullptr);
  EXPECT_NE(groups.getGroupByGroupId("g1"), nullptr);

  kit().refreshUserInfoCache(User("u1", "Alice"), "u1");
  // Only the group info is dropped; the user re-inserted just before survives.
  kit().clearGroupInfoCache();
  EXPECT_EQ(groups.getGroupByGroupId("g1"), nullptr);
  EXPECT_NE(cache().fetchUserInfo("u1"), nullptr);
}

// Six threads insert 200 distinct ids each, 1200 in all, and each checks that its own insert is
// visible right away while the others write.
TEST_F(CacheTest, ManyThreadsInsertAndFetchAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string id = "u" + std::to_string(t) + "-" + std::to_string(i);
        cache().insertOrUpdateUserInfo(User(id, "n" + id), id);
        auto user = cache().fetchUserInfo(id);
        // A fatal assertion inside the lambda returns only from the lambda, ending that thread's
        // loop, not the test.
        ASSERT_NE(user, nullptr) << id;
        EXPECT_EQ(user->name(), "n" + id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

// The box holds a weak reference: it reads the object while others own it and null after they let
// go.
TEST(KVWeakRefTest, ReadsNoneOnceTheObjectIsGone) {
  auto object = std::make_shared<int>(5);
  auto box = KVWeakRef::refWithObject(object);
  EXPECT_EQ(box->weakRef(), object);
  // The pointer read in the previous check was a temporary and is already released, so only the
  // test still owns the object.
  EXPECT_EQ(object.use_count(), 1) << "the box does not keep it";
  object.reset();
  EXPECT_EQ(box->weakRef(), nullptr);
  auto other = std::make_shared<int>(6);
  // The box can be rebound to a new object after its first one has gone.
  box->setWeakRef(other);
  EXPECT_EQ(box->weakRef(), other);
}

}  // namespace
}  // namespace kit_test
