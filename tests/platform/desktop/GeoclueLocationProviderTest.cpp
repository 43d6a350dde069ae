/*
 * Drives GeoclueLocationProvider against a fake GeoClue2 on the private bus. A manager hands out a
 * single client, the test answers the client's Start and Stop, and it announces location objects
 * with LocationUpdated. A Recorder turns observer callbacks into trace lines, and the fixture
 * keeps log lines that begin "location: ". Each test compares these lines and the bus call list
 * with the expected ones. close waits until the provider is gone, because a worker handler may
 * still be reporting into the fixture's trace.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/desktop/GeoclueLocationProvider.h"
#include "tests/platform/Trace.h"
#include "tests/platform/desktop/FakeBusService.h"

namespace kovo {
namespace {

// The manager always answers GetClient with kClientPath, so there is only ever one client.
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kClientPath = "/org/freedesktop/GeoClue2/Client/1";
constexpr const char* kClient = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocation = "org.freedesktop.GeoClue2.Location";

// Introspection for exportObject. The properties listed here are served from what setProperty
// stored, and writes to the readwrite ones are recorded as "set" lines.
constexpr const char* kManagerXml = R"(<node>
  <interface name='org.freedesktop.GeoClue2.Manager'>
    <method name='GetClient'><arg type='o' direction='out'/></method>
  </interface></node>)";
constexpr const char* kClientXml = R"(<node>
  <interface name='org.freedesktop.GeoClue2.Client'>
    <method name='Start'/>
    <method name='Stop'/>
    <property name='Location' type='o' access='read'/>
    <property name='DistanceThreshold' type='u' access='readwrite'/>
    <property name='DesktopId' type='s' access='readwrite'/>
    <property name='RequestedAccuracyLevel' type='u' access='readwrite'/>
    <property name='Active' type='b' access='read'/>
    <signal name='LocationUpdated'><arg type='o'/><arg type='o'/></signal>
  </interface></node>)";
constexpr const char* kLocationXml = R"(<node>
  <interface name='org.freedesktop.GeoClue2.Location'>
    <property name='Latitude' type='d' access='read'/>
    <property name='Longitude' type='d' access='read'/>
    <property name='Accuracy' type='d' access='read'/>
    <property name='Altitude' type='d' access='read'/>
    <property name='Timestamp' type='(tt)' access='read'/>
  </interface></node>)";

// GeoClue as the provider sees it: a manager handing out one client, whose
// Start the test answers (granted, or refused as the agent refuses), and
// location objects announced by LocationUpdated.
class FakeGeoclue {
 public:
  // The manager and client are exported, and Location is seeded with "/", before the name is
  // owned. The provider can therefore never see the name without the objects, and the first
  // announce finds a previous path to report.
  bool start() {
    if (!bus_.connect()) return false;
    bus_.exportObject(kManagerPath, kManagerXml,
                      [](const std::string&, const std::string&, const std::string&, GVariant*) {
                        FakeBusService::Answer answer;
                        answer.reply = g_variant_new("(o)", kClientPath);
                        return answer;
                      });
    bus_.exportObject(kClientPath, kClientXml,
                      [this](const std::string&, const std::string&, const std::string& method,
                             GVariant*) {
                        FakeBusService::Answer answer;
                        // The refusal's message is the text the refused-start test expects inside
                        // its log line.
                        if (method == "Start" && deny_) {
                          answer.errorName = "org.freedesktop.DBus.Error.AccessDenied";
                          answer.errorMessage = "'kovo-test' disallowed, no agent";
                          return answer;
                        }
                        // Active follows the last call: true after Start, false after Stop, with
                        // no change signal.
                        bus_.setProperty(kClientPath, kClient, "Active",
                                         g_variant_new_boolean(method == "Start"), false);
                        return answer;
                      });
    bus_.setProperty(kClientPath, kClient, "Location", g_variant_new_object_path("/"), false);
    return bus_.start("org.freedesktop.GeoClue2");
  }
  FakeBusService& bus() { return bus_; }
  void setDeny(bool deny) { deny_ = deny; }

  // A new location object, announced as the client's newest.
  void announce(double latitude, double longitude, double accuracy, double altitude,
                uint64_t seconds, uint64_t micros) {
    // Read back as printed text, for example "objectpath '/'" before the first announce.
    const std::string previous = bus_.property(kClientPath, kClient, "Location");
    // Announced objects are numbered from 1, giving ".../Client/1/Location/1" first.
    const std::string path = std::string(kClientPath) + "/Location/" + std::to_string(++count_);
    bus_.exportObject(path, kLocationXml, nullptr);
    bus_.setProperty(path, kLocation, "Latitude", g_variant_new_double(latitude), false);
    bus_.setProperty(path, kLocation, "Longitude", g_variant_new_double(longitude), false);
    bus_.setProperty(path, kLocation, "Accuracy", g_variant_new_double(accuracy), false);
    bus_.setProperty(path, kLocation, "Altitude", g_variant_new_double(altitude), false);
    bus_.setProperty(path, kLocation, "Timestamp", g_variant_new("(tt)", seconds, micros), false);
    bus_.setProperty(kClientPath, kClient, "Location", g_variant_new_object_path(path.c_str()),
                     false);
    // The old path, as printed ("objectpath '/'"), back to a plain path.
    const std::string old = previous.substr(previous.find('\'') + 1,
                                            previous.rfind('\'') - previous.find('\'') - 1);
    // Location already names the new object when the signal goes out, and the signal carries both
    // the old and the new path.
    bus_.emit(kClientPath, kClient, "LocationUpdated",
              g_variant_new("(oo)", old.c_str(), path.c_str()));
  }
  // The service ends the client's updates (the person withdrew access).
  void deactivate() {
    // Unlike the other property writes, this one notifies. In the granted test it produces "status
    // 2" and a withdrawal error.
    bus_.setProperty(kClientPath, kClient, "Active", g_variant_new_boolean(false), true);
  }

 private:
  FakeBusService bus_;
  // Atomic because the Start handler reads it on the service thread while the test sets it.
  std::atomic<bool> deny_{false};
  int count_ = 0;
};

class Recorder : public LocationProvider::Observer {
 public:
  explicit Recorder(Trace& trace) : trace_(trace) {}
  // A negative vertical accuracy selects the no-altitude form. For example, announcing altitude
  // -DBL_MAX with 1700000000 s and 500000 µs gives "... no altitude at 1700000000.5".
  void providerDidUpdateLocations(const std::vector<Location>& locations) override {
    for (const Location& fix : locations) {
      // snprintf truncates any line longer than the buffer.
      char line[160];
      if (fix.verticalAccuracy < 0) {
        std::snprintf(line, sizeof line, "fix %.4f %.4f ±%g no altitude at %.1f",
                      fix.coordinate.latitude, fix.coordinate.longitude, fix.horizontalAccuracy,
                      fix.timestamp);
      } else {
        std::snprintf(line, sizeof line, "fix %.4f %.4f ±%g %gm ±%g at %.1f",
                      fix.coordinate.latitude, fix.coordinate.longitude, fix.horizontalAccuracy,
                      fix.altitude, fix.verticalAccuracy, fix.timestamp);
      }
      trace_.add(line);
    }
  }
  void providerDidFail(const LocationError& error) override {
    trace_.add("error " + std::to_string(error.code) + " " + error.description);
  }
  void providerDidChangeAuthorization(LocationAuthorizationStatus status) override {
    // The status is printed as its integer value. The tests expect "status 2" where the provider
    // reports kDenied.
    trace_.add("status " + std::to_string(static_cast<int>(status)));
  }

 private:
  // recorder_ is declared after trace_ in the fixture, so it is destroyed first and never outlives
  // this reference.
  Trace& trace_;
};

class GeoclueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp still runs TearDown, and close then finds a null provider, whose weak
    // pointer has already expired.
    if (FakeBusService::sessionBusAddress().empty()) GTEST_SKIP() << "no private bus";
    // rfind with position 0 is a prefix test, so only the provider's "location: " lines are kept.
    SetLogSinkForTesting([this](std::string_view line) {
      if (line.rfind("location: ", 0) == 0) log_.add(std::string(line));
    });
  }
  void TearDown() override {
    close();
    SetLogSinkForTesting(nullptr);
  }

  // Callers pass another address to point the provider at a bus that does not exist.
  void open(std::string busAddress = FakeBusService::sessionBusAddress()) {
    provider_ = GeoclueLocationProvider::create("kovo-test", std::move(busAddress));
    provider_->addObserver(recorder_);
  }
  // Drops the provider and waits (bounded) until it is gone. A handler
  // under way on the worker keeps it alive and may still report to the
  // recorder, which writes to this fixture's trace; once the provider has
  // ended, every report has been made.
  void close() {
    std::weak_ptr<GeoclueLocationProvider> gone = provider_;
    provider_.reset();
    EXPECT_TRUE(WaitFor([&] { return gone.expired(); }));
  }
  // Waits (bounded) for `lines` reports and answers them.
  std::vector<std::string> told(size_t lines) {
    // After the bounded wait it takes whatever has arrived, so a missing report fails the
    // comparison instead of hanging the test.
    WaitFor([&] { return trace_.entries().size() >= lines; });
    return trace_.take();
  }
  // `first` is clamped to the list's size, so an index past the end gives an empty list.
  std::vector<std::string> callsSince(size_t first) {
    std::vector<std::string> all = geoclue_.bus().calls();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(first, all.size())),
                                    all.end());
  }

  FakeGeoclue geoclue_;
  Trace trace_;
  Trace log_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>(trace_);
  std::shared_ptr<GeoclueLocationProvider> provider_;
  // Only the address is used, as the owner token passed to beginUpdates and endUpdates.
  const int owner_ = 0;
};

TEST_F(GeoclueTest, AccuracyLevelsFollowTheDesiredAccuracy) {
  // Read from the table: under 100 m gives 8, under 1000 gives 6, under 3000 gives 5, under 100000
  // gives 4, and 100000 or more gives 1. The -1 case, like 10, gives 8.
  struct Case {
    double meters;
    unsigned level;
  } cases[] = {{-1, 8}, {10, 8}, {99, 8}, {100, 6}, {999, 6}, {1000, 5},
               {2999, 5}, {3000, 4}, {99999, 4}, {100000, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(GeoclueLocationProvider::accuracyLevelFor(c.meters), c.level) << c.meters;
  }
}

// Asking for authorization sets the client up, starts it once to learn the answer, and stops it.
// beginUpdates then only changes the level and starts again.
TEST_F(GeoclueTest, GrantedAccessGivesFixesAtTheAskedLevel) {
  ASSERT_TRUE(geoclue_.start());
  open();
  EXPECT_EQ(provider_->authorizationStatus(), LocationAuthorizationStatus::kNotDetermined);
  provider_->requestWhenInUseAuthorization();
  EXPECT_EQ(told(1), std::vector<std::string>{"status 4"});
  // Starting once is the question; nobody wants updates yet, so it stops.
  ASSERT_TRUE(geoclue_.bus().waitForCall("org.freedesktop.GeoClue2.Client.Stop " +
                                         std::string(kClientPath)));
  EXPECT_EQ(geoclue_.bus().calls(),
            (std::vector<std::string>{
                "org.freedesktop.GeoClue2.Manager.GetClient /org/freedesktop/GeoClue2/Manager",
                "set org.freedesktop.GeoClue2.Client.DesktopId 'kovo-test'",
                "set org.freedesktop.GeoClue2.Client.DistanceThreshold 0",
                "set org.freedesktop.GeoClue2.Client.RequestedAccuracyLevel 8",
                "org.freedesktop.GeoClue2.Client.Start /org/freedesktop/GeoClue2/Client/1",
                "org.freedesktop.GeoClue2.Client.Stop /org/freedesktop/GeoClue2/Client/1",
            }));

  const size_t before = geoclue_.bus().calls().size();
  // 100 m falls in the 100–999 band, so the level becomes 6. The second Start is the one awaited.
  provider_->beginUpdates(&owner_, 100);
  ASSERT_TRUE(geoclue_.bus().waitForCall(
      "org.freedesktop.GeoClue2.Client.Start " + std::string(kClientPath), 2));
  EXPECT_EQ(callsSince(before),
            (std::vector<std::string>{
                "set org.freedesktop.GeoClue2.Client.RequestedAccuracyLevel 6",
                "org.freedesktop.GeoClue2.Client.Start /org/freedesktop/GeoClue2/Client/1",
            }));
  // -DBL_MAX marks a missing altitude. The second announce shows a vertical accuracy equal to its
  // horizontal one, 12.
  geoclue_.announce(59.4370, 24.7536, 25, -DBL_MAX, 1700000000, 500000);
  EXPECT_EQ(told(1), std::vector<std::string>{"fix 59.4370 24.7536 ±25 no altitude at 1700000000.5"});
  geoclue_.announce(59.4380, 24.7540, 12, 31.5, 1700000060, 0);
  EXPECT_EQ(told(1), std::vector<std::string>{"fix 59.4380 24.7540 ±12 31.5m ±12 at 1700000060.0"});

  // The person withdraws access in the service: denied, and said to the
  // updates under way.
  geoclue_.deactivate();
  // Deactivation reaches the observer as two reports, a status and an error, plus one log line.
  EXPECT_EQ(told(2), (std::vector<std::string>{"status 2", "error 1 Access to the location was withdrawn"}));
  EXPECT_EQ(log_.take(), std::vector<std::string>{
                             "location: the location service stopped the app's updates; location is denied"});
  provider_->endUpdates(&owner_);
}

// After a refused Start the denial is kept. Later requests, updates and announces add no bus calls
// beyond the first five and no reports, and the refusal is logged once with the service's message.
TEST_F(GeoclueTest, ARefusedStartIsADenialLoggedOnce) {
  ASSERT_TRUE(geoclue_.start());
  geoclue_.setDeny(true);
  open();
  provider_->beginUpdates(&owner_, -1);
  EXPECT_EQ(told(2), (std::vector<std::string>{"status 2", "error 1 Access to the location was denied"}));
  provider_->endUpdates(&owner_);
  provider_->requestWhenInUseAuthorization();  // decided already: nothing is asked
  provider_->beginUpdates(&owner_, 10);        // refused: the service is not asked again
  provider_->endUpdates(&owner_);
  // Comes after endUpdates, so the empty trace shows that nothing is reported for it.
  geoclue_.announce(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(geoclue_.bus().calls().size(), 5u) << "GetClient, three settings, one Start";
  EXPECT_TRUE(trace_.entries().empty());
  EXPECT_EQ(log_.take(),
            std::vector<std::string>{"location: access to the location service was denied ('kovo-test' "
                                     "disallowed, no agent)"});
}

// In the "no service" case the fake is never started, so the name has no owner. In the "no bus"
// case the socket path does not exist. Only a prefix of the log line is compared, because the rest
// of the error text comes from the bus library.
TEST_F(GeoclueTest, AMissingServiceOrBusIsDeniedWithOneLogLine) {
  struct Case {
    const char* name;
    std::string bus;
    const char* line;
  } cases[] = {
      {"no service", FakeBusService::sessionBusAddress(),
       "location: the location service is not available (The name org.freedesktop.GeoClue2 was "
       "not provided by any .service files); location is denied"},
      {"no bus", "unix:path=/nonexistent/kovo-test-bus",
       "location: the location service is not available (no system bus: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.bus);
    provider_->requestWhenInUseAuthorization();
    // Without a bus the status may be decided before the observer came.
    EXPECT_TRUE(WaitFor([&] {
      return provider_->authorizationStatus() == LocationAuthorizationStatus::kDenied;
    }));
    // These calls come after the denial and must add no second log line, as the size check below
    // requires.
    provider_->beginUpdates(&owner_, 10);
    provider_->endUpdates(&owner_);
    provider_->requestWhenInUseAuthorization();
    std::vector<std::string> lines = log_.take();
    ASSERT_EQ(lines.size(), 1u);
    // rfind at position 0 equal to 0 means the line begins with the expected prefix.
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    EXPECT_EQ(provider_->authorizationStatus(), LocationAuthorizationStatus::kDenied);
    // The status changes just before observers hear of it on the worker.
    if (c.bus == FakeBusService::sessionBusAddress()) {
      // Only with a reachable bus is the report sure to come, so the wait is limited to that case.
      EXPECT_TRUE(WaitFor([&] { return !trace_.entries().empty(); }));
    }
    close();
    // Told once, unless it was decided before the observer came.
    std::vector<std::string> reports = trace_.take();
    // Without a bus the report may have gone out before the observer was added; an empty list is
    // then accepted.
    if (!reports.empty() || c.bus == FakeBusService::sessionBusAddress()) {
      EXPECT_EQ(reports, std::vector<std::string>{"status 2"});
    }
  }
}

}  // namespace
}  // namespace kovo
