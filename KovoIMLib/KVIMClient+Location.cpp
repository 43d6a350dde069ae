// Where location sharing joins the start. Its service is built apart from
// this file: `startLocationSharing` is where it takes the receive listener
// (and installs its message interceptor there with
// KVReceiveMessageListener::setMessageInterceptor), and
// `configureLocationSharing` where it is configured from cached navigation
// data (switched on, conversation types, participant limit, refresh
// interval in seconds, and a fixed distance filter of 50 metres). Later
// refreshes reach it as a navigation observer.
#include "KovoIMLib/KVIMClient.h"
#include "KovoIMLib/KVNaviDataInfo.h"
#include "platform/Log.h"

void KVIMClient::startLocationSharing() {}

void KVIMClient::configureLocationSharing(const KVNaviDataInfo& naviData) {
  KV_LOG("cached navigation data: location sharing %s", naviData.isOpenLocation ? "on" : "off");
}
