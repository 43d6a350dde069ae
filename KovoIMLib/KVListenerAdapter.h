#pragma once

// The machinery of one-shot listener adapters: the small classes through
// which the client library hears the core's answer to one call.
//
// A one-shot adapter derives from KVOneShotListener<Interface>, holds copies
// of the caller's callbacks (an empty one is never called) and any extra
// fields, and is made with KVMakeOneShot for exactly one core function; the
// facade keeps no pointer to it. Its result operation converts the core's
// data while the core's texts and records are still valid, calls the
// matching callback through KVCall, and ends with `finish()`, its last use
// of `this`. Progress operations do not finish. It runs on the thread the
// core reports on (the channel's work thread, a transfer thread, or the
// calling thread for an at-once refusal); an adapter that must answer
// elsewhere hops itself with a copy of what it converted. When the core
// never answers, the adapter stays.
//
//   class KVOperationAckListener : public KVOneShotListener<KovoCloud::PublishAckListener> {
//    public:
//     KVOperationAckListener(std::function<void()> s, std::function<void(KVErrorCode)> e)
//         : success_(std::move(s)), error_(std::move(e)) {}
//     void OnAck(int32_t status) override {
//       if (status == 0) KVCall(success_); else KVCall(error_, status);
//       finish();
//     }
//    ...
//   };
//   SetDiscussionName(id, name, KVMakeOneShot<KVOperationAckListener>(success, error));

#include <functional>
#include <optional>
#include <string>
#include <utility>

template <typename Interface>
class KVOneShotListener : public Interface {
 public:
  KVOneShotListener(const KVOneShotListener&) = delete;
  KVOneShotListener& operator=(const KVOneShotListener&) = delete;

 protected:
  KVOneShotListener() = default;
  // Adapters are only ever deleted by themselves.
  ~KVOneShotListener() override = default;

  // Deletes the adapter: the core calls no more operations on it. Must be
  // the last statement of the result operation.
  void finish() { delete this; }
};

// A new adapter that owns itself; hand it to exactly one core function.
template <typename Adapter, typename... Args>
Adapter* KVMakeOneShot(Args&&... args) {
  return new Adapter(std::forward<Args>(args)...);
}

// Calls the callback when it is set.
template <typename Signature, typename... Args>
void KVCall(const std::function<Signature>& callback, Args&&... args) {
  if (callback) callback(std::forward<Args>(args)...);
}

// A text the core passed (valid only during its call) as a string; none for
// NULL and for bytes that are not UTF-8.
std::optional<std::string> KVTextFromCore(const char* text);
