#include "app/MessagingService.h"

#include <mutex>

#include "KovoIMKit/KVIM.h"
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVIMClientReceiveMessageDelegate.h"
#include "platform/SharedInstance.h"

namespace {

// Hands what the client library receives to the app's receiver, on the
// library's delivering thread.
class ReceiverAdapter : public KVIMClientReceiveMessageDelegate {
 public:
  explicit ReceiverAdapter(std::weak_ptr<MessageReceiver> receiver) : receiver_(std::move(receiver)) {}

  void onReceived(const std::shared_ptr<KVMessage>& message, int32_t left,
                  const std::shared_ptr<void>& object) override {
    if (std::shared_ptr<MessageReceiver> receiver = receiver_.lock()) {
      receiver->onReceived(message, left, object);
    }
  }

 private:
  const std::weak_ptr<MessageReceiver> receiver_;
};

// The messaging kit and client library: the kit starts and connects the
// stack, and the app's receiver takes the library's messages in the kit's
// place.
class KitMessagingService : public MessagingService {
 public:
  void initWithAppKey(const std::string& appKey) override { KVIM::sharedKVIM().initWithAppKey(appKey); }

  void connectWithToken(const std::string& token, SuccessBlock success, ErrorBlock error,
                        TokenIncorrectBlock tokenIncorrect) override {
    KVIM::ErrorBlock kitError;
    if (error) kitError = [error = std::move(error)](KVErrorCode status) { error(status); };
    KVIM::sharedKVIM().connectWithToken(token, std::move(success), std::move(kitError),
                                        std::move(tokenIncorrect));
  }

  void presentNotification(kovo::LocalNotification notification) override {
    KVIM::sharedKVIM().presentLocalNotification(std::move(notification));
  }

  void setReceiveMessageDelegate(std::weak_ptr<MessageReceiver> receiver,
                                 std::weak_ptr<void> object) override {
    // The library holds its delegate weakly: the service keeps the adapter.
    std::shared_ptr<ReceiverAdapter> adapter;
    if (!receiver.expired()) adapter = std::make_shared<ReceiverAdapter>(std::move(receiver));
    KVIMClient::sharedKVIMClient().setReceiveMessageDelegate(adapter, std::move(object));
    std::shared_ptr<ReceiverAdapter> previous;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      previous = std::exchange(adapter_, std::move(adapter));
    }
    // The previous adapter dies here, outside the lock.
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<ReceiverAdapter> adapter_;  // protected by mutex_
};

std::shared_ptr<MessagingService> MakeBuiltIn() { return std::make_shared<KitMessagingService>(); }

kovo::SharedInstance<MessagingService>& Instance() {
  static auto* instance = new kovo::SharedInstance<MessagingService>(&MakeBuiltIn);
  return *instance;
}

}  // namespace

std::shared_ptr<MessagingService> MessagingService::shared() { return Instance().get(); }

void MessagingService::setShared(std::shared_ptr<MessagingService> service) {
  Instance().set(std::move(service));
}

bool MessagingService::isKitBuiltIn() { return true; }

void MessagingService::presentNotification(kovo::LocalNotification notification) {
  kovo::LocalNotifier::shared()->presentNow(std::move(notification));
}
