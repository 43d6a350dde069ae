/*
 * Drives LocationManager through a ScriptedLocationProvider installed as the shared provider.
 * Tests set authorization and deliver fixes and errors from any thread, then read back what the
 * provider was asked to do. A Recorder delegate writes each callback as a line into a shared Trace
 * and tags any line that arrives off the main thread; tests take those lines after turning the
 * main RunLoop. Deliveries are queued, so nothing reaches a delegate until runUntilIdle, and at
 * that point the manager decides whether a queued fix is still wanted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/LocationManager.h"
#include "platform/RunLoop.h"
#include "platform/ScriptedLocationProvider.h"
#include "tests/platform/Trace.h"

namespace kovo {
namespace {

using Status = LocationAuthorizationStatus;

// Records what a manager tells it as lines.
class Recorder : public LocationManagerDelegate {
 public:
  explicit Recorder(Trace& trace, std::string name = "") : trace_(trace), name_(std::move(name)) {}
  void locationManager(LocationManager&, const std::vector<Location>& locations) override {
    std::string line = name_ + "fix";
    // Only latitudes are written, because North varies only the latitude.
    for (const Location& l : locations) line += " " + std::to_string(l.coordinate.latitude);
    add(line);
  }
  void locationManagerDidFailWithError(LocationManager&, const LocationError& error) override {
    add(name_ + "error " + std::to_string(error.code) + " " + error.description);
  }
  void locationManagerDidChangeAuthorizationStatus(LocationManager&, Status status) override {
    add(name_ + "auth " + std::to_string(static_cast<int>(status)));
  }

 private:
  // A line without the off-main suffix shows that the callback ran on the main loop.
  void add(std::string line) { trace_.add(line + (RunLoop::isMainThread() ? "" : " off-main")); }
  Trace& trace_;
  const std::string name_;
};

// A fix `meters` north of (39.9, 116.4).
Location North(double meters) {
  // Mean Earth radius times pi/180 gives about 111195.08 m per degree, the figure the one-degree
  // case of DistanceBetweenPlaces expects.
  constexpr double kMetersPerDegree = 6371008.8 * M_PI / 180.0;
  return Location({39.9 + meters / kMetersPerDegree, 116.4}, 0, 5, 5, 1.7e9 + meters);
}

class LocationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().runUntilIdle();  // this thread is the main thread
    // Installed before any manager is made, so every manager in the test works against the
    // scripted provider.
    LocationProvider::setShared(service_);
  }
  void TearDown() override {
    // Cleared so the next test starts without this provider.
    LocationProvider::setShared(nullptr);
    RunLoop::main().resetForTesting();
  }
  std::shared_ptr<LocationManager> manager(const std::shared_ptr<Recorder>& delegate) {
    auto made = LocationManager::create();
    made->setDelegate(delegate);
    return made;
  }

  std::shared_ptr<ScriptedLocationProvider> service_ =
      std::make_shared<ScriptedLocationProvider>(Status::kNotDetermined);
  Trace trace_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>(trace_);
};

TEST(LocationTest, DistanceBetweenPlaces) {
  struct Case {
    Location a, b;
    double meters, tolerance;
  };
  const Case cases[] = {
      {Location(0, 0), Location(0, 0), 0, 1e-9},
      {Location(0, 0), Location(1, 0), 111195.08, 0.1},
      {Location(0, 179.5), Location(0, -179.5), 111195.08, 0.1},  // across the date line
      {Location(39.9042, 116.4074), Location(31.2304, 121.4737), 1067e3, 2e3},
      {North(0), North(50), 50, 1e-3},
  };
  for (const Case& c : cases) {
    // Both directions are checked, so the distance must come out symmetric.
    EXPECT_NEAR(c.a.distanceFrom(c.b), c.meters, c.tolerance);
    EXPECT_NEAR(c.b.distanceFrom(c.a), c.meters, c.tolerance);
  }
}

TEST_F(LocationManagerTest,
       AuthorizationIsRequestedOnlyWhileNotDeterminedAndChangesReachEveryManager) {
  auto first = manager(recorder_);
  auto secondDelegate = std::make_shared<Recorder>(trace_, "2:");
  auto second = manager(secondDelegate);
  EXPECT_EQ(LocationManager::authorizationStatus(), Status::kNotDetermined);
  first->requestWhenInUseAuthorization();
  EXPECT_EQ(service_->authorizationRequests(), 1);
  EXPECT_TRUE(trace_.entries().empty());

  // The change is made on another thread, then repeated on this one with the same status. Each
  // delegate gets exactly one line, in the order the managers were made, and kAuthorizedWhenInUse
  // is reported as 4.
  std::thread([&] { service_->setAuthorizationStatus(Status::kAuthorizedWhenInUse); }).join();
  service_->setAuthorizationStatus(Status::kAuthorizedWhenInUse);  // no change, no report
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"auth 4", "2:auth 4"}));
  EXPECT_EQ(LocationManager::authorizationStatus(), Status::kAuthorizedWhenInUse);

  second->requestWhenInUseAuthorization();
  EXPECT_EQ(service_->authorizationRequests(), 1) << "already determined";
}

TEST_F(LocationManagerTest, AnAnsweredRequestArrivesAsAChange) {
  // The provider answers the request itself with kDenied, and that answer reaches the delegate as
  // a change (auth 2).
  service_->setAnswerToRequests(Status::kDenied);
  auto m = manager(recorder_);
  m->requestWhenInUseAuthorization();
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"auth 2"}));
}

TEST_F(LocationManagerTest, FixesFlowOnTheMainLoopWhileUpdatingAndStopEndsThem) {
  service_->setAuthorizationStatus(Status::kAuthorizedWhenInUse);
  auto m = manager(recorder_);
  m->setDesiredAccuracy(LocationManager::kAccuracyBest);
  m->setDistanceFilter(LocationManager::kDistanceFilterNone);
  EXPECT_FALSE(service_->deliverLocations({North(1)})) << "no updates asked for yet";
  m->startUpdatingLocation();
  EXPECT_TRUE(service_->isUpdating());
  EXPECT_EQ(service_->desiredAccuracy(), LocationManager::kAccuracyBest);

  // Two deliveries, one of them from another thread, give two lines in order. The first line must
  // start with latitude 39.9 and carry no off-main tag.
  std::thread([&] { service_->deliverLocations({North(1), North(2)}); }).join();
  service_->deliverLocations({North(3)});
  EXPECT_TRUE(trace_.entries().empty());
  RunLoop::main().runUntilIdle();
  std::vector<std::string> lines = trace_.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("fix 39.9", 0), 0u);
  EXPECT_EQ(lines[0].find("off-main"), std::string::npos);
  ASSERT_TRUE(m->location());
  // location() holds the last fix of the last delivery.
  EXPECT_NEAR(m->location()->distanceFrom(North(3)), 0, 1e-6);

  service_->deliverLocations({North(4)});  // queued before the stop
  // North(4) was queued while updating, but stopping before the loop runs means it is dropped.
  m->stopUpdatingLocation();
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(trace_.take().empty());
  EXPECT_FALSE(service_->isUpdating());
  EXPECT_EQ(service_->updateStops(), 1);
}

TEST_F(LocationManagerTest, TheDistanceFilterMeasuresFromTheLastDeliveredFix) {
  service_->setAuthorizationStatus(Status::kAuthorizedAlways);
  auto m = manager(recorder_);
  m->setDistanceFilter(50);
  m->startUpdatingLocation();
  // With a 50 m filter, a run keeps its first fix, then each fix must be more than 50 m from the
  // last one kept. So 0 is kept while 10 and 49 are dropped; 60 is kept while 70, only 10 m on, is
  // dropped; 111 is 51 m from 60 and kept. That gives three lines.
  service_->deliverLocations({North(0), North(10), North(49)});
  service_->deliverLocations({North(60), North(70)});
  service_->deliverLocations({North(111)});
  RunLoop::main().runUntilIdle();
  std::vector<std::string> lines = trace_.take();
  ASSERT_EQ(lines.size(), 3u) << "one list of fixes per delivery that kept any";
  EXPECT_NEAR(m->location()->distanceFrom(North(111)), 0, 1e-6);

  // A new run of updates delivers its first fix whatever the distance.
  m->stopUpdatingLocation();
  m->startUpdatingLocation();
  service_->deliverLocations({North(112)});
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take().size(), 1u);
}

TEST_F(LocationManagerTest, DeniedAccessIsReportedAsAnErrorAndFixesNeedAuthorization) {
  service_->setAuthorizationStatus(Status::kDenied);
  auto m = manager(recorder_);
  m->startUpdatingLocation();
  RunLoop::main().runUntilIdle();
  // Starting without access reports error 1 to the delegate rather than doing nothing.
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"error 1 Access to the location was denied"}));

  // Authorized, a fix is queued, then access is withdrawn before the main
  // loop turns: the fix is not delivered.
  service_->setAuthorizationStatus(Status::kAuthorizedWhenInUse);
  service_->deliverLocations({North(1)});
  service_->setAuthorizationStatus(Status::kRestricted);
  RunLoop::main().runUntilIdle();
  // Both status changes arrive but the fix does not: access is checked when the queued fix runs,
  // and by then it is restricted (auth 1).
  EXPECT_EQ(trace_.take(), (std::vector<std::string>{"auth 4", "auth 1"}));
}

TEST_F(LocationManagerTest, ErrorsReachUpdatingManagersAndUpdatesGoOn) {
  service_->setAuthorizationStatus(Status::kAuthorizedWhenInUse);
  auto updating = manager(recorder_);
  auto idleDelegate = std::make_shared<Recorder>(trace_, "idle:");
  auto idle = manager(idleDelegate);
  updating->startUpdatingLocation();
  // The error comes before the fix and reaches only the updating manager. The idle delegate writes
  // nothing, so there are just two lines.
  service_->deliverError({LocationError::kLocationUnknown, "no fix yet"});
  service_->deliverLocations({North(5)});
  RunLoop::main().runUntilIdle();
  std::vector<std::string> lines = trace_.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "error 0 no fix yet");
  EXPECT_EQ(lines[1].rfind("fix ", 0), 0u);
  EXPECT_TRUE(updating->isUpdatingLocation());
}

TEST_F(LocationManagerTest, UpdatesRunAtTheFinestAccuracyAnyManagerAsks) {
  service_->setAuthorizationStatus(Status::kAuthorizedWhenInUse);
  auto fine = manager(recorder_);
  auto coarse = manager(recorder_);
  // coarse asks for 100 m, while fine keeps its default, which must be kAccuracyBest once fine
  // starts.
  coarse->setDesiredAccuracy(LocationManager::kAccuracyHundredMeters);
  coarse->startUpdatingLocation();
  EXPECT_EQ(service_->desiredAccuracy(), 100);
  fine->startUpdatingLocation();
  fine->startUpdatingLocation();  // already updating
  EXPECT_EQ(service_->desiredAccuracy(), LocationManager::kAccuracyBest);
  // The repeated start is ignored, so the provider has been started twice, each time at the finest
  // accuracy that any updating manager asks for.
  EXPECT_EQ(service_->updateStarts(), 2);
  fine.reset();  // a manager that goes away ends its updates
  EXPECT_EQ(service_->desiredAccuracy(), 100);
  // Without fine the accuracy goes back to 100 m by restarting the provider rather than stopping
  // it, so starts reach 3 and the only stop comes from coarse.
  EXPECT_EQ(service_->updateStarts(), 3);
  coarse->stopUpdatingLocation();
  EXPECT_FALSE(service_->isUpdating());
  EXPECT_EQ(service_->updateStops(), 1);
}

TEST_F(LocationManagerTest, TheHeadlessServiceDeniesAccess) {
  LocationProvider::setShared(nullptr);
  // With no shared provider the status is kDenied, so starting gives exactly one line, the denial
  // error.
  EXPECT_EQ(LocationManager::authorizationStatus(), Status::kDenied);
  auto m = manager(recorder_);
  m->startUpdatingLocation();
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(trace_.take().size(), 1u);
}

}  // namespace
}  // namespace kovo
