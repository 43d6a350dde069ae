/*
 * Holds the process-wide package in a slot, built on first use, whose factory makes a
 * RecordingVoIPCallPackage whenever a default is needed.
 */
#include "KovoIMKit/VoIP/KVVoIPCallPackage.h"

#include "KovoIMKit/VoIP/RecordingVoIPCallPackage.h"
#include "platform/SharedInstance.h"

namespace {

kovo::SharedInstance<KVVoIPCallPackage>& Shared() {
  static auto* slot = new kovo::SharedInstance<KVVoIPCallPackage>(
      []() -> std::shared_ptr<KVVoIPCallPackage> {
        return std::make_shared<RecordingVoIPCallPackage>();
      });
  return *slot;
}

}  // namespace

std::shared_ptr<KVVoIPCallPackage> KVVoIPCallPackage::shared() { return Shared().get(); }

void KVVoIPCallPackage::setShared(std::shared_ptr<KVVoIPCallPackage> package) {
  Shared().set(std::move(package));
}

