#pragma once

#include <cstdint>
#include <string>

#include "platform/Location.h"

// Status of a conversation's location share, as answered by getStatus and
// reported to observers.
enum KVRealTimeLocationStatus : int64_t {
  RealTimeLocationStatus_IDLE = 0,      // nobody shares
  RealTimeLocationStatus_INCOMING = 1,  // others share, the user does not
  RealTimeLocationStatus_OUTGOING = 2,  // the user shares, nobody else
  RealTimeLocationStatus_CONNECTED = 3, // the user and others share
};

// Listens to one conversation's location share. Every operation is
// optional (the defaults do nothing). All calls of all shares come one at
// a time on the sharing queue "kv_location_share_statemachine_queue",
// never while the share holds a lock, so an observer may call back into
// its share.
class KVRealTimeLocationObserver {
 public:
  virtual ~KVRealTimeLocationObserver() = default;
  virtual void onRealTimeLocationStatusChange(KVRealTimeLocationStatus /*status*/) {}
  // A participant's latest location (the user's own included).
  virtual void onReceiveLocation(const kovo::Location& /*location*/,
                                 const std::string& /*userId*/) {}
  virtual void onParticipantsJoin(const std::string& /*userId*/) {}
  virtual void onParticipantsQuit(const std::string& /*userId*/) {}
  // The description of an error of the device's location service.
  virtual void onUpdateLocationFailed(const std::string& /*description*/) {}
  // The local id of the start message that could not be sent (0 when the
  // client library refused to make it).
  virtual void onStartRealTimeLocationFailed(int64_t /*messageId*/) {}
};
