#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KovoIMLib/RealTimeLocation/KVRealTimeLocationObserver.h"
#include "platform/Location.h"

// What the application sees of a conversation's location share. Every
// member is safe from any thread and returns at once: the requests and the
// observer changes are queued, the getters answer copies of a state the
// share held at the moment of the call.
class KVRealTimeLocationProxy {
 public:
  virtual ~KVRealTimeLocationProxy() = default;

  // Start sharing the user's location (from nobody sharing, or joining
  // others who share).
  virtual void startRealTimeLocation() = 0;
  // The same as a start, for a share others have opened.
  virtual void joinRealTimeLocation() = 0;
  // Stop sharing the user's location.
  virtual void quitRealTimeLocation() = 0;

  // Kept (owned) until removed; adding one again moves it to the end, so
  // each observer is listed once.
  virtual void addRealTimeLocationObserver(std::shared_ptr<KVRealTimeLocationObserver> observer) = 0;
  virtual void removeRealTimeLocationObserver(
      const std::shared_ptr<KVRealTimeLocationObserver>& observer) = 0;

  // The participants' user ids in order of joining.
  virtual std::vector<std::string> getParticipants() const = 0;
  virtual KVRealTimeLocationStatus getStatus() const = 0;
  // The last known location of a participant, none when there is none.
  virtual std::optional<kovo::Location> getLocation(const std::string& userId) const = 0;
};
