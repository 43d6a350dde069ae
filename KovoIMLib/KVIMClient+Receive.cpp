// Registering the receive delegate.
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVReceiveMessageListener.h"
#include "platform/Log.h"

void KVIMClient::setReceiveMessageDelegate(std::weak_ptr<KVIMClientReceiveMessageDelegate> delegate,
                                           std::weak_ptr<void> object) {
  // This only logs: the delegate is replaced below whether or not the warning fires.
  if (kvListener_->hasReceiveDelegate() && isKVIMKitExist()) {
    kovo::LogPlain("error:请不要直接设置KVIMClient的setReceiveMessageDelegate函数，请设置KVIM的代理！！！");
    kovo::LogPlain("error:如果您只使用IMLib库，不使用IMKit库，请手动删除掉IMKit库，可以有效减小包的尺寸！！！");
  }
  kvListener_->setReceiveDelegate(std::move(delegate), std::move(object));
}
