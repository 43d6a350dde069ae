#pragma once

#include "platform/Json.h"

// The photo screen's trend delegate. Nothing calls it; the root screen
// declares it and leaves the operation as it is.
class PassTrendValueDelegate {
 public:
  virtual ~PassTrendValueDelegate() = default;
  virtual void passTrendValues(const kovo::Json& /*values*/) {}
};
