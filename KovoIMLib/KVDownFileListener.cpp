#include "KovoIMLib/KVDownFileListener.h"

// Status 0 hands over the path, with a null text read as empty; any other status goes to error.
void KVDownFileListener::OnComplete(int32_t status, const char* text) {
  if (status == 0) {
    KVCall(success_, std::string(text != nullptr ? text : ""));
  } else {
    KVCall(error_, status);
  }
  finish();
}
