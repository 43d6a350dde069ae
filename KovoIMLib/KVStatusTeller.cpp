/*
 * Keeps, under one mutex, the last status committed, the count of committed tells whose call has
 * not returned, and whether a sign-out owes "signed out". A non-report commit or takeOwed clears
 * what is owed; told() and takeOwed only let it be told once that count is back at zero.
 */
#include "KovoIMLib/KVStatusTeller.h"

#include "KovoIMLib/KVConnectionStatus.h"

void KVStatusTeller::commit(int64_t status, bool report) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++underWay_;
  // A report still counts as under way, so an owed "signed out" also waits for the report's call
  // to return.
  if (report) return;
  last_ = status;
  owed_ = false;
}

bool KVStatusTeller::told() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The guard keeps a stray told() from driving the count below zero.
  if (underWay_ > 0) --underWay_;
  return owed_ && underWay_ == 0;
}

void KVStatusTeller::signedOut() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (last_ == ConnectionStatus_Connecting) owed_ = true;
}

bool KVStatusTeller::takeOwed() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!owed_ || underWay_ > 0) return false;
  owed_ = false;
  last_ = ConnectionStatus_SignedOut;
  ++underWay_;
  return true;
}

bool KVStatusTeller::owes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return owed_;
}

bool KVStatusTeller::lastIs(int64_t status) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_ == status;
}
