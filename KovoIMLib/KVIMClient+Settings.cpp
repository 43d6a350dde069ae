// Server-side settings and services.
#include <algorithm>
#include <string>

#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVNaviDataInfo.h"
#include "KovoIMLib/KVNaviDataManager.h"

bool KVIMClient::getConversationMessageReceiptStatus(uint64_t conversationType) {
  std::shared_ptr<const KVNaviDataInfo> data = KVNaviDataManager::sharedInstance().getNaviData();
  if (!data || !data->isOpenMessageReceipt || !data->messageReceiptSupportConversationTypes) {
    return false;
  }
  const auto& types = *data->messageReceiptSupportConversationTypes;
  return std::find(types.begin(), types.end(), std::to_string(conversationType)) != types.end();
}
