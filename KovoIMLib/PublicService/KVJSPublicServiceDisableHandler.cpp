/*
 * Answers every "getToken" with {"status":"error"}, tied to the delegate's current document, and
 * does nothing once the page delegate is gone.
 */
#include "KovoIMLib/PublicService/KVJSPublicServiceDisableHandler.h"

#include "KovoIMLib/PublicService/KVPublicServiceWebViewDelegate.h"

void KVJSPublicServiceDisableHandler::getToken(const std::string& callbackId) {
  std::shared_ptr<KVPublicServiceWebViewDelegate> delegate = delegate_.lock();
  if (!delegate) return;
  delegate->sendResultEventWithCallbackId(callbackId, kovo::Json{{"status", "error"}}, true,
                                          delegate->currentDocument());
}
