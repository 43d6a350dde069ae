#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/LocationProvider.h"

typedef struct _GError GError;
typedef struct _GVariant GVariant;

namespace kovo {

class DBusWorker;

// The desktop's location service: GeoClue 2 (org.freedesktop.GeoClue2)
// over D-Bus. GeoClue decides access when a client starts (through its
// agent, which may ask the person), so asking for authorization starts the
// client once: success gives kAuthorizedWhenInUse, a refusal kDenied. A
// missing bus or service also gives kDenied, said once in the log, and a
// kDenied error to updates under way. Updates run the client at the
// accuracy level nearest the finest asked; each new GeoClue location is
// reported as a fix. A service that stops while updating gives a kNetwork
// error; the next start tries again.
//
// All D-Bus work runs on a thread of the provider's own; reports come from
// that thread. Members are safe from any thread, and the provider may lose
// its last reference anywhere, its own reports included.
class GeoclueLocationProvider : public LocationProvider {
 public:
  // `desktopId`: the app's desktop file name without ".desktop", which the
  // service shows to the person and checks its rules against. `busAddress`
  // empty: the system bus (tests give a private bus).
  static std::shared_ptr<GeoclueLocationProvider> create(std::string desktopId,
                                                         std::string busAddress = {});
  ~GeoclueLocationProvider() override;

  LocationAuthorizationStatus authorizationStatus() const override;
  void requestWhenInUseAuthorization() override;

  // GeoClue's accuracy level for a desired accuracy in metres.
  static unsigned accuracyLevelFor(double meters);

 protected:
  void startUpdates(double desiredAccuracy) override;
  void stopUpdates() override;

 private:
  GeoclueLocationProvider(std::string desktopId, std::string busAddress);

  // Worker thread only, below.
  void start();
  // Brings the client to what is wanted: one step at a time, each step's
  // answer calling it again.
  void reconcile();
  void makeClient();
  void startClient(unsigned level);
  void stopClient();
  void startFailed(const GError* error);
  void readLocation(const std::string& path);
  void clientPropertiesChanged(GVariant* parameters);
  void serviceVanished();
  void unavailable(const std::string& reason);
  void setStatus(LocationAuthorizationStatus status);

  const std::string desktopId_;
  std::atomic<LocationAuthorizationStatus> status_{LocationAuthorizationStatus::kNotDetermined};

  // Worker thread only.
  std::string client_;        // the client's object path, empty before GetClient answered
  unsigned locationSignal_ = 0;
  unsigned clientSignal_ = 0;
  bool busy_ = false;         // a step is in flight
  bool probe_ = false;        // a start asked for by an authorization request
  bool wanted_ = false;       // updates are wanted
  unsigned level_ = 0;        // the accuracy level wanted
  bool running_ = false;      // the client runs (Start answered)
  unsigned runningLevel_ = 0;
  std::string lastLocation_;  // the location object read last
  bool stopping_ = false;     // our own Stop is in flight
  bool failed_ = false;       // the last start failed; wait for the next ask
  bool logged_ = false;       // the unavailable or denied line was written

  // Destroyed first: the worker ends before the state above goes.
  std::unique_ptr<DBusWorker> worker_;
};

}  // namespace kovo
