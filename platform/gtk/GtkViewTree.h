#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Geometry.h"

typedef struct _GtkWidget GtkWidget;

namespace kovo {

class SegmentedControl;
class TableView;
class View;

// The view trees of the screens as GTK widgets: each plain view object
// becomes a box (a GtkFixed at the view's frame in its parent's box) holding
// its content, a widget chosen from what the view is (a label, a button, a
// text field, an image, a spinner, a table, segments, a web view host's
// engine widget), then its subviews' boxes, bottom to top. A person's input
// on a widget reaches its view object as a tap or typing does.
//
// Widgets live across renders: a render pass (beginPass, render, endPass)
// updates the widgets of the views it renders and lets go of those of every
// view it did not render. Needs GTK initialised. Main thread only.
class GtkViewTree {
 public:
  // `changed` runs when a person's input has changed a view object, so that
  // the host renders again.
  explicit GtkViewTree(std::function<void()> changed);
  // Lets go of every widget made here; the engine widgets of web views stay
  // with their web views.
  ~GtkViewTree();
  GtkViewTree(const GtkViewTree&) = delete;
  GtkViewTree& operator=(const GtkViewTree&) = delete;

  void beginPass();
  // Renders `view` and its subtree; answers the view's box, or null for a
  // view that is not drawn in a screen (a navigation bar: the header bar is
  // it).
  GtkWidget* render(const std::shared_ptr<View>& view);
  // Drops the widgets of the views not rendered since beginPass.
  void endPass();

  // The view's content needs building again (a table's rows, segments).
  void markChanged(const View& view);
  // Gives the keyboard focus to the text fields that are first responders,
  // once their widgets are on screen.
  void focusFirstResponders();

  // The widget that shows this view's own content (a GtkLabel for a label,
  // a GtkButton for a button, a GtkEntry, the list of a table, the engine's
  // widget for a web view host, the box of a plain view); null when the
  // view is not rendered.
  GtkWidget* widgetFor(const View& view) const;

 private:
  struct Node;

  Node& nodeFor(const std::shared_ptr<View>& view);
  void makeContent(Node& node, View& view);
  void update(Node& node, View& view);
  void fillTable(Node& node, TableView& table);
  void fillSegments(Node& node, SegmentedControl& control);
  void arrange(Node& node, const std::vector<std::pair<GtkWidget*, Point>>& children);
  void dropNode(std::unique_ptr<Node> node);
  void dropStaleNodes();

  std::function<void()> changed_;
  std::map<const View*, std::unique_ptr<Node>> nodes_;
  std::vector<std::unique_ptr<Node>> replaced_;  // their view is gone; dropped at the end of the pass
  uint64_t generation_ = 0;
};

}  // namespace kovo
