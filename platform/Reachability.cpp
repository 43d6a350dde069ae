/*
 * Implements the scripted test source and the reachability monitor. A monitor takes its source
 * from the caller, else a test-set factory, the netlink source or an unreachable scripted one, in
 * that order. startNotifier installs a handler that holds the monitor weakly, so a report arriving
 * after the monitor dies is dropped. onStatus keeps only changes while notifying and posts them on
 * the main queue. Each class calls out to handlers, sources and the centre without holding its own
 * mutex.
 */
#include "platform/Reachability.h"

#include "platform/Json.h"
#include "platform/NetlinkReachabilitySource.h"
#include "platform/NotificationCenter.h"

namespace kovo {

int ScriptedReachabilitySource::currentStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void ScriptedReachabilitySource::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void ScriptedReachabilitySource::setStatus(int status) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    handler = handler_;
  }
  // Called after the lock is released so the handler may call back into this source without
  // deadlock.
  if (handler) handler(status);
}

namespace {

std::mutex g_factoryMutex;
Reachability::SourceFactory& FactorySlot() {
  static auto* factory = new Reachability::SourceFactory();  // lives for the process
  return *factory;
}

std::shared_ptr<ReachabilitySource> DefaultSource() {
  Reachability::SourceFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    // Copied under the lock and called outside it, so a factory may itself call
    // setDefaultSourceFactory.
    factory = FactorySlot();
  }
  if (factory) return factory();
  if (auto netlink = NetlinkReachabilitySource::open()) return netlink;
  return std::make_shared<ScriptedReachabilitySource>(Reachability::kNotReachable);
}

}  // namespace

void Reachability::setDefaultSourceFactory(SourceFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  FactorySlot() = std::move(factory);
}

std::shared_ptr<Reachability> Reachability::forInternetConnection(
    std::shared_ptr<ReachabilitySource> source) {
  if (!source) source = DefaultSource();
  // A factory may return null; this falls back once more.
  if (!source) source = std::make_shared<ScriptedReachabilitySource>(kNotReachable);
  return std::shared_ptr<Reachability>(new Reachability(std::move(source)));
}

// Relies on source_ being declared before status_, so source_ is already set when currentStatus is
// read.
Reachability::Reachability(std::shared_ptr<ReachabilitySource> source)
    : source_(std::move(source)), status_(source_->currentStatus()) {}

Reachability::~Reachability() { stopNotifier(); }

int Reachability::currentReachabilityStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

bool Reachability::startNotifier() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (notifying_) return true;
    notifying_ = true;
  }
  std::weak_ptr<Reachability> weak = weak_from_this();
  source_->setHandler([weak](int status) {
    if (auto self = weak.lock()) self->onStatus(status);
  });
  // A change between making the monitor and starting it counts too.
  onStatus(source_->currentStatus());
  return true;
}

void Reachability::stopNotifier() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!notifying_) return;
    notifying_ = false;
  }
  source_->setHandler(nullptr);
}

void Reachability::onStatus(int status) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Repeats are dropped: with status_ 1, reports 1, 1, 2 post once, for 2.
    if (!notifying_ || status == status_) return;
    status_ = status;
  }
  std::weak_ptr<Reachability> weak = weak_from_this();
  DispatchQueue::main().async([weak, status] {
    if (auto self = weak.lock()) {
      NotificationCenter::defaultCenter().post(kChangedNotification, self, Json{{"status", status}});
    }
  });
}

}  // namespace kovo
