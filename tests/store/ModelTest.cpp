// Random operations on the store beside a plain in-memory model of what it
// must hold, compared after every step, with reopens of the file on the way.
#include <map>
#include <memory>
#include <random>
#include <set>

#include "tests/store/StoreTestSupport.h"

namespace KovoCloud::testing_store {
namespace {

// Runs 500 seeded random operations on the store and, in parallel, on StoreModel: a map of
// messages plus a set of conversations that encodes the rules the store must follow. After each
// step it compares every message row, the total unread count and the conversation list. The steps
// mix saves, deletes, read-status changes, conversation removal, clearing unread and reopening
// through another folder. The model must get the same calls in the same order, because its ids
// come from a counter that has to stay equal to the store's.
struct ModelMessage {
  std::string target;
  int32_t category;
  std::string content;
  int64_t sentTime;
  std::string sender;
  bool received;
  int32_t readStatus = 0;
  int32_t sentStatus;
  int32_t unreadMarker;  // extra_column1
};

using Conversation = std::pair<std::string, int32_t>;

class StoreModel {
 public:
  // Returns -1 and uses no id for a message equal in all six key fields to a stored one. Otherwise
  // it takes the next id and records the message's conversation; for category 3 it also records
  // the aggregate conversation.
  int64_t Save(const ModelMessage& message) {
    for (const auto& [id, m] : messages_) {
      if (m.content == message.content && m.sentTime == message.sentTime &&
          m.sender == message.sender && m.received == message.received &&
          m.target == message.target && m.category == message.category) {
        return -1;
      }
    }
    const int64_t id = ++lastId_;
    messages_[id] = message;
    conversations_.insert({message.target, message.category});
    if (message.category == 3) conversations_.insert({"2764D3FE-5E9F-43D1-A81E-8751EF3F352C", 3});
    return id;
  }
  void Delete(int64_t id) { messages_.erase(id); }
  // Any status above 0 sets unreadMarker to 1, while 0 and -1 keep the message counted as unread.
  // An id with no message changes nothing.
  void SetReadStatus(int64_t id, int32_t status) {
    auto found = messages_.find(id);
    if (found == messages_.end()) return;
    found->second.readStatus = status;
    found->second.unreadMarker = status > 0 ? 1 : 0;
  }
  // The conversation leaves the list but its messages stay. Messages still at read status 0 become
  // 1, and those at -1 stay unread.
  void RemoveConversation(const Conversation& conversation) {
    conversations_.erase(conversation);
    ForMessagesOf(conversation, [](ModelMessage& m) {
      if (m.readStatus == 0) m.readStatus = m.unreadMarker = 1;
    });
  }
  // Status 0 becomes 1. Statuses above 1 keep their value but stop counting as unread, and -1 is
  // left as it is.
  void ClearUnread(const Conversation& conversation) {
    ForMessagesOf(conversation, [](ModelMessage& m) {
      if (m.readStatus > 1) m.unreadMarker = 1;
      if (m.readStatus == 0) m.readStatus = m.unreadMarker = 1;
    });
  }
  // After a reopen, messages still at send status 10 read 20.
  void Reopen() {
    for (auto& [id, m] : messages_) {
      if (m.sentStatus == 10) m.sentStatus = 20;
    }
  }
  template <typename F>
  void ForMessagesOf(const Conversation& conversation, F f) {
    for (auto& [id, m] : messages_) {
      if (m.target == conversation.first && m.category == conversation.second) f(m);
    }
  }

  Rows MessageRows() const {
    Rows rows;
    for (const auto& [id, m] : messages_) {
      rows.push_back({std::to_string(id), m.target, std::to_string(m.category), m.sender,
                      m.received ? "1" : "0", std::to_string(m.readStatus),
                      std::to_string(m.sentStatus), std::to_string(m.unreadMarker)});
    }
    return rows;
  }
  int32_t TotalUnread() const {
    int32_t count = 0;
    for (const auto& [id, m] : messages_) count += m.unreadMarker == 0 ? 1 : 0;
    return count;
  }
  // (target, category) -> (unread, last message id) of every listed conversation.
  std::map<Conversation, std::pair<int32_t, int64_t>> Listed() const {
    std::map<Conversation, std::pair<int32_t, int64_t>> listed;
    for (const Conversation& c : conversations_) {
      // The aggregate group conversation is never listed.
      if (c.first == "2764D3FE-5E9F-43D1-A81E-8751EF3F352C") continue;
      // A listed conversation whose messages were all deleted reports 0 unread and last id -1.
      std::pair<int32_t, int64_t> summary{0, -1};
      for (const auto& [id, m] : messages_) {
        if (m.target != c.first || m.category != c.second) continue;
        summary.first += m.unreadMarker == 0 ? 1 : 0;
        // messages_ is ordered by id, so the last match is the highest id.
        summary.second = id;
      }
      listed[c] = summary;
    }
    return listed;
  }
  std::vector<int64_t> Ids() const {
    std::vector<int64_t> ids;
    for (const auto& entry : messages_) ids.push_back(entry.first);
    return ids;
  }

 private:
  std::map<int64_t, ModelMessage> messages_;
  std::set<Conversation> conversations_;
  int64_t lastId_ = 0;
};

TEST_F(StoreTest, RandomOperationsMatchAPlainModel) {
  // A fixed seed makes every failing step reproducible, and SCOPED_TRACE names it.
  std::mt19937 random(20261212);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  StoreModel model;
  TempDir elsewhere;
  // "c'd" puts a quote into a target.
  const std::vector<std::string> targets = {"a", "b", "c'd", "e"};

  for (int step = 0; step < 500; ++step) {
    const Conversation conversation{targets[pick(4)], pick(3) + 1};
    const int op = pick(100);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    if (op < 55) {
      ModelMessage m;
      m.target = conversation.first;
      m.category = conversation.second;
      m.content = "{\"v\":" + std::to_string(pick(3)) + "}";
      m.sentTime = 1000 + pick(5);
      m.received = pick(3) != 0;
      m.sender = m.received ? targets[pick(4)] : "me";
      // Received messages are always 30. Sent ones are 10 or 30, so the reopen rule has rows to
      // change.
      m.sentStatus = m.received ? 30 : (pick(2) ? 10 : 30);
      m.unreadMarker = m.received ? 0 : 1;
      bool created = false;
      const int64_t id = store_.SaveMessage(m.target.c_str(), m.category, "KV:TxtMsg",
                                            m.sender.c_str(), m.content.c_str(), nullptr, nullptr,
                                            m.received, 0, m.sentStatus, 0, m.sentTime, 0, &created);
      ASSERT_EQ(id, model.Save(m));
    } else if (op < 65) {
      const std::vector<int64_t> ids = model.Ids();
      // When nothing is stored, or one time in four, the step deletes an id with no row, and that
      // must still succeed.
      const int64_t id = ids.empty() || pick(4) == 0 ? 99999 : ids[pick(static_cast<int>(ids.size()))];
      ASSERT_TRUE(store_.DeleteMessages(&id, 1));
      model.Delete(id);
    } else if (op < 80) {
      const std::vector<int64_t> ids = model.Ids();
      // With no message there is nothing to mark, so the step ends before the comparison.
      if (ids.empty()) continue;
      const int64_t id = ids[pick(static_cast<int>(ids.size()))];
      // Status ranges from -1 to 2.
      const int32_t status = pick(4) - 1;
      ASSERT_TRUE(store_.SetReadStatus(id, status));
      model.SetReadStatus(id, status);
    } else if (op < 88) {
      ASSERT_TRUE(store_.RemoveConversation(conversation.first.c_str(), conversation.second, true));
      model.RemoveConversation(conversation);
    } else if (op < 97) {
      ASSERT_TRUE(store_.ClearUnread(conversation.first.c_str(), conversation.second));
      model.ClearUnread(conversation);
    } else {
      // Opening another user's folder closes this file, and opening Folder() again reopens it.
      // That reopen is when status 10 rows turn into 20.
      ASSERT_TRUE(store_.InitDir((elsewhere.path() + "/").c_str(), "other"));
      ASSERT_TRUE(store_.InitDir(Folder().c_str(), "me"));
      model.Reopen();
    }

    ASSERT_EQ(sql().Query("SELECT id,target_id,category_id,sender_id,message_direction,"
                          "read_status,send_status,extra_column1 FROM KVT_MESSAGE ORDER BY id"),
              model.MessageRows());
    ASSERT_EQ(store_.GetTotalUnreadCount(), model.TotalUnread());
    const int32_t categories[] = {1, 2, 3};
    CConversationRecord* records = nullptr;
    int32_t count = 0;
    // Only categories 1 to 3 are requested, the only ones the steps use.
    store_.GetConversationList(categories, 3, &records, &count);
    std::unique_ptr<CConversationRecord[]> owned(records);
    std::map<Conversation, std::pair<int32_t, int64_t>> listed;
    for (int32_t i = 0; i < count; ++i) {
      listed[{records[i].targetId.GetData(), records[i].categoryId}] = {
          records[i].unreadCount, records[i].lastMessage.messageId};
    }
    ASSERT_EQ(listed, model.Listed());
  }
}

}  // namespace
}  // namespace KovoCloud::testing_store
