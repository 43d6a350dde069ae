/*
 * Gathers the message content classes into one fixed list of KVContentClass descriptors. The list
 * is built on the first call and shared by every later caller.
 */
#include "KovoIMLib/Utilities/KVContentCatalog.h"

#include "KovoIMLib/KVMessage/KVImageMessage.h"
#include "KovoIMLib/KVMessage/KVLocationMessage.h"
#include "KovoIMLib/KVMessage/KVNotificationMessages.h"
#include "KovoIMLib/KVMessage/KVPublicServiceCommandMessage.h"
#include "KovoIMLib/KVMessage/KVPublicServiceMultiRichContentMessage.h"
#include "KovoIMLib/KVMessage/KVPublicServiceRichContentMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationEndMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationJoinMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationQuitMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationStartMessage.h"
#include "KovoIMLib/KVMessage/KVRealTimeLocationStatusMessage.h"
#include "KovoIMLib/KVMessage/KVRichContentMessage.h"
#include "KovoIMLib/KVMessage/KVTextMessage.h"
#include "KovoIMLib/KVMessage/KVVoiceMessage.h"

// Returns a reference to a function-local static vector, so the list is built once, with
// initialisation made thread-safe by the language, and every caller gets the same object. Each
// element points at the single descriptor that KVContentClass::of keeps for its class, so the
// pointers can be compared across callers.
const std::vector<const KVContentClass*>& KVContentCatalog::allContentClasses() {
  // The order written here is the order callers see. The vector is const, so callers cannot
  // reorder it or add to it, and it holds exactly twenty-two classes: fifteen, then five, then
  // two.
  static const std::vector<const KVContentClass*> classes = {
      &KVContentClass::of<KVTextMessage>(),
      &KVContentClass::of<KVImageMessage>(),
      &KVContentClass::of<KVVoiceMessage>(),
      &KVContentClass::of<KVDiscussionNotificationMessage>(),
      &KVContentClass::of<KVRichContentMessage>(),
      &KVContentClass::of<KVGroupNotificationMessage>(),
      &KVContentClass::of<KVContactNotificationMessage>(),
      &KVContentClass::of<KVProfileNotificationMessage>(),
      &KVContentClass::of<KVCommandNotificationMessage>(),
      &KVContentClass::of<KVInformationNotificationMessage>(),
      &KVContentClass::of<KVLocationMessage>(),
      &KVContentClass::of<KVPublicServiceMultiRichContentMessage>(),
      &KVContentClass::of<KVPublicServiceRichContentMessage>(),
      &KVContentClass::of<KVPublicServiceCommandMessage>(),
      &KVContentClass::of<KVHasReadNotificationMessage>(),
      &KVContentClass::of<KVRealTimeLocationStartMessage>(),
      &KVContentClass::of<KVRealTimeLocationQuitMessage>(),
      &KVContentClass::of<KVRealTimeLocationStatusMessage>(),
      &KVContentClass::of<KVRealTimeLocationJoinMessage>(),
      &KVContentClass::of<KVRealTimeLocationEndMessage>(),
      &KVContentClass::of<KVHandShakeMessage>(),
      &KVContentClass::of<KVSuspendMessage>(),
  };
  return classes;
}
