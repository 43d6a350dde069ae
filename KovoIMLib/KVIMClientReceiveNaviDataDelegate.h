#pragma once

#include <string>

// Receives the navigation reply text that the core fetched.
class KVIMClientReceiveNaviDataDelegate {
 public:
  virtual ~KVIMClientReceiveNaviDataDelegate() = default;
  virtual void OnNaviData(const std::string& xml) = 0;
};
