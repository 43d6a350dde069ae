// The flat interface: lifecycle and settings, messages and conversations.
#include "core/client/KovoCloudApi.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "core/client/ApiSupport.h"
#include "core/transport/TransportCodes.h"

using namespace KovoCloud;
using namespace KovoCloud::api;

namespace {

// Texts the client keeps in fixed-width fields: a longer one is refused,
// never cut.
bool Fits(const char* text, size_t limit) { return strnlen(text, limit + 1) <= limit; }

// Content longer than this is left out of the send entry line.
constexpr size_t kLoggedContentLimit = 256;

// Serializes InitClient, so that checking for an existing client and creating a new one happen as
// one step; no other function here takes this lock.
std::mutex g_initMutex;

// This thread's store scope (CallWithStoreOf): any store outside such a call.
thread_local StoreScope t_storeScope;
// Calls `call` with the client; without one it is only logged.
template <typename Fn>
void WithClient(const char* function, Fn call) {
  KCloudClient* client = GetClient();
  if (client == nullptr) {
    KV_CLOG_AS(function, "client uninitialized\n");
    return;
  }
  // The client is passed by reference and WithClient returns nothing, so a caller learns of a
  // missing client only from the log line.
  call(*client);
}

// The three listener setters: null and no client are only logged.
template <typename Listener, typename SetFn>
void SetListener(const char* function, Listener* listener, SetFn set) {
  // The listener is checked before the client is looked up, so a null listener with no client logs
  // only "listener is NULL". In either failure the client's earlier listener stays as it was.
  if (listener == nullptr) {
    KV_CLOG_AS(function, "listener is NULL\n");
    return;
  }
  // The setter lambdas capture by reference, which holds because WithClient runs them before it
  // returns.
  WithClient(function, set);
}

}  // namespace

namespace KovoCloud::api {

// The scope is returned by value, so a later change to this thread's scope, such as a nested
// CallWithStoreOf ending, does not alter a copy already taken.
StoreScope ThisThreadsStoreScope() { return t_storeScope; }

// There are three outcomes. An unrestricted scope narrows to `userId`. A scope for the same user
// is returned unchanged. A scope for another user, or one already for nobody, becomes the nobody
// scope. For example, a call for u1 nested in one for u2 acts for nobody, and stays so for any
// deeper call.
StoreScope Narrowed(const StoreScope& scope, const std::string& userId) {
  if (scope.any) return {false, false, userId};
  if (scope.none || scope.userId != userId) return {false, true, {}};
  return scope;
}

// For example, outside CallWithStoreOf, "u2" gives sender u2 and no refusal. Within u1's call,
// null gives sender u1; "u1" gives u1; "u2" gives a refusal. Within a nobody scope, every sender
// is refused.
SendAs SenderOnThisThread(const char* senderUserId) {
  const StoreScope scope = ThisThreadsStoreScope();
  SendAs as;
  // An empty sender names nobody, as outside such a call.
  if (senderUserId != nullptr && *senderUserId != '\0') as.sender = senderUserId;
  // Outside CallWithStoreOf nothing is refused, and the sender is whatever was passed, or unset
  // for null or empty.
  if (scope.any) return as;
  // Within a user's call, the send is that user's: made as another, it
  // would go out as them, and its result land in their store.
  as.refused = scope.none || (as.sender && *as.sender != scope.userId);
  // The call's user replaces the sender even when the send is refused, and in a nobody scope that
  // user is empty. Callers must test `refused` before using `sender`.
  as.sender = scope.userId;
  return as;
}

}  // namespace KovoCloud::api

extern "C" {

// --- Lifecycle and settings -----------------------------------------------------

KCloudClient* GetClient() { return KCloudClient::GetInstance(); }

KCloudClient* InitClient(const char* appKey, const char* appName, const char* deviceId,
                         const char* localPath, const char* documentsPath) {
  // Start-up runs once, but two callers must never make two clients.
  std::lock_guard<std::mutex> lock(g_initMutex);
  // An existing client is returned before any argument is checked, so a later call with other or
  // even null arguments still gets the first client, unchanged.
  if (KCloudClient* existing = GetClient()) return existing;
  if (appKey == nullptr || appName == nullptr || deviceId == nullptr || localPath == nullptr ||
      documentsPath == nullptr) {
    return nullptr;
  }
  // `access` with F_OK only tests that both folders exist; this failure, unlike the length check
  // below, leaves no log line.
  if (access(documentsPath, F_OK) != 0 || access(localPath, F_OK) != 0) return nullptr;
  // Fits reads at most limit+1 bytes. With a limit of 4, "abcd" gives 4 and passes, while "abcde"
  // stops the scan at 5 and is refused.
  if (!Fits(appKey, kMaxClientText) || !Fits(appName, kMaxClientText) ||
      !Fits(deviceId, kMaxClientText) || !Fits(localPath, kMaxClientText) ||
      !Fits(documentsPath, kMaxClientText)) {
    KV_CLOG_AS("InitClient", "parameter invalid\n");
    return nullptr;
  }
  KV_CLOG_AS("InitClient",
             "CC-Biz:Call InitClient(): localPath:[%s] deviceId:[%s] appid:[%s] appName:[%s]\n\n",
             localPath, deviceId, appKey, appName);
  // When Init fails, the object is deleted here and null is returned, so a caller never receives a
  // client whose Init failed.
  auto* client = new KCloudClient();
  if (!client->Init(appKey, appName, deviceId, localPath, documentsPath)) {
    delete client;
    return nullptr;
  }
  return client;
}

// The id is validated before the client is looked up, so a bad id logs "parameter invalid" even
// when there is no client.
void SetDeviceId(const char* deviceId) {
  if (deviceId == nullptr || !Fits(deviceId, kMaxClientText)) {
    KV_CLOG_AS("SetDeviceId", "parameter invalid\n");
    return;
  }
  KCloudClient* client = GetClient();
  if (client == nullptr) {
    KV_CLOG_AS("SetDeviceId", "client uninitialized\n");
    return;
  }
  client->SetDeviceId(deviceId);
}

void ConnectTo(const char* token, ConnectAckListener* listener) {
  // The token is a secret: the line carries only its length.
  KV_CLOG_AS("ConnectTo", "CC-Biz:Call connectTo(): token:[%s] \n\n",
             token != nullptr ? SecretText(token).c_str() : "(null)");
  // Tokens have their own length limit, kMaxTokenText, rather than kMaxClientText.
  const bool valid = token != nullptr && Fits(token, kMaxTokenText);
  // Validity is handed to Dispatch rather than acted on here. Connect is reached only through the
  // lambda, which captures the token and listener by reference.
  Dispatch("ConnectTo", listener, valid,
           [&](KCloudClient& client) { client.Connect(token, listener); });
}

int GetUserIdOfToken(const char* token, CDataBuffer* userId) {
  // The token is a secret: nothing of it is logged.
  if (token == nullptr || !Fits(token, kMaxTokenText) || userId == nullptr) {
    KV_CLOG_AS("GetUserIdOfToken", "parameter invalid\n");
    return 0;
  }
  KCloudClient* client = GetClient();
  if (client == nullptr) {
    KV_CLOG_AS("GetUserIdOfToken", "client uninitialized\n");
    return 0;
  }
  std::string user;
  // When no stored login matches, 0 is returned and the buffer is left untouched.
  if (!client->FindUserByToken(token, &user)) return 0;
  userId->SetText(user.c_str());
  return 1;
}

// The code is passed through unchecked.
void Disconnect(int32_t code) {
  WithClient("Disconnect", [code](KCloudClient& client) { client.Disconnect(code); });
}

// As with Disconnect, the code goes through unchecked, and the only failure is a missing client.
void DisconnectForRelogin(int32_t code) {
  WithClient("DisconnectForRelogin",
             [code](KCloudClient& client) { client.DisconnectForRelogin(code); });
}


void SetMessageListener(MessageListener* listener) {
  SetListener("SetMessageListener", listener,
              [&](KCloudClient& client) { client.SetMessageListener(listener); });
}

void SetExceptionListener(ExceptionListener* listener) {
  SetListener("SetExceptionListener", listener,
              [&](KCloudClient& client) { client.SetExceptionListener(listener); });
}

void SetNaviDataListener(NaviDataListener* listener) {
  SetListener("SetNaviDataListener", listener,
              [&](KCloudClient& client) { client.SetNaviDataListener(listener); });
}

void EnvironmentChangeNotify(int32_t code, const char* data, int32_t length,
                             EnvironmentChangeNotifyListener* listener) {
  // Only the listener is checked. `data` and `length` reach the client as given, even when null or
  // zero.
  if (listener == nullptr) {
    KV_CLOG_AS("EnvironmentChangeNotify", "listener is NULL\n");
    return;
  }
  KCloudClient* client = GetClient();
  if (client == nullptr) {
    // The environment code is logged here, so a change that arrives before InitClient is still
    // recorded.
    KV_CLOG_AS("EnvironmentChangeNotify", "client uninitialized, Environment changed (%d)!\n",
               code);
    return;
  }
  client->EnvironmentChangeNotify(code, data, length, listener);
}

void SetDeviceInfo(const char* manufacturer, const char* model, const char* osVersion,
                   const char* network, const char* carrier) {
  KCloudClient* client = GetClient();
  if (client == nullptr) {
    KV_CLOG_AS("SetDeviceInfo", "client uninitialized\n");
    return;
  }
  // The transport needs all five texts; a missing one goes as empty.
  auto text = [](const char* t) { return t != nullptr ? t : ""; };
  // Each null text becomes "", so for example a null carrier still sends the other four texts.
  client->SetDeviceInfo(text(manufacturer), text(model), text(osVersion), text(network),
                        text(carrier));
}

// Only the name is checked, and the flags pass through as given.
int RegisterMessageType(const char* objectName, int32_t flags) {
  if (objectName == nullptr) {
    KV_CLOG_AS("RegisterMessageType", "parameter invalid\n");
    return 0;
  }
  KCloudClient* client = GetClient();
  if (client == nullptr) {
    KV_CLOG_AS("RegisterMessageType", "client uninitialized\n");
    return 0;
  }
  return AsInt(client->RegisterMessageType(objectName, flags));
}

int64_t GetDeltaTime() {
  KCloudClient* client = GetClient();
  if (client == nullptr) {
    KV_CLOG_AS("GetDeltaTime", "client uninitialized\n");
    return 0;
  }
  // The 0 returned without a client cannot be told apart from a real zero delta, except through
  // the log.
  return client->GetTimeDelta();
}

int GetUserOfThisCall(CDataBuffer* userId) {
  const StoreScope scope = ThisThreadsStoreScope();
  // Outside any CallWithStoreOf the buffer is not touched.
  if (scope.any) return 0;
  // In a nobody scope (two users nested) the result is still 1, with an empty user id.
  if (userId != nullptr) userId->SetText(scope.userId.c_str());
  return 1;
}

void CallWithStoreOf(const char* userId, void (*body)(void* context), void* context) {
  if (body == nullptr) {
    KV_CLOG_AS("CallWithStoreOf", "parameter invalid\n");
    return;
  }
  // A null or empty user leaves this thread's scope as it is, so inside u1's call an empty id
  // still runs `body` for u1.
  if (userId == nullptr || *userId == '\0') {
    body(context);
    return;
  }
  // Restored however the body ends.
  struct Restore {
    // The outer scope is saved before narrowing. The destructor puts it back when the function
    // leaves, including when an exception unwinds through it.
    StoreScope outer = t_storeScope;
    ~Restore() { t_storeScope = outer; }
  } restore;
  // Narrowing is applied to the enclosing scope: u1 inside an unrestricted scope gives u1, and u1
  // inside u2 gives nobody.
  t_storeScope = Narrowed(restore.outer, userId);
  body(context);
}

// --- Messages ----------------------------------------------------------------------

void SendMessage(const char* targetId, int32_t category, int32_t transferType,
                 const char* objectName, const char* content, const char* pushContent,
                 const char* pushData, int64_t messageId, PublishAckListener* listener) {
  // Passing a null sender leaves SenderOnThisThread to pick the sender: the call's user inside
  // CallWithStoreOf, otherwise unset.
  SendMessageAs(nullptr, targetId, category, transferType, objectName, content, pushContent,
                pushData, messageId, listener);
}

void SendMessageAs(const char* senderUserId, const char* targetId, int32_t category,
                   int32_t transferType, const char* objectName, const char* content,
                   const char* pushContent, const char* pushData, int64_t messageId,
                   PublishAckListener* listener) {
  // The entry line is written only for content shorter than kLoggedContentLimit. Content of
  // exactly 256 characters, or null content, skips the whole line, including the target and type.
  if (content != nullptr && strnlen(content, kLoggedContentLimit) < kLoggedContentLimit) {
    KV_CLOG_AS("SendMessage",
               "CC-Biz:Call SendMessage(): TargetId:[%s] categoryId:[%d] message:[%s] "
               "transferType:[%d] clazzname:[%s] messageId:[%ld] push:[%s] appData:[%s]\n\n",
               Shown(targetId), category, content, transferType, Shown(objectName),
               static_cast<long>(messageId), pushContent != nullptr ? pushContent : "NULL",
               pushData != nullptr ? pushData : "NULL");
  }
  // Only the target and object name are required, so content and push texts may be null.
  Dispatch("SendMessage", listener, targetId != nullptr && objectName != nullptr,
           [&](KCloudClient& client) {
             // The sender is decided only when Dispatch runs the lambda, after validity and the
             // client are settled.
             const SendAs as = SenderOnThisThread(senderUserId);
             if (as.refused) {
               KV_CLOG_AS("SendMessage", "sent within another user's call: refused, nothing sent\n");
               // A refused send answers the listener with kNoChannel and never reaches the client.
               Refuse(listener, TransportCode::kNoChannel);
               return;
             }
             // An unset sender is passed as null.
             client.SendMessage(targetId, category, transferType, objectName, content,
                                pushContent, pushData, messageId, listener,
                                as.sender ? as.sender->c_str() : nullptr);
           });
}

namespace {

// SaveMessage, and with `ownStoreOnly` SaveMessageAs: the row goes only
// into `senderUserId`'s own store.
int64_t SaveOutgoingMessage(const char* targetId, int32_t category, const char* objectName,
                            const char* senderUserId, const char* content,
                            const char* pushContent, const char* pushData, bool ownStoreOnly) {
  // For "KV:ImgMsg" the line leaves out the content; every other type logs it.
  if (objectName != nullptr && strcmp(objectName, "KV:ImgMsg") == 0) {
    KV_CLOG_AS("SaveMessage",
               "CC-Biz:Call SaveMessage() targetId[%s] category[%d] clazzName[%s] "
               "sender_id[%s]\n\n",
               Shown(targetId), category, objectName, Shown(senderUserId));
  } else {
    KV_CLOG_AS("SaveMessage",
               "CC-Biz:Call SaveMessage() targetId[%s] category[%d] clazzName[%s] "
               "sender_id[%s] content[%s]\n\n",
               Shown(targetId), category, Shown(objectName), Shown(senderUserId),
               Shown(content));
  }
  // Content and push texts are optional; the target, the type and the sender are required.
  const bool valid = targetId != nullptr && objectName != nullptr && senderUserId != nullptr;
  // Not a plain StoreCall: only the save itself runs in the hold of the
  // store's lock, the client's bookkeeping after it.
  CMessageDatabase* db = CheckedStore("SaveMessage", valid);
  // CheckedStore returns null for a bad argument or a closed store, and the save fails with -1
  // before the client is consulted.
  if (db == nullptr) return -1;
  KCloudClient* client = GetClient();
  if (client == nullptr) {
    KV_CLOG_AS("SaveMessage", "client uninitialized\n");
    return -1;
  }
  // A message saved while a login is under way waits for it when sent:
  // it reads sending until its send is answered, not failed meanwhile.
  const int32_t sentStatus =
      client->IsConnectedOrSigningIn() ? SentStatus::kSending : SentStatus::kFailed;
  bool created = false;
  // The id starts at -1, so the result stays -1 if RunInScope does not run `save`.
  int64_t id = -1;
  // The time delta is read inside the save, when the store's work runs. `created` is written by
  // the store for the relation step below.
  const auto save = [&] {
    id = db->SaveMessage(targetId, category, objectName, senderUserId, content, pushContent,
                         pushData, false, 1, sentStatus, 0, 0, client->GetTimeDelta(), &created);
  };
  StoreScope scope = ThisThreadsStoreScope();
  // For example, outside any call, SaveMessageAs("u1") narrows an unrestricted scope to u1, while
  // SaveMessage keeps it unrestricted and saves into whichever store is open.
  if (ownStoreOnly) scope = Narrowed(scope, senderUserId);
  if (!RunInScope(*db, scope, save)) {
    // Another user's store is open (a connect for them has opened it):
    // a row there would be theirs, and the send's result, refused as not
    // theirs, would land on the row of that number in this user's store.
    KV_CLOG_AS("SaveMessage", "the store open is not the one of the message's user; not saved\n");
    return -1;
  }
  // In an unrestricted scope the owner is the store's open user, read after the save; otherwise it
  // is the scope's user.
  const std::string owner = scope.any ? db->OpenUserId() : scope.userId;
  // Kept sending until its send is made: a connection lost or a login
  // begun meanwhile (the relation's query is then refused at once) and
  // the login's answer reset the sending rows.
  if (sentStatus == SentStatus::kSending) client->ExpectSend(owner, id);
  // The relation is added only when the store reports `created`, so a save that creates nothing
  // adds none.
  if (created) client->AddRelation(targetId, category);
  return id;
}

}  // namespace

int64_t SaveMessage(const char* targetId, int32_t category, const char* objectName,
                    const char* senderUserId, const char* content, const char* pushContent,
                    const char* pushData) {
  // Passing `ownStoreOnly` as false leaves the enclosing scope unchanged.
  return SaveOutgoingMessage(targetId, category, objectName, senderUserId, content, pushContent,
                             pushData, false);
}

int64_t SaveMessageAs(const char* senderUserId, const char* targetId, int32_t category,
                      const char* objectName, const char* content, const char* pushContent,
                      const char* pushData) {
  // The two entry points differ only in `ownStoreOnly` and in argument order: here the sender
  // comes first.
  return SaveOutgoingMessage(targetId, category, objectName, senderUserId, content, pushContent,
                             pushData, true);
}

int GetHistoryMessagesEx(const char* targetId, int32_t category, const char* objectName,
                         int64_t beginId, int32_t count, CMessageRecord** records,
                         int32_t* recordCount) {
  KV_CLOG_AS("GetHistoryMessagesEx",
             "CC-Biz:Call GetHistoryMessagesEx() targetId[%s] beginId[%ld] count[%d] "
             "categoryId[%d] \n\n",
             Shown(targetId), static_cast<long>(beginId), count, category);
  const bool valid = targetId != nullptr && records != nullptr && recordCount != nullptr;
  // The object name is not required; only the target and both out-pointers are.
  return StoreCall("GetHistoryMessagesEx", valid, 0, [&](CMessageDatabase& db) {
    // A null object name selects every type, as "" does.
    return AsInt(db.GetHistoricalMessage(targetId, category,
                                         objectName != nullptr ? objectName : "", beginId, count,
                                         records, recordCount));
  });
}

int DeleteMessage(const int64_t* messageIds, int32_t count) {
  // The check runs before StoreCall so that the count can be logged. StoreCall then gets true, and
  // only the store's state can still fail it.
  if (messageIds == nullptr || count < 1) {
    KV_CLOG_AS("DeleteMessage", "parameter invalid, cnt:%d\n\n", count);
    return 0;
  }
  return StoreCall("DeleteMessage", true, 0, [&](CMessageDatabase& db) {
    return AsInt(db.DeleteMessages(messageIds, count));
  });
}

int SetTextMessageExtra(int64_t messageId, const char* extra) {
  KV_CLOG_AS("SetTextMessageExtra",
             "CC-Biz:Call SetTextMessageExtra() messageId[%ld] extraMessage[%s]\n\n",
             static_cast<long>(messageId), Shown(extra));
  // Ids below 1 fail without reaching the store; `extra` may be null.
  return StoreCall("SetTextMessageExtra", messageId >= 1, 0, [&](CMessageDatabase& db) {
    return AsInt(db.SetTextMessageExtra(messageId, extra));
  });
}

int SetReadStatus(int64_t messageId, int32_t readStatus) {
  KV_CLOG_AS("SetReadStatus", "CC-Biz:Call SetReadStatus() messageId[%ld] readStatus[%d]\n\n",
             static_cast<long>(messageId), readStatus);
  return StoreCall("SetReadStatus", messageId >= 1, 0, [&](CMessageDatabase& db) {
    return AsInt(db.SetReadStatus(messageId, readStatus));
  });
}

int SetSendStatus(int64_t messageId, int32_t sentStatus) {
  KV_CLOG_AS("SetSendStatus", "CC-Biz:Call SetSendStatus() messageId[%ld] sendStatus[%d]\n\n",
             static_cast<long>(messageId), sentStatus);
  return StoreCall("SetSendStatus", messageId >= 1, 0, [&](CMessageDatabase& db) {
    return AsInt(db.SetSendStatus(messageId, sentStatus));
  });
}

int SetMessageContent(int64_t messageId, const char* content) {
  // Like the setters above, ids below 1 are refused, but here the id is logged with the refusal.
  if (messageId < 1) {
    KV_CLOG_AS("SetMessageContent", "parameter invalid,msgid:%ld\n", static_cast<long>(messageId));
    return 0;
  }
  return StoreCall("SetMessageContent", true, 0, [&](CMessageDatabase& db) {
    return AsInt(db.SetMessageContent(messageId, content));
  });
}

int64_t GetSendTimeByMsgId(int64_t messageId) {
  // No id is checked here, and the failure value 0 is also returned for a closed store.
  return StoreCall<int64_t>("GetSendTimeByMsgId", true, 0, [&](CMessageDatabase& db) {
    return db.GetSendTimeByMsgId(messageId);
  });
}

// --- Conversations -------------------------------------------------------------------

int GetConversationListEx(const int32_t* categories, int32_t count, CConversationRecord** records,
                          int32_t* recordCount) {
  // The count is logged on refusal; a count of 0 is refused as well.
  if (categories == nullptr || count < 1 || records == nullptr || recordCount == nullptr) {
    KV_CLOG_AS("GetConversationListEx", "parameter invalid, cnt: %d\n", count);
    return 0;
  }
  return StoreCall("GetConversationListEx", true, 0, [&](CMessageDatabase& db) {
    return AsInt(db.GetConversationList(categories, count, records, recordCount));
  });
}

int GetConversationEx(const char* targetId, int32_t category, CConversationRecord* record) {
  KV_CLOG_AS("GetConversationEx",
             "CC-Biz:Call GetConversationEx() targetId:[%s] categoryId =[%d]\n\n",
             Shown(targetId), category);
  return StoreCall("GetConversationEx", targetId != nullptr && record != nullptr, 0,
                   [&](CMessageDatabase& db) {
                     return AsInt(db.GetConversation(targetId, category, record));
                   });
}

int RemoveConversation(const char* targetId, int32_t category) {
  KV_CLOG_AS("RemoveConversation",
             "CC-Biz:Call RemoveConversation() targetId[%s] category[%d] \n\n", Shown(targetId),
             category);
  return StoreCall("RemoveConversation", targetId != nullptr, 0, [&](CMessageDatabase& db) {
    return AsInt(db.RemoveConversation(targetId, category, true));
  });
}

int ClearUnread(const char* targetId, int32_t category) {
  KV_CLOG_AS("ClearUnread", "CC-Biz:Call ClearUnread() targetId[%s] category[%d]\n\n",
             Shown(targetId), category);
  return StoreCall("ClearUnread", targetId != nullptr, 0, [&](CMessageDatabase& db) {
    return AsInt(db.ClearUnread(targetId, category));
  });
}

int SetIsTop(const char* targetId, int32_t category, bool top) {
  KV_CLOG_AS("SetIsTop", "CC-Biz:Call SetIsTop() targetId[%s] category[%d] bTop[%s]\n\n",
             Shown(targetId), category, top ? "TRUE" : "FALSE");
  return StoreCall("SetIsTop", targetId != nullptr, 0, [&](CMessageDatabase& db) {
    return AsInt(db.SetIsTop(targetId, category, top));
  });
}

int32_t GetTotalUnreadCount() {
  KV_CLOG_AS("GetTotalUnreadCount", "CC-Biz:Call GetTotalUnreadCount()\n\n");
  // The failure value is -1, so a closed store can be told apart from zero unread messages.
  return StoreCall<int32_t>("GetTotalUnreadCount", true, -1,
                            [](CMessageDatabase& db) { return db.GetTotalUnreadCount(); });
}

int32_t GetUnreadCount(const char* targetId, int32_t category) {
  KV_CLOG_AS("GetUnreadCount", "CC-Biz:Call GetUnreadCount() targetId[%s] category[%d]\n\n",
             Shown(targetId), category);
  // As with the total, -1 marks a failure, while a missing target is refused without touching the
  // store.
  return StoreCall<int32_t>("GetUnreadCount", targetId != nullptr, -1, [&](CMessageDatabase& db) {
    return db.GetUnreadCount(targetId, category);
  });
}

int32_t GetCateUnreadCount(const int32_t* categories, int32_t count) {
  KV_CLOG_AS("GetCateUnreadCount", "CC-Biz:Call GetCateUnreadCount(), conversationCount:%d\n\n",
             count);
  // Unlike the other counts, a failure here returns 0, the same as no unread messages.
  return StoreCall<int32_t>("GetCateUnreadCount", categories != nullptr && count >= 1, 0,
                            [&](CMessageDatabase& db) {
                              return db.GetCateUnreadCount(categories, count);
                            });
}

int GetTextMessageDraft(const char* targetId, int32_t category, CDataBuffer* draft) {
  KV_CLOG_AS("GetTextMessageDraft",
             "CC-Biz:Call GetTextMessageDraft() targetId[%s] categoryId[%d]\n\n", Shown(targetId),
             category);
  // Both the target and the output buffer must be non-null.
  return StoreCall("GetTextMessageDraft", targetId != nullptr && draft != nullptr, 0,
                   [&](CMessageDatabase& db) {
                     return AsInt(db.GetTextMessageDraft(targetId, category, draft));
                   });
}

int SetTextMessageDraft(const char* targetId, int32_t category, const char* draft) {
  KV_CLOG_AS("SetTextMessageDraft",
             "CC-Biz:Call SetTextMessageDraft() targetId[%s] categoryId[%d] "
             "draftMessage[%s]\n\n",
             Shown(targetId), category, Shown(draft));
  // Only the target is required, so a null draft is passed to the store as given.
  return StoreCall("SetTextMessageDraft", targetId != nullptr, 0, [&](CMessageDatabase& db) {
    return AsInt(db.SetTextMessageDraft(targetId, category, draft));
  });
}

int ClearMessages(const char* targetId, int32_t category) {
  KV_CLOG_AS("ClearMessages", "CC-Biz:Call ClearMessages() targetId[%s] categoryId[%d]\n\n",
             Shown(targetId), category);
  // Only the target is checked; the category goes to the store unchecked.
  return StoreCall("ClearMessages", targetId != nullptr, 0, [&](CMessageDatabase& db) {
    return AsInt(db.ClearMessages(targetId, category));
  });
}

int ClearConversations(const int32_t* categories, int32_t count) {
  // An empty or null category list fails with 0 before the store is reached.
  return StoreCall("ClearConversations", categories != nullptr && count >= 1, 0,
                   [&](CMessageDatabase& db) {
                     return AsInt(db.ClearConversations(categories, count, true));
                   });
}

}  // extern "C"
