/*
 * Keeps the view tree and the state each view shows, and reports every change to the
 * ScreenPresenter. Parents own their subviews through shared pointers and children point back
 * weakly, so insertion and detaching update both sides together. The tree calls rely on
 * shared_from_this, so each view must already be owned by a shared_ptr. Searches walk depth first,
 * bottom to top.
 */
#include "platform/View.h"

#include <algorithm>

#include "platform/ScreenPresenter.h"
#include "platform/TextField.h"

namespace kovo {

// Called by each setter even when the value is unchanged; setTag does not call it.
void View::setNeedsDisplay() { ScreenPresenter::shared()->viewChanged(*this); }

void View::setFrame(Rect frame) {
  frame_ = frame;
  setNeedsDisplay();
}

void View::setHidden(bool hidden) {
  hidden_ = hidden;
  setNeedsDisplay();
}

void View::setAlpha(double alpha) {
  alpha_ = alpha;
  setNeedsDisplay();
}

void View::setBackgroundColor(std::optional<Color> color) {
  backgroundColor_ = color;
  setNeedsDisplay();
}

void View::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  setNeedsDisplay();
}

void View::setClipsToBounds(bool clips) {
  clipsToBounds_ = clips;
  setNeedsDisplay();
}

void View::detachFromSuperview() {
  std::shared_ptr<View> parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  auto& siblings = parent->subviews_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), shared_from_this()),
                 siblings.end());
  parent->setNeedsDisplay();
}

void View::addSubview(const std::shared_ptr<View>& view) {
  insertSubview(view, subviews_.size());
}

void View::insertSubview(const std::shared_ptr<View>& view, size_t index) {
  // A view cannot contain itself or one of its ancestors.
  if (!view || view.get() == this || isDescendantOf(*view)) return;
  // Detaching first moves a view that is already here: with [a, b, c], inserting a at 2 gives [b,
  // c, a], and addSubview's index, taken before the detach, clamps to the top.
  view->detachFromSuperview();
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
  view->superview_ = weak_from_this();
  setNeedsDisplay();
}

void View::removeFromSuperview() {
  std::shared_ptr<View> keep = shared_from_this();  // the superview may hold the last reference
  detachFromSuperview();
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  // Moves the view to the end and keeps the others in order; a view that is not a subview changes
  // nothing.
  std::rotate(it, it + 1, subviews_.end());
  setNeedsDisplay();
}

bool View::isDescendantOf(const View& ancestor) const {
  for (std::shared_ptr<const View> at = superview(); at; at = at->superview()) {
    if (at.get() == &ancestor) return true;
  }
  return false;
}

std::shared_ptr<View> View::viewWithTag(int tag) {
  // Untagged views have tag 0, so a search for 0 matches this view when it has no tag.
  if (tag_ == tag) return shared_from_this();
  for (const auto& child : subviews_) {
    if (auto found = child->viewWithTag(tag)) return found;
  }
  return nullptr;
}

void View::endEditing(bool /*force*/) {
  std::shared_ptr<TextField> responder = TextField::currentFirstResponder();
  // force is not used; only a first responder at or under this view resigns.
  if (responder && (responder.get() == this || responder->isDescendantOf(*this))) {
    responder->resignFirstResponder();
  }
}

std::vector<std::string> View::visibleTexts() const {
  std::vector<std::string> out;
  if (hidden_) return out;
  std::string text = displayText();
  if (!text.empty()) out.push_back(text);
  for (const auto& child : subviews_) {
    std::vector<std::string> inner = child->visibleTexts();
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

std::shared_ptr<View> View::findVisibleByText(const std::string& text) {
  if (hidden_) return nullptr;
  if (displayText() == text) return shared_from_this();
  for (const auto& child : subviews_) {
    if (auto found = child->findVisibleByText(text)) return found;
  }
  return nullptr;
}

}  // namespace kovo
