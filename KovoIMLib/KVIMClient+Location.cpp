// Where location sharing joins the start: the service takes the receive
// listener (and becomes its message interceptor), and is configured from
// cached navigation data with the fixed distance filter. Later refreshes
// reach it as a navigation observer.
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVNaviDataInfo.h"
#include "KovoIMLib/KVReceiveMessageListener.h"
#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationService.h"

void KVIMClient::startLocationSharing() {
  KVRealTimeLocationService::sharedService().initWithReceiveMessageListener(kvListener_.get());
}

void KVIMClient::configureLocationSharing(const KVNaviDataInfo& naviData) {
  // A refresh interval the navigation data does not give reads 0: the
  // shares then run no refresh timer.
  KVRealTimeLocationService::sharedService().configure(
      naviData.isOpenLocation, naviData.locationSupportConversationTypes,
      naviData.locationMaxParticipant, static_cast<double>(naviData.locationRefreshInterval),
      KVRealTimeLocationService::kDistanceFilterMeters);
}
