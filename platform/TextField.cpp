/*
 * Tracks the single first-responder field in file-level state and lets keyboard observers cancel a
 * request. Becoming the responder resigns any current one, bumps the epoch, claims the slot, posts
 * the show notification and then checks that nothing changed. Resigning clears the slot, bumps the
 * epoch and posts the hide notification.
 */
#include "platform/TextField.h"

#include "platform/NotificationCenter.h"

namespace kovo {
namespace {

// The first responder; weak, so a field that goes away stops being it.
std::weak_ptr<TextField> g_firstResponder;
// Counts requests to become the responder, so an observer of the keyboard
// notification that ends editing cancels the request under way.
unsigned g_responderEpoch = 0;

}  // namespace

void TextField::setText(std::string text) {
  text_ = std::move(text);
  setNeedsDisplay();
}

void TextField::setPlaceholder(std::string placeholder) {
  placeholder_ = std::move(placeholder);
  setNeedsDisplay();
}

void TextField::setBorderStyle(TextBorderStyle style) {
  borderStyle_ = style;
  setNeedsDisplay();
}

bool TextField::becomeFirstResponder() {
  if (!isEnabled() || isHidden()) return false;
  if (isFirstResponder()) return true;
  // Holds the field while observers run, since one of them might release its last owner.
  std::shared_ptr<View> keep = shared_from_this();
  resignCurrentFirstResponder();
  unsigned epoch = ++g_responderEpoch;
  g_firstResponder = std::static_pointer_cast<TextField>(keep);
  NotificationCenter::defaultCenter().post(kKeyboardWillShowNotification);
  // An observer that resigned this field or made another field the responder changes the epoch or
  // the slot; the request then answers false and no redraw is asked for.
  if (epoch != g_responderEpoch || !isFirstResponder()) return false;
  setNeedsDisplay();
  return true;
}

bool TextField::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  g_firstResponder.reset();
  ++g_responderEpoch;
  NotificationCenter::defaultCenter().post(kKeyboardWillHideNotification);
  setNeedsDisplay();
  return true;
}

bool TextField::isFirstResponder() const { return g_firstResponder.lock().get() == this; }

bool TextField::typeText(std::string text) {
  // The whole text is replaced, not appended to, and the value-changed actions follow.
  if (!isFirstResponder()) return false;
  setText(std::move(text));
  sendActionsForControlEvents(kControlEventValueChanged);
  return true;
}

void TextField::tap() {
  if (!isEnabled() || isHidden()) return;
  std::shared_ptr<View> keep = shared_from_this();
  Control::tap();
  becomeFirstResponder();
}

std::shared_ptr<TextField> TextField::currentFirstResponder() { return g_firstResponder.lock(); }

void TextField::resignCurrentFirstResponder() {
  if (std::shared_ptr<TextField> field = g_firstResponder.lock()) field->resignFirstResponder();
}

}  // namespace kovo
