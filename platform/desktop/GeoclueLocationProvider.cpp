/*
 * Drives one GeoClue 2 client over D-Bus from the worker thread. Public calls only post flag
 * changes (wanted_, probe_, level_, failed_) and then call reconcile, which sends at most one
 * asynchronous step (GetClient, Start or Stop) while busy_ holds; each step's reply clears busy_
 * and calls reconcile again until the client matches the flags. Failed starts go through
 * startFailed, which sorts them into a missing service, a denial or another failure. Location
 * objects, named by the LocationUpdated signal or by the Location property read after a start, are
 * read with GetAll and reported as fixes. setStatus reports the status only when it changes.
 */
#include "platform/desktop/GeoclueLocationProvider.h"

#include <gio/gio.h>

#include "platform/Log.h"
#include "platform/desktop/DBusWorker.h"

namespace kovo {
namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationInterface = "org.freedesktop.GeoClue2.Location";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Starting may wait for the person to answer the agent's question.
constexpr int kStartTimeoutMs = 60000;
// Used for every call except Start.
constexpr int kCallTimeoutMs = 10000;

// GeoClue's accuracy levels.
constexpr unsigned kLevelCountry = 1;
constexpr unsigned kLevelCity = 4;
constexpr unsigned kLevelNeighborhood = 5;
constexpr unsigned kLevelStreet = 6;
constexpr unsigned kLevelExact = 8;

// The service is not there (not running and not startable), or the bus is
// gone: nothing to ask until the app starts again.
bool IsMissingService(const GError* error) {
  // A null error counts as not missing.
  if (!error) return false;
  // GIO connection errors: the bus itself is gone, not just the service.
  if (error->domain == G_IO_ERROR &&
      (error->code == G_IO_ERROR_NOT_CONNECTED || error->code == G_IO_ERROR_CLOSED)) {
    return true;
  }
  const std::string name = DBusWorker::errorName(error);
  // The rfind at position 0 is a prefix test, so every Spawn error name (for example
  // org.freedesktop.DBus.Error.Spawn.ExecFailed) counts as missing.
  return name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         name == "org.freedesktop.DBus.Error.UnknownObject" ||
         name == "org.freedesktop.DBus.Error.UnknownMethod" ||
         name.rfind("org.freedesktop.DBus.Error.Spawn", 0) == 0;
}

bool IsDenial(const GError* error) {
  return DBusWorker::errorName(error) == "org.freedesktop.DBus.Error.AccessDenied";
}

// g_variant_lookup fails when the key is absent or holds another type; either way the fallback is
// returned, so a dictionary without "Accuracy" gives -1.
double LookupDouble(GVariant* dictionary, const char* key, double fallback) {
  double value = fallback;
  return g_variant_lookup(dictionary, key, "d", &value) ? value : fallback;
}

}  // namespace

// Worked values: 50 gives kLevelExact, exactly 100 gives kLevelStreet, 500 street, 2000
// neighborhood, 5000 city, 200000 country.
unsigned GeoclueLocationProvider::accuracyLevelFor(double meters) {
  if (meters < 100) return kLevelExact;  // also the "best" values, which are negative
  if (meters < 1000) return kLevelStreet;
  if (meters < 3000) return kLevelNeighborhood;
  if (meters < 100000) return kLevelCity;
  return kLevelCountry;
}

GeoclueLocationProvider::GeoclueLocationProvider(std::string desktopId, std::string busAddress)
    : desktopId_(std::move(desktopId)),
      worker_(std::make_unique<DBusWorker>("location", std::move(busAddress))) {
  // Queued in the constructor, so start is posted before any caller can post work.
  worker_->post([this] { start(); });
}

std::shared_ptr<GeoclueLocationProvider> GeoclueLocationProvider::create(std::string desktopId,
                                                                        std::string busAddress) {
  // Plain new because the constructor is private; the worker is started only once the shared
  // pointer exists, as it is handed the provider.
  std::shared_ptr<GeoclueLocationProvider> provider(
      new GeoclueLocationProvider(std::move(desktopId), std::move(busAddress)));
  provider->worker_->start(provider);
  return provider;
}

GeoclueLocationProvider::~GeoclueLocationProvider() { DBusWorker::dispose(std::move(worker_)); }

LocationAuthorizationStatus GeoclueLocationProvider::authorizationStatus() const {
  // Atomic, so any thread may read it; only setStatus on the worker writes it.
  return status_.load();
}

void GeoclueLocationProvider::requestWhenInUseAuthorization() {
  worker_->post([this] {
    // Once access is decided, a further request starts nothing.
    if (status_.load() != LocationAuthorizationStatus::kNotDetermined) return;
    // Clearing failed_ lets a request retry after an earlier failed start.
    failed_ = false;
    probe_ = true;
    reconcile();
  });
}

void GeoclueLocationProvider::startUpdates(double desiredAccuracy) {
  // Computed on the caller's thread and captured by value.
  const unsigned level = accuracyLevelFor(desiredAccuracy);
  worker_->post([this, level] {
    // Clearing failed_ lets a new start retry after a failure or a vanished service.
    failed_ = false;
    wanted_ = true;
    level_ = level;
    reconcile();
  });
}

void GeoclueLocationProvider::stopUpdates() {
  worker_->post([this] {
    wanted_ = false;
    reconcile();
  });
}

void GeoclueLocationProvider::start() {
  // Without a bus, status becomes kDenied at once and no name is watched.
  if (!worker_->connection()) {
    unavailable("no system bus: " + worker_->connectError());
    return;
  }
  worker_->watchName(kService, false, [this](bool present) {
    // Only a vanishing after GetClient answered matters; an appearing service, or one vanishing
    // before a client exists, changes nothing.
    if (!present && !client_.empty()) serviceVanished();
  });
}

void GeoclueLocationProvider::reconcile() {
  // Requests arriving during a step only change flags; the step's reply calls reconcile again, so
  // they are not lost.
  if (busy_) return;
  const LocationAuthorizationStatus status = status_.load();
  const bool refused = status == LocationAuthorizationStatus::kDenied ||
                       status == LocationAuthorizationStatus::kRestricted;
  const bool run = (wanted_ || probe_) && !refused && !failed_;
  // A probe without wanted updates starts at the exact level.
  const unsigned level = wanted_ ? level_ : kLevelExact;
  // Trace: startUpdates(50) with no client makes the client; the DesktopId reply reconciles into
  // startClient(8); Start's reply sets running_. A later startUpdates(500) finds 6 differing from
  // 8, stops, and the Stop reply reconciles into startClient(6).
  if (run && client_.empty()) {
    makeClient();
  } else if (run && running_ && wanted_ && runningLevel_ != level) {
    stopClient();  // the level takes effect at the next start
  } else if (run && !running_) {
    startClient(level);
  } else if (!run && running_) {
    stopClient();
  }
}

void GeoclueLocationProvider::makeClient() {
  // busy_ is held until the DesktopId set answers, or until GetClient fails.
  busy_ = true;
  worker_->call(
      kService, kManagerPath, kManagerInterface, "GetClient", nullptr, "(o)", kCallTimeoutMs,
      [this](GVariant* reply, const GError* error) {
        if (!reply) {
          busy_ = false;
          return startFailed(error);
        }
        const char* path = nullptr;
        // "&o" points into the reply, so the path is copied into client_ here.
        g_variant_get(reply, "(&o)", &path);
        client_ = path;
        locationSignal_ = worker_->subscribe(
            kService, kClientInterface, "LocationUpdated", client_.c_str(),
            [this](const char*, const char*, const char*, GVariant* parameters) {
              // Fixes are reported only while updates are wanted, never while only probing.
              if (!running_ || !wanted_) return;
              if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oo)"))) return;
              const char* fresh = nullptr;
              // The first path (the old location) is skipped by passing nullptr; the second names
              // the new one.
              g_variant_get(parameters, "(&o&o)", nullptr, &fresh);
              readLocation(fresh);
            });
        clientSignal_ = worker_->subscribe(
            kService, kProperties, "PropertiesChanged", client_.c_str(),
            [this](const char*, const char*, const char*, GVariant* parameters) {
              clientPropertiesChanged(parameters);
            });
        // Start is only reached after this answer, through reconcile.
        worker_->setProperty(
            kService, client_.c_str(), kClientInterface, "DesktopId",
            g_variant_new_string(desktopId_.c_str()), kCallTimeoutMs,
            [this](GVariant* set, const GError* setError) {
              busy_ = false;
              // client_ stays set, so a later reconcile tries Start on this client instead of
              // asking GetClient again.
              if (!set) return startFailed(setError);
              // Every new location is wanted; the managers filter by distance.
              worker_->setProperty(kService, client_.c_str(), kClientInterface,
                                   "DistanceThreshold", g_variant_new_uint32(0), kCallTimeoutMs,
                                   nullptr);
              reconcile();
            });
      });
}

void GeoclueLocationProvider::startClient(unsigned level) {
  busy_ = true;
  // Copied so the replies can tell whether serviceVanished replaced or cleared client_ meanwhile.
  const std::string client = client_;
  worker_->setProperty(
      kService, client.c_str(), kClientInterface, "RequestedAccuracyLevel",
      g_variant_new_uint32(level), kCallTimeoutMs, [this, client, level](GVariant*, const GError*) {
        worker_->call(
            kService, client.c_str(), kClientInterface, "Start", nullptr, nullptr,
            kStartTimeoutMs, [this, client, level](GVariant* reply, const GError* error) {
              busy_ = false;
              // probe_ is left as it was here, so a probe still pending starts again on the new
              // client.
              if (client != client_) return reconcile();  // the service went meanwhile
              // Read before clearing: a probe's successful start grants access but reads no
              // location.
              const bool probing = probe_;
              probe_ = false;
              if (!reply) return startFailed(error);
              running_ = true;
              runningLevel_ = level;
              // A successful Start is the grant of access.
              setStatus(LocationAuthorizationStatus::kAuthorizedWhenInUse);
              if (wanted_ && !probing) {
                // Reads the current location at once, without waiting for the next LocationUpdated
                // signal.
                worker_->call(
                    kService, client.c_str(), kProperties, "Get",
                    g_variant_new("(ss)", kClientInterface, "Location"), "(v)", kCallTimeoutMs,
                    [this](GVariant* got, const GError*) {
                      if (!got) return;
                      GVariant* value = nullptr;
                      g_variant_get(got, "(v)", &value);
                      // "/" names no location yet.
                      if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) &&
                          g_strcmp0(g_variant_get_string(value, nullptr), "/") != 0) {
                        readLocation(g_variant_get_string(value, nullptr));
                      }
                      // "(v)" hands out a new reference, released here.
                      g_variant_unref(value);
                    });
              }
              // Picks up changes that arrived during Start, such as a stopUpdates.
              reconcile();
            });
      });
}

void GeoclueLocationProvider::stopClient() {
  busy_ = true;
  // Lets clientPropertiesChanged tell this Stop from the service ending the client.
  stopping_ = true;
  worker_->call(kService, client_.c_str(), kClientInterface, "Stop", nullptr, nullptr,
                kCallTimeoutMs, [this](GVariant*, const GError*) {
                  // The reply is not checked: even a failed Stop counts as stopped.
                  busy_ = false;
                  stopping_ = false;
                  running_ = false;
                  reconcile();
                });
}

void GeoclueLocationProvider::startFailed(const GError* error) {
  // Clearing probe_ keeps reconcile from retrying the probe.
  probe_ = false;
  // No failed_ here; the kDenied status set by unavailable makes reconcile refuse instead.
  if (IsMissingService(error)) return unavailable(DBusWorker::errorText(error));
  if (IsDenial(error)) {
    // logged_ is shared with unavailable, so only one of the two lines is ever written.
    if (!logged_) {
      logged_ = true;
      LogPlain("location: access to the location service was denied (" +
               DBusWorker::errorText(error) + ")");
    }
    setStatus(LocationAuthorizationStatus::kDenied);
    if (wanted_) reportError({LocationError::kDenied, "Access to the location was denied"});
    return;
  }
  // Blocks retries until the next startUpdates or authorization request; the status stays as it
  // was.
  failed_ = true;
  const std::string text = DBusWorker::errorText(error);
  LogPlain("location: the location service did not start: " + text);
  // A failure while only probing is logged but not reported.
  if (wanted_) reportError({LocationError::kNetwork, "The location service did not start: " + text});
}

void GeoclueLocationProvider::readLocation(const std::string& path) {
  // The first read after a start and the service's signal may name the
  // same location object: it is one fix.
  if (path == lastLocation_) return;
  // Set before the read, so a read that fails still counts as read.
  lastLocation_ = path;
  worker_->call(
      kService, path.c_str(), kProperties, "GetAll", g_variant_new("(s)", kLocationInterface),
      "(a{sv})", kCallTimeoutMs, [this](GVariant* reply, const GError* error) {
        if (!reply) {
          LogPlain("location: a new location could not be read: " + DBusWorker::errorText(error));
          return;
        }
        // Checked after the reply, as updates may have stopped while GetAll was in flight.
        if (!running_ || !wanted_) return;
        // Child 0 is the a{sv} dictionary; the reference taken here is released below.
        GVariant* properties = g_variant_get_child_value(reply, 0);
        Location fix;
        fix.coordinate.latitude = LookupDouble(properties, "Latitude", 0);
        fix.coordinate.longitude = LookupDouble(properties, "Longitude", 0);
        fix.horizontalAccuracy = LookupDouble(properties, "Accuracy", -1);
        // GeoClue marks an unknown altitude with the lowest double.
        const double altitude = LookupDouble(properties, "Altitude", -G_MAXDOUBLE);
        // Any real altitude lies above -1e300; only the marker or a missing key falls below it.
        if (altitude > -1e300) {
          fix.altitude = altitude;
          fix.verticalAccuracy = fix.horizontalAccuracy;
        } else {
          fix.verticalAccuracy = -1;
        }
        guint64 seconds = 0, micros = 0;
        if (g_variant_lookup(properties, "Timestamp", "(tt)", &seconds, &micros)) {
          // For example 10 seconds and 250000 microseconds give 10.25.
          fix.timestamp = static_cast<double>(seconds) + static_cast<double>(micros) / 1e6;
        } else {
          // No timestamp: the wall clock now, which g_get_real_time gives in microseconds.
          fix.timestamp = static_cast<double>(g_get_real_time()) / 1e6;
        }
        g_variant_unref(properties);
        reportLocations({fix});
      });
}

void GeoclueLocationProvider::clientPropertiesChanged(GVariant* parameters) {
  // The type check keeps g_variant_get below from failing on a malformed signal.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const char* interface = nullptr;
  GVariant* changed = nullptr;
  // "@" hands out a new reference to the changed dictionary; the invalidated list is skipped with
  // nullptr.
  g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
  // Defaults to TRUE, so a change without "Active" does not count as an end.
  gboolean active = TRUE;
  const bool endedByService = g_strcmp0(interface, kClientInterface) == 0 &&
                              g_variant_lookup(changed, "Active", "b", &active) && !active &&
                              running_ && !stopping_;
  g_variant_unref(changed);
  if (!endedByService) return;
  // The service stops a client whose access the person withdrew.
  running_ = false;
  LogPlain("location: the location service stopped the app's updates; location is denied");
  setStatus(LocationAuthorizationStatus::kDenied);
  if (wanted_) reportError({LocationError::kDenied, "Access to the location was withdrawn"});
}

void GeoclueLocationProvider::serviceVanished() {
  worker_->unsubscribe(locationSignal_);
  worker_->unsubscribe(clientSignal_);
  // Zeroed so the old subscription ids are not unsubscribed twice.
  locationSignal_ = clientSignal_ = 0;
  // An empty client_ makes the next running reconcile call GetClient again; busy_ is untouched, so
  // a step already in flight still answers first.
  client_.clear();
  lastLocation_.clear();
  running_ = false;
  LogPlain("location: the location service stopped");
  if (wanted_) {
    // Set only while updates are wanted; a probe's flags are left alone.
    failed_ = true;  // tried again at the next start
    reportError({LocationError::kNetwork, "The location service stopped"});
  }
}

void GeoclueLocationProvider::unavailable(const std::string& reason) {
  probe_ = false;
  if (!logged_) {
    logged_ = true;
    LogPlain("location: the location service is not available (" + reason +
             "); location is denied");
  }
  setStatus(LocationAuthorizationStatus::kDenied);
  if (wanted_) reportError({LocationError::kDenied, "The location service is not available"});
}

void GeoclueLocationProvider::setStatus(LocationAuthorizationStatus status) {
  // exchange returns the old status, so a repeated kDenied is reported once.
  if (status_.exchange(status) != status) reportAuthorization(status);
}

}  // namespace kovo
