/*
 * Stress test for the shared message mapper: four writer threads race to register the same 200
 * names with alternating content classes, while two reader threads repeatedly look names up and
 * build contents until the writers finish. The mapper is reset before and after so the count of
 * registered names is exact and later tests start empty. At the end exactly one registration per
 * name must have succeeded and each name must resolve to a class.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KovoIMLib/KVMessage/KVRichContentMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/Utilities/KVMessageMapper.h"

namespace {

// Registrations from several threads while others look names up: exactly
// one registration of each name wins, and lookups only ever see a complete
// entry.
TEST(RegistryConcurrency, RegistrationsRaceWithLookups) {
  KVMessageMapper::resetForTesting();
  KVMessageMapper& mapper = KVMessageMapper::sharedMapper();
  constexpr int kNames = 200;
  constexpr int kWriters = 4;
  std::atomic<int> wins{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kNames; ++i) {
        // Odd writers register the text class and even writers the rich-content class, so
        // competing registrations of one name carry different classes.
        const KVContentClass& cls = (w % 2) ? KVContentClass::of<KVTextMessage>()
                                            : KVContentClass::of<KVRichContentMessage>();
        if (mapper.registerMessageType(cls, "N:" + std::to_string(i))) ++wins;
      }
    });
  }
  std::atomic<int> built{0};
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!done.load()) {
        // Readers sample every seventh name; a name may not be registered yet, so a null content
        // is allowed mid-race.
        for (int i = 0; i < kNames; i += 7) {
          auto content = mapper.messageContentWithTypeIdentifier("N:" + std::to_string(i),
                                                                 std::vector<uint8_t>{'{', '}'});
          if (content) ++built;
          (void)mapper.messageTypeIdentifierForClass(&KVContentClass::of<KVTextMessage>());
        }
      }
    });
  }
  // Writers occupy the first kWriters slots; they are joined before done is set so readers run for
  // the whole registration phase.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  done = true;
  for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
  // 200 names raced by four writers each must give exactly 200 wins.
  EXPECT_EQ(wins.load(), kNames);
  EXPECT_EQ(mapper.messageTypeIdentifierMapping().size(), static_cast<size_t>(kNames));
  for (int i = 0; i < kNames; ++i) {
    EXPECT_NE(mapper.messageClassWithTypeIdenfifier("N:" + std::to_string(i)), nullptr);
  }
  KVMessageMapper::resetForTesting();
}

}  // namespace
