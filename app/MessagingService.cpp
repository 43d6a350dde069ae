#include "app/MessagingService.h"

#include "platform/Log.h"
#include "platform/SharedInstance.h"

namespace {

// Without the kit the app runs without messaging: it says so and connects
// nothing.
class NoMessagingService : public MessagingService {
 public:
  void initWithAppKey(const std::string&) override {
    kovo::LogPlain("messaging: this build has no messaging kit; messages are not received");
  }
  void connectWithToken(const std::string&, SuccessBlock, ErrorBlock, TokenIncorrectBlock) override {
    kovo::LogPlain("messaging: no messaging kit; the log-in token is not used");
  }
  void setReceiveMessageDelegate(std::weak_ptr<MessageReceiver>, std::weak_ptr<void>) override {}
};

std::shared_ptr<MessagingService> MakeBuiltIn() { return std::make_shared<NoMessagingService>(); }

kovo::SharedInstance<MessagingService>& Instance() {
  static auto* instance = new kovo::SharedInstance<MessagingService>(&MakeBuiltIn);
  return *instance;
}

}  // namespace

std::shared_ptr<MessagingService> MessagingService::shared() { return Instance().get(); }

void MessagingService::setShared(std::shared_ptr<MessagingService> service) {
  Instance().set(std::move(service));
}

bool MessagingService::isKitBuiltIn() { return false; }
