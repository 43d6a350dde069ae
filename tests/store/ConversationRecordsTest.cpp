// Every field of the records that the list and single reads hand out, texts
// byte for byte: the texts as stored (NUL bytes, braces, quotes, NULLs), and
// random conversation sets against a plain model of the reads, the order of
// conversations that compare equal included.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <variant>

#include "tests/store/StoreTestSupport.h"

namespace KovoCloud::testing_store {
namespace {

using namespace std::string_literals;

constexpr char kGroupAll[] = "2764D3FE-5E9F-43D1-A81E-8751EF3F352C";

// A bound value or a read column: NULL, an integer or a text of any bytes.
using Value = std::variant<std::monostate, int64_t, std::string>;
using ValueRows = std::vector<std::vector<Value>>;

std::string TextOr(const Value& value, const std::string& null) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  return null;
}
int64_t IntOr(const Value& value, int64_t null) {
  if (const auto* number = std::get_if<int64_t>(&value)) return *number;
  return std::holds_alternative<std::string>(value) ? 0 : null;
}

// What a caller sees of a text: "<unset>" for no data, else its `length`
// bytes, flagged when the NUL after them is missing.
std::string Seen(const CDataBuffer& buffer) {
  if (buffer.GetData() == nullptr) return "<unset>";
  std::string text(buffer.GetData(), static_cast<size_t>(buffer.GetLength()));
  if (buffer.GetData()[buffer.GetLength()] != '\0') text += "<no NUL after>";
  return text;
}

// A text as a C caller reads it: up to its first NUL.
std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }
std::string TrimmedAfterLastBrace(const std::string& text) {
  const size_t brace = text.rfind('}');
  return UpToNul(brace == std::string::npos ? text : text.substr(0, brace + 1));
}

std::vector<std::string> Describe(const CConversationRecord& r) {
  const CMessageRecord& m = r.lastMessage;
  const CUserRecord& s = r.sender;
  auto n = [](int64_t value) { return std::to_string(value); };
  return {Seen(r.targetId),        Seen(r.title),          Seen(r.draft),
          n(r.categoryId),         n(r.isTop),             n(r.blockPush),
          n(r.refusalStatus),      n(r.unreadCount),       n(r.lastTime),
          Seen(m.targetId),        Seen(m.senderUserId),   Seen(m.objectName),
          Seen(m.content),         Seen(m.extra),          Seen(m.pushContent),
          Seen(m.pushData),        n(m.categoryId),        n(m.messageId),
          n(m.direction),          n(m.readStatus),        n(m.sentStatus),
          n(m.sentTime),           n(m.receivedTime),      Seen(s.userId),
          n(s.categoryId),         Seen(s.name),           Seen(s.portraitUri),
          n(s.blockPush),          Seen(s.info)};
}

class ConversationRecordsTest : public StoreTest {
 protected:
  void Run(const std::string& sql, const std::vector<Value>& values) const {
    ValueRows ignored = Read(sql, values);
  }
  ValueRows Read(const std::string& sql, const std::vector<Value>& values) const {
    ValueRows rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(store_.GetHandle(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(store_.GetHandle());
      return rows;
    }
    for (size_t i = 0; i < values.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (const auto* number = std::get_if<int64_t>(&values[i])) {
        sqlite3_bind_int64(statement, at, *number);
      } else if (const auto* text = std::get_if<std::string>(&values[i])) {
        sqlite3_bind_text(statement, at, text->data(), static_cast<int>(text->size()),
                          SQLITE_TRANSIENT);
      }
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<Value>& row = rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_NULL: row.emplace_back(); break;
          case SQLITE_INTEGER: row.emplace_back(sqlite3_column_int64(statement, c)); break;
          default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, c))));
          }
        }
      }
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sql;
    sqlite3_finalize(statement);
    return rows;
  }

  std::vector<std::vector<std::string>> List(std::vector<int32_t> categories) {
    CConversationRecord* records = nullptr;
    int32_t count = 0;
    store_.GetConversationList(categories.data(), static_cast<int32_t>(categories.size()),
                               &records, &count);
    std::unique_ptr<CConversationRecord[]> owned(records);
    std::vector<std::vector<std::string>> out;
    for (int32_t i = 0; i < count; ++i) out.push_back(Describe(records[i]));
    return out;
  }
  std::vector<std::string> One(const std::string& target, int32_t category) {
    CConversationRecord record;
    if (!store_.GetConversation(target.c_str(), category, &record)) return {"<none>"};
    return Describe(record);
  }

  // The record a read is expected to make, from plain per-conversation
  // queries of the tables. `list` picks the list's last message (the last
  // stored) and sender settings; else the single read's (the latest sent).
  struct Model {
    std::string target;
    int32_t category;
    int32_t top;
    int64_t time;  // what the list orders by
    std::vector<std::string> fields;
    bool hasMessage;
    std::string sender;
  };
  Model Expect(const std::vector<Value>& row, bool list) {
    Model model;
    model.target = TextOr(row[0], "");
    model.category = static_cast<int32_t>(IntOr(row[3], 0));
    model.top = static_cast<int32_t>(IntOr(row[4], 0));
    const int64_t conversationTime = IntOr(row[5], kNow);
    const std::vector<Value> key = {model.target, model.category};
    const ValueRows last = Read(
        std::string("SELECT id,clazz_name,sender_id,message_direction,read_status,send_status,"
                    "receive_time,send_time,extra_column4,content FROM KVT_MESSAGE WHERE "
                    "target_id = ? AND category_id = ? ORDER BY ") +
            (list ? "id" : "send_time") + " DESC LIMIT 1",
        key);
    const int64_t unread = IntOr(Read("SELECT COUNT(*) FROM KVT_MESSAGE WHERE target_id = ? AND "
                                      "category_id = ? AND extra_column1 = 0",
                                      key)[0][0],
                                 0);
    model.hasMessage = !last.empty();
    std::vector<Value> m = model.hasMessage ? last[0] : std::vector<Value>(10);
    model.sender = TextOr(m[2], "");
    const int64_t messageId = model.hasMessage ? IntOr(m[0], -1) : -1;
    const int64_t sentTime = model.hasMessage ? IntOr(m[7], 0) : conversationTime;
    model.time = sentTime;
    std::vector<Value> user(3);
    if (model.hasMessage) {
      const ValueRows users = Read(
          "SELECT user_name,portrait_url,user_settings FROM KVT_USER WHERE user_id = ?",
          {model.sender});
      if (!users.empty()) user = users[0];
    }
    auto n = [](int64_t value) { return std::to_string(value); };
    model.fields = {UpToNul(model.target), UpToNul(TextOr(row[1], "")), UpToNul(TextOr(row[2], "")),
                    n(model.category), n(model.top), "block", n(IntOr(row[6], 0)), n(unread),
                    n(conversationTime), UpToNul(model.target), UpToNul(model.sender),
                    UpToNul(TextOr(m[1], "")), TrimmedAfterLastBrace(TextOr(m[9], "")), "<unset>",
                    UpToNul(TextOr(m[8], "")), "<unset>", n(model.category), n(messageId),
                    n(model.hasMessage && IntOr(m[3], 0) != 0 ? 1 : 0),
                    n(model.hasMessage ? IntOr(m[4], 1) : 0),
                    n(model.hasMessage ? IntOr(m[5], 30) : 0), n(sentTime),
                    n(IntOr(m[6], 0)), UpToNul(model.sender), "0",
                    UpToNul(TextOr(user[0], "")), UpToNul(TextOr(user[1], "")), "0",
                    list ? TrimmedAfterLastBrace(TextOr(user[2], "")) : "<unset>"};
    return model;
  }
  // Block push: a category-1 conversation asks the user row of its target
  // for every conversation of that target; a category-2 or -3 one asks the
  // group row, which answers the conversations of its own category.
  void SetBlockPush(std::vector<Model>& models) {
    std::set<std::string> users, groups;
    for (const Model& model : models) {
      if (model.category == 1) users.insert(model.target);
      if (model.category == 2 || model.category == 3) groups.insert(model.target);
    }
    for (Model& model : models) {
      int64_t block = 0;
      const auto read = [](int64_t stored) { return stored == 1 ? 0 : stored; };
      if (users.count(model.target) != 0) {
        const ValueRows rows =
            Read("SELECT block_push FROM KVT_USER WHERE user_id = ?", {model.target});
        if (!rows.empty()) block = read(IntOr(rows[0][0], 0));
      }
      if (groups.count(model.target) != 0) {
        const ValueRows rows = Read(
            "SELECT category_id,block_push FROM KVT_GROUP WHERE group_id = ?", {model.target});
        if (!rows.empty() && IntOr(rows[0][0], 0) == model.category) {
          block = read(IntOr(rows[0][1], 0));
        }
      }
      model.fields[5] = std::to_string(block);
    }
  }

  std::vector<std::vector<std::string>> ExpectedList() {
    const ValueRows rows = Read(
        "SELECT target_id,conversation_title,draft_message,category_id,is_top,last_time,"
        "extra_column1 FROM KVT_CONVERSATION WHERE category_id IN(1,2,3)",
        {});
    // Conversations in key order (target bytes, then the category's byte),
    // then sorted like the store: the sort is not stable, so this fixes
    // which of the equal ones comes first.
    std::map<std::string, Model> byKey;
    for (const auto& row : rows) {
      Model model = Expect(row, true);
      byKey[model.target + static_cast<char>(model.category & 0xff)] = model;
    }
    std::vector<Model> models;
    for (auto& [key, model] : byKey) models.push_back(model);
    SetBlockPush(models);
    // The list looks each sender up once and fills every entry with that
    // sender id: a conversation without messages (sender id '') takes the
    // user row '' when a listed last message's sender is ''.
    if (std::any_of(models.begin(), models.end(),
                    [](const Model& m) { return m.hasMessage && m.sender.empty(); })) {
      const ValueRows users = Read(
          "SELECT user_name,portrait_url,user_settings FROM KVT_USER WHERE user_id = ''", {});
      for (Model& model : models) {
        if (model.hasMessage || users.empty()) continue;
        model.fields[25] = UpToNul(TextOr(users[0][0], ""));
        model.fields[26] = UpToNul(TextOr(users[0][1], ""));
        model.fields[28] = TrimmedAfterLastBrace(TextOr(users[0][2], ""));
      }
    }
    models.erase(std::remove_if(models.begin(), models.end(),
                                [](const Model& m) { return m.target == kGroupAll && m.category == 3; }),
                 models.end());
    std::sort(models.begin(), models.end(), [](const Model& a, const Model& b) {
      if (a.top != b.top) return a.top > b.top;
      return a.time > b.time;
    });
    std::vector<std::vector<std::string>> out;
    for (const Model& model : models) out.push_back(model.fields);
    return out;
  }
  std::vector<std::string> ExpectedOne(const std::string& target, int32_t category) {
    const ValueRows rows = Read(
        "SELECT target_id,conversation_title,draft_message,category_id,is_top,last_time,"
        "extra_column1 FROM KVT_CONVERSATION WHERE target_id = ? AND category_id = ?",
        {target, int64_t{category}});
    if (rows.empty()) return {"<none>"};
    std::vector<Model> models = {Expect(rows[0], false)};
    SetBlockPush(models);
    return models[0].fields;
  }
};

// One conversation per stored text: what the record shows of it.
TEST_F(ConversationRecordsTest, TextsShowUpToTheirFirstNulAndContentAndSettingsEndAtTheLastBrace) {
  struct Case {
    std::string stored;
    std::string title, content, settings;  // as the records show them
  };
  const Case cases[] = {
      {"{\"a\":1}tail"s, "{\"a\":1}tail", "{\"a\":1}", "{\"a\":1}"},
      {"{a}{b}x"s, "{a}{b}x", "{a}{b}", "{a}{b}"},
      {"no brace"s, "no brace", "no brace", "no brace"},
      {""s, "", "", ""},
      {"a\0{b}"s, "a", "a", "a"},
      {"{a}\0b}"s, "{a}", "{a}", "{a}"},
      {"}\0"s, "}", "}", "}"},
      {"a text longer than any short-string buffer {x} after"s,
       "a text longer than any short-string buffer {x} after",
       "a text longer than any short-string buffer {x}",
       "a text longer than any short-string buffer {x}"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string target = "c" + std::to_string(i);
    Run("INSERT INTO KVT_CONVERSATION(target_id,category_id,conversation_title,draft_message,"
        "last_time) VALUES(?,1,?,?,?)",
        {target, cases[i].stored, cases[i].stored, int64_t(i)});
    Run("INSERT INTO KVT_MESSAGE(target_id,category_id,sender_id,content,send_time,"
        "extra_column4) VALUES(?,1,?,?,?,?)",
        {target, target, cases[i].stored, int64_t(i), cases[i].stored});
    Run("INSERT INTO KVT_USER(user_id,user_name,portrait_url,user_settings) VALUES(?,?,?,?)",
        {target, cases[i].stored, cases[i].stored, cases[i].stored});
  }
  // NULL texts show as empty ones.
  Run("INSERT INTO KVT_CONVERSATION(target_id,category_id,last_time) VALUES('null',1,-1)", {});
  Run("INSERT INTO KVT_MESSAGE(target_id,category_id,send_time) VALUES('null',1,-1)", {});

  const auto list = List({1});
  ASSERT_EQ(list.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const std::vector<std::string>& r = list[std::size(cases) - 1 - i];  // newest first
    EXPECT_EQ(r[1], cases[i].title);
    EXPECT_EQ(r[2], cases[i].title);                                    // draft
    EXPECT_EQ(r[12], cases[i].content);                                 // last content
    EXPECT_EQ(r[14], cases[i].title);                                   // push text
    EXPECT_EQ(r[25], cases[i].title);                                   // sender name
    EXPECT_EQ(r[26], cases[i].title);                                   // sender portrait
    EXPECT_EQ(r[28], cases[i].settings);                                // sender info
    EXPECT_EQ(One("c" + std::to_string(i), 1)[12], cases[i].content);  // the single read's
  }
  const std::vector<std::string>& null = list.back();
  for (int field : {1, 2, 10, 11, 12, 14, 23}) EXPECT_EQ(null[field], "") << field;
  for (int field : {13, 15, 25, 26, 28}) EXPECT_EQ(null[field], field < 25 ? "<unset>" : "");
}

// Categories whose low bytes are equal share a key: one entry, which the
// row read later takes over, the list read again after a single read and
// after a list of more conversations.
TEST_F(ConversationRecordsTest, CategoriesOfOneLowByteShareOneEntry) {
  Run("INSERT INTO KVT_CONVERSATION(target_id,category_id,conversation_title,last_time) "
      "VALUES('t',1,'one',5),('t',257,'other',6),('u',1,'u',7)",
      {});
  Run("INSERT INTO KVT_MESSAGE(target_id,category_id,content,send_time) "
      "VALUES('t',1,'{\"a\":1}',10),('t',257,'{\"b\":2}',11)",
      {});
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const auto list = List({1, 257});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1][0], "u");
    EXPECT_EQ(list[0][0], "t");
    EXPECT_EQ(list[0][1], "other");      // title
    EXPECT_EQ(list[0][3], "257");        // category
    EXPECT_EQ(list[0][8], "6");          // last time
    EXPECT_EQ(list[0][12], "{\"b\":2}");  // last content
    EXPECT_EQ(list[0][17], "2");         // message id
    EXPECT_EQ(One("t", 1)[1], "one");
    for (int i = 0; i < 300; ++i) {
      Run("INSERT OR IGNORE INTO KVT_CONVERSATION(target_id,category_id,last_time) VALUES(?,2,1)",
          {"x" + std::to_string(i)});
    }
    EXPECT_EQ(List({1, 2, 257}).size(), 302u);
  }
}

// Random conversation sets, with few distinct times so that many compare
// equal, checked field by field against the model; the single read of every
// conversation row too.
TEST_F(ConversationRecordsTest, RandomSetsMatchAPlainModelFieldByFieldAndInOrder) {
  std::mt19937 random(20250611);
  const auto pick = [&](const std::vector<Value>& values) {
    return values[random() % values.size()];
  };
  const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  std::vector<std::string> targets = {"o'q", "x') OR 1=1 --", "n\0a"s, "n\0b"s, "",
                                      "a target id longer than a short string", kGroupAll};
  for (int i = 0; i < 40; ++i) targets.push_back("t" + std::to_string(i));
  const std::vector<Value> texts = {Value{}, ""s, "plain"s, "{\"v\":1}"s, "{\"v\":1}tail"s,
                                    "a\0{b}"s, "{a}\0b}"s, "{x}{y}z"s,
                                    "a text longer than a short string {x} after"s};
  // Ids may be empty: a sender, a target and a user row of id ''.
  const std::vector<Value> senders = {Value{}, ""s, "u0"s, "u1"s, "u2"s, "o'q"s, "t1"s, "n\0a"s};
  const std::vector<Value> times = {Value{}, int64_t{5}, int64_t{1000}, int64_t{1001}};
  const std::vector<Value> blocks = {Value{}, int64_t{0}, int64_t{1}, int64_t{100}};

  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Run("BEGIN", {});  // one commit for the round's rows
    for (const char* table : {"KVT_CONVERSATION", "KVT_MESSAGE", "KVT_USER", "KVT_GROUP"}) {
      Run("DELETE FROM "s + table, {});
    }
    std::vector<std::pair<std::string, int64_t>> rows;
    for (const std::string& target : targets) {
      for (int64_t category = 1; category <= 4; ++category) {
        const bool row = chance(50) || (target == kGroupAll && category == 3);
        if (row) {
          rows.emplace_back(target, category);
          Run("INSERT INTO KVT_CONVERSATION(target_id,category_id,conversation_title,"
              "draft_message,is_top,last_time,extra_column1) VALUES(?,?,?,?,?,?,?)",
              {target, category, pick(texts), pick({Value{}, ""s, "draft"s}),
               pick({Value{}, int64_t{0}, int64_t{0}, int64_t{1}}), pick(times),
               pick({Value{}, int64_t{0}, int64_t{20406}})});
        }
        // Distinct send times within a conversation: the single read's last
        // message is then one message.
        std::vector<int64_t> sent = {998, 999, 1000, 1001};
        std::shuffle(sent.begin(), sent.end(), random);
        const int messages = static_cast<int>(random() % (row ? 4 : 2));
        for (int i = 0; i < messages; ++i) {
          Run("INSERT INTO KVT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,"
              "message_direction,read_status,send_status,receive_time,send_time,extra_column1,"
              "extra_column4,extra_column6) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
              {target, category, pick({Value{}, "KV:TxtMsg"s}), pick(senders), pick(texts),
               pick({Value{}, int64_t{0}, int64_t{1}}),
               pick({Value{}, int64_t{0}, int64_t{1}, int64_t{2}}),
               pick({Value{}, int64_t{10}, int64_t{30}}), pick({Value{}, int64_t{7}}), sent[i],
               pick({Value{}, int64_t{0}, int64_t{1}}), pick(texts), pick({Value{}, "data"s})});
        }
      }
    }
    std::set<std::string> users;
    for (const Value& sender : senders) {
      if (std::holds_alternative<std::string>(sender)) users.insert(std::get<std::string>(sender));
    }
    for (const std::string& target : targets) users.insert(target);
    for (const std::string& user : users) {
      if (chance(60)) {
        Run("INSERT INTO KVT_USER(user_id,user_name,portrait_url,user_settings,block_push) "
            "VALUES(?,?,?,?,?)",
            {user, pick(texts), pick({Value{}, "http://p"s}), pick(texts), pick(blocks)});
      }
      if (chance(40)) {
        Run("INSERT INTO KVT_GROUP(group_id,category_id,block_push) VALUES(?,?,?)",
            {user, pick({int64_t{1}, int64_t{2}, int64_t{3}}), pick(blocks)});
      }
    }

    Run("COMMIT", {});

    ASSERT_EQ(List({1, 2, 3}), ExpectedList());
    rows.emplace_back("nobody", 1);
    for (const auto& [stored, category] : rows) {
      const std::string target = UpToNul(stored);  // as a caller can name it
      SCOPED_TRACE(target + "/" + std::to_string(category));
      ASSERT_EQ(One(target, static_cast<int32_t>(category)),
                ExpectedOne(target, static_cast<int32_t>(category)));
    }
  }
}

}  // namespace
}  // namespace KovoCloud::testing_store
