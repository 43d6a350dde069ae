#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"

namespace kovo {

// A rectangle on screen with subviews, as a plain object: frames are plain
// rectangles in the superview's coordinates, and nothing is drawn here (the
// desktop host renders the tree through ScreenPresenter). Views are shared
// objects (make them with std::make_shared); a view holds its subviews and
// knows its superview weakly. Main thread only.
class View : public std::enable_shared_from_this<View> {
 public:
  View() = default;
  explicit View(Rect frame) : frame_(frame) {}
  virtual ~View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  Rect frame() const { return frame_; }
  void setFrame(Rect frame);
  // The frame's size at the origin.
  Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }
  Point center() const { return {frame_.midX(), frame_.midY()}; }

  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  // None: transparent.
  std::optional<Color> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius);
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips);

  // Adds on top of the other subviews, after leaving any earlier superview.
  void addSubview(const std::shared_ptr<View>& view);
  // Inserts at `index` (0 is the bottom); past the end means on top.
  void insertSubview(const std::shared_ptr<View>& view, size_t index);
  void removeFromSuperview();
  void bringSubviewToFront(const std::shared_ptr<View>& view);
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  bool isDescendantOf(const View& ancestor) const;

  // This view when its tag matches, else the first match among the
  // subviews, depth first, bottom to top.
  std::shared_ptr<View> viewWithTag(int tag);

  // Ends editing in this view's subtree: the first responder inside it
  // resigns.
  void endEditing(bool force);

  // For tests and hosts: what the view shows as text (a label's text, a
  // button's title, a field's text or else its placeholder); empty for a
  // plain view.
  virtual std::string displayText() const { return {}; }
  // The subtree's texts that a person would see (hidden views and their
  // subviews left out), depth first.
  std::vector<std::string> visibleTexts() const;
  // The first visible view in the subtree whose displayText equals `text`.
  std::shared_ptr<View> findVisibleByText(const std::string& text);
  // Every view of type T in the subtree, depth first (this view included).
  template <typename T>
  std::vector<std::shared_ptr<T>> findAll() {
    std::vector<std::shared_ptr<T>> out;
    collect<T>(out);
    return out;
  }

 protected:
  // Tells the presenter that this view changed.
  void setNeedsDisplay();

 private:
  template <typename T>
  void collect(std::vector<std::shared_ptr<T>>& out) {
    if (auto self = std::dynamic_pointer_cast<T>(shared_from_this())) out.push_back(self);
    for (const auto& child : subviews_) child->collect<T>(out);
  }
  void detachFromSuperview();

  Rect frame_;
  int tag_ = 0;
  bool hidden_ = false;
  double alpha_ = 1;
  std::optional<Color> backgroundColor_;
  double cornerRadius_ = 0;
  bool clipsToBounds_ = false;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
};

}  // namespace kovo
