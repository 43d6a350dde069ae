// The view trees as GTK widgets: one box per view at its frame, its
// content chosen from what the view is.
#include "platform/gtk/GtkViewTree.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "platform/ActivityIndicatorView.h"
#include "platform/Button.h"
#include "platform/Control.h"
#include "platform/Image.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/NavigationBar.h"
#include "platform/Paths.h"
#include "platform/SegmentedControl.h"
#include "platform/TableView.h"
#include "platform/TableViewCell.h"
#include "platform/TextField.h"
#include "platform/View.h"
#include "platform/WebView.h"
#include "platform/WebViewHost.h"
#include "platform/gtk/GtkWidgetHelpers.h"
#include "platform/gtk/WebKitGtkView.h"

namespace kovo {

using namespace gtkui;

namespace {

// What a view is shown as.
enum class Kind { kPlain, kText, kLabel, kButton, kTextField, kImage, kSpinner, kTable, kSegments, kWeb };

// The first matching test wins, so a view of more than one of these classes shows as the one
// tested first, starting with web view hosts.
Kind KindOf(View& view) {
  if (dynamic_cast<WebViewHost*>(&view)) return Kind::kWeb;
  if (dynamic_cast<TableView*>(&view)) return Kind::kTable;
  if (dynamic_cast<TextField*>(&view)) return Kind::kTextField;
  if (dynamic_cast<SegmentedControl*>(&view)) return Kind::kSegments;
  if (dynamic_cast<Button*>(&view)) return Kind::kButton;
  if (dynamic_cast<Label*>(&view)) return Kind::kLabel;
  if (dynamic_cast<ImageView*>(&view)) return Kind::kImage;
  if (dynamic_cast<ActivityIndicatorView*>(&view)) return Kind::kSpinner;
  // Any other view that shows a text (a table cell placed by hand, say).
  return view.displayText().empty() ? Kind::kPlain : Kind::kText;
}

}  // namespace

// One view's widgets: its box (a GtkFixed holding its content, then its
// subviews' boxes in order) and its content. The node holds a reference to
// both, so a widget outlives any container it leaves.
struct GtkViewTree::Node {
  // Lets the signal handlers, which get only the node, reach changed_.
  GtkViewTree* tree = nullptr;
  // Weak, so the widgets never keep a view alive; a node whose view has gone is dropped at the end
  // of the pass.
  std::weak_ptr<View> view;
  // Chosen once, when the node is made, and never updated afterwards.
  Kind kind = Kind::kPlain;
  // A GtkFixed holding its own reference, so it outlives any container it leaves; it has no
  // GdkWindow of its own and paints on its parent's.
  GtkWidget* box = nullptr;
  GtkWidget* content = nullptr;
  GtkWidget* list = nullptr;  // a table's GtkListBox, a segmented control's box
  // The generation of the last render pass that reached this view.
  uint64_t seen = 0;
  bool dirty = true;     // a table or segments to build again
  bool updating = false;  // widgets being set from the view: their signals are ignored
  // The background and corner radius last drawn, compared in update so the box is redrawn only
  // when either changes.
  std::optional<Color> background;
  double cornerRadius = 0;
  // Owned by the node: destroyed when the image or content mode changes and when the node is
  // dropped.
  cairo_surface_t* picture = nullptr;
  // The image `picture` was made from, held so that a new image (a camera
  // frame) can never come at the address of a freed one and be missed.
  std::shared_ptr<const Image> pictureOf;
  // The content mode that picture is painted with.
  ContentMode mode = ContentMode::kScaleToFill;
};

GtkViewTree::GtkViewTree(std::function<void()> changed) : changed_(std::move(changed)) {}

GtkViewTree::~GtkViewTree() {
  // Every node goes through dropStaleNodes, the same path stale nodes take during a pass.
  for (auto& [key, node] : nodes_) replaced_.push_back(std::move(node));
  nodes_.clear();
  for (auto& node : replaced_) {
    // Boxes of other nodes and web engine widgets leave their parents first, so no box is
    // destroyed by a container about to go.
    DetachChildrenExcept(node->box, node->kind == Kind::kWeb ? nullptr : node->content);
  }
  ++generation_;
  dropStaleNodes();
}

// Nodes not marked with this generation by render are dropped at endPass.
void GtkViewTree::beginPass() { ++generation_; }

void GtkViewTree::endPass() { dropStaleNodes(); }

GtkViewTree::Node& GtkViewTree::nodeFor(const std::shared_ptr<View>& view) {
  auto it = nodes_.find(view.get());
  if (it != nodes_.end()) {
    // The same address and the same live view: the node is reused.
    if (it->second->view.lock() == view) return *it->second;
    // Another view now lives at that address.
    replaced_.push_back(std::move(it->second));
    nodes_.erase(it);
  }
  auto node = std::make_unique<Node>();
  node->tree = this;
  node->view = view;
  node->kind = KindOf(*view);
  node->box = gtk_fixed_new();
  g_object_ref_sink(node->box);
  gtk_widget_set_has_window(node->box, FALSE);
  g_signal_connect(node->box, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer data) -> gboolean {
                     auto* node = static_cast<Node*>(data);
                     // With no background, or one with zero alpha, nothing is painted under the
                     // content.
                     if (node->background && node->background->alpha > 0) {
                       const Color& c = *node->background;
                       RoundedRectangle(cr, gtk_widget_get_allocated_width(widget),
                                        gtk_widget_get_allocated_height(widget), node->cornerRadius);
                       cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
                       cairo_fill(cr);
                     }
                     // FALSE lets the GtkFixed go on to draw its children over the background.
                     return FALSE;
                   }), node.get());
  makeContent(*node, *view);
  if (node->content) {
    // New widgets arrive floating and an engine's widget is already owned elsewhere; either way
    // the node ends up with one reference of its own, released in dropNode.
    if (!g_object_is_floating(node->content)) {
      g_object_ref(node->content);
    } else {
      g_object_ref_sink(node->content);
    }
    // The content fills the box from its origin, under every subview's box.
    Place(node->box, node->content, 0, 0);
    gtk_widget_show(node->content);
  }
  Node& made = *node;
  nodes_[view.get()] = std::move(node);
  return made;
}

void GtkViewTree::makeContent(Node& node, View& view) {
  switch (node.kind) {
    case Kind::kPlain:
      break;
    case Kind::kText:
    case Kind::kLabel:
      node.content = gtk_label_new(nullptr);
      break;
    case Kind::kButton:
      node.content = gtk_button_new();
      g_signal_connect(node.content, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* node = static_cast<Node*>(data);
                         // Set while update writes to the widgets, so only a person's click
                         // reaches the model.
                         if (node->updating) return;
                         if (auto control = std::dynamic_pointer_cast<Control>(node->view.lock())) control->tap();
                       }), &node);
      break;
    case Kind::kTextField:
      node.content = gtk_entry_new();
      g_signal_connect(node.content, "button-press-event",
                       G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                         auto* node = static_cast<Node*>(data);
                         // Only a single primary-button press taps the field; returning FALSE lets
                         // the entry still place the cursor.
                         if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
                         if (auto field = std::dynamic_pointer_cast<TextField>(node->view.lock())) {
                           field->tap();
                           // The tap may change models, so a sync is scheduled.
                           node->tree->changed_();
                         }
                         return FALSE;
                       }), &node);
      g_signal_connect(node.content, "focus-in-event",
                       G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* node = static_cast<Node*>(data);
                         auto field = std::dynamic_pointer_cast<TextField>(node->view.lock());
                         // Only focus that a person gives: grabs made by update or
                         // focusFirstResponders set updating, and a field that is already first
                         // responder is left alone.
                         if (field && !node->updating && !field->isFirstResponder()) {
                           field->becomeFirstResponder();
                           node->tree->changed_();
                         }
                         return FALSE;
                       }), &node);
      g_signal_connect(node.content, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer data) {
                         auto* node = static_cast<Node*>(data);
                         if (node->updating) return;
                         auto field = std::dynamic_pointer_cast<TextField>(node->view.lock());
                         if (!field) return;
                         const char* text = gtk_entry_get_text(GTK_ENTRY(editable));
                         // When the model refuses the text, the entry is set back to the model's
                         // text; updating makes that set's own changed signal be ignored.
                         if (!field->typeText(text ? text : "")) {
                           // Not the field being typed into: it keeps its text.
                           node->updating = true;
                           gtk_entry_set_text(GTK_ENTRY(editable), field->text().c_str());
                           node->updating = false;
                         }
                       }), &node);
      break;
    case Kind::kImage:
      node.content = gtk_drawing_area_new();
      g_signal_connect(node.content, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer data) -> gboolean {
                         auto* node = static_cast<Node*>(data);
                         // With no picture (no image, or one SurfaceOf could not convert) the area
                         // stays empty.
                         if (node->picture) {
                           PaintPicture(cr, node->picture, gtk_widget_get_allocated_width(widget),
                                        gtk_widget_get_allocated_height(widget), node->mode);
                         }
                         return FALSE;
                       }), &node);
      break;
    case Kind::kSpinner:
      node.content = gtk_spinner_new();
      break;
    case Kind::kTable: {
      node.content = gtk_scrolled_window_new(nullptr, nullptr);
      // Rows scroll vertically only, never sideways.
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(node.content), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
      node.list = gtk_list_box_new();
      gtk_list_box_set_selection_mode(GTK_LIST_BOX(node.list), GTK_SELECTION_NONE);
      // Selection is off and one click activates a row, so a click reads as a tap.
      gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(node.list), TRUE);
      gtk_list_box_set_header_func(
          GTK_LIST_BOX(node.list),
          +[](GtkListBoxRow* row, GtkListBoxRow* before, gpointer) {
            // A separator above every row but the first; a row that already has one keeps it.
            if (before && !gtk_list_box_row_get_header(row)) {
              gtk_list_box_row_set_header(row, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
            }
          },
          nullptr, nullptr);
      g_signal_connect(node.list, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer data) {
                         auto* node = static_cast<Node*>(data);
                         auto table = std::dynamic_pointer_cast<TableView>(node->view.lock());
                         if (!table) return;
                         // The section and row come from the indices fillTable stored on the row.
                         table->tapRow({IndexOf(GTK_WIDGET(row), kSectionKey), IndexOf(GTK_WIDGET(row), kRowKey)});
                         node->tree->changed_();
                       }), &node);
      gtk_container_add(GTK_CONTAINER(node.content), node.list);
      gtk_widget_show(node.list);
      break;
    }
    case Kind::kSegments:
      node.content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_style_context_add_class(gtk_widget_get_style_context(node.content), GTK_STYLE_CLASS_LINKED);
      // The linked box serves as both the content and the parent of the segment buttons.
      node.list = node.content;
      break;
    case Kind::kWeb: {
      auto* host = dynamic_cast<WebViewHost*>(&view);
      auto* engine = host ? dynamic_cast<WebKitGtkView*>(host->webView().get()) : nullptr;
      if (engine) {
        node.content = engine->widget();
        Detach(node.content);  // still in the box of an earlier node of this view
      } else {
        // A web view host with no engine widget shows this label in its place.
        node.content = gtk_label_new("(no web engine)");
      }
      break;
    }
  }
}

void GtkViewTree::update(Node& node, View& view) {
  const Rect frame = view.frame();
  const int width = Pixels(frame.width), height = Pixels(frame.height);
  gtk_widget_set_size_request(node.box, width, height);
  gtk_widget_set_visible(node.box, !view.isHidden());
  // Alpha is clamped to the range GTK accepts, e.g. 1.4 becomes 1 and -0.2 becomes 0.
  gtk_widget_set_opacity(node.box, std::clamp(view.alpha(), 0.0, 1.0));
  if (node.background != view.backgroundColor() || node.cornerRadius != view.cornerRadius()) {
    node.background = view.backgroundColor();
    node.cornerRadius = view.cornerRadius();
    // Redraw is queued only when the background or radius changed since the last draw.
    gtk_widget_queue_draw(node.box);
  }
  if (!node.content) return;
  // The content takes the same size as the box.
  gtk_widget_set_size_request(node.content, width, height);
  // Everything set below, such as entry text or toggle states, emits signals; with this flag set
  // their handlers do not write back to the model.
  node.updating = true;
  switch (node.kind) {
    case Kind::kPlain:
      break;
    case Kind::kText: {
      GtkLabel* label = GTK_LABEL(node.content);
      gtk_label_set_text(label, view.displayText().c_str());
      gtk_label_set_xalign(label, 0);
      gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
      break;
    }
    case Kind::kLabel: {
      auto& model = static_cast<Label&>(view);
      GtkLabel* label = GTK_LABEL(node.content);
      gtk_label_set_text(label, model.text().c_str());
      SetTextStyle(label, model.font(), model.textColor());
      // Left maps to 0, center to 0.5, and every other alignment to the right, 1.
      gtk_label_set_xalign(label, model.textAlignment() == TextAlignment::kLeft     ? 0.0f
                                  : model.textAlignment() == TextAlignment::kCenter ? 0.5f
                                                                                     : 1.0f);
      gtk_label_set_yalign(label, 0.5f);
      gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
      const bool oneLine = model.numberOfLines() == 1;
      gtk_label_set_line_wrap(label, !oneLine);
      gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
      // One line: single-line mode with no wrapping. Zero: wrapping with no line limit (-1). Any
      // other n: wrapping, cut with an ellipsis after n lines, e.g. 3 shows at most three lines.
      gtk_label_set_lines(label, oneLine ? -1 : (model.numberOfLines() == 0 ? -1 : model.numberOfLines()));
      gtk_label_set_single_line_mode(label, oneLine);
      break;
    }
    case Kind::kButton: {
      auto& model = static_cast<Button&>(view);
      GtkButton* button = GTK_BUTTON(node.content);
      if (!model.title().empty()) {
        // Set only when different, so an unchanged title is not reset at every sync.
        if (g_strcmp0(gtk_button_get_label(button), model.title().c_str()) != 0) {
          gtk_button_set_label(button, model.title().c_str());
        }
      } else if (!model.imageName().empty() && !gtk_button_get_image(button)) {
        const std::string path = Paths::bundleResources() + "/" + model.imageName();
        if (std::optional<Image> picture = Image::loadFile(path)) {
          GtkWidget* image = gtk_image_new();
          if (cairo_surface_t* surface = SurfaceOf(*picture)) {
            gtk_image_set_from_surface(GTK_IMAGE(image), surface);
            // The GtkImage holds its own reference to the surface, so the local one is released.
            cairo_surface_destroy(surface);
          }
          gtk_button_set_image(button, image);
          gtk_button_set_always_show_image(button, TRUE);
        }
      }
      gtk_widget_set_sensitive(node.content, model.isEnabled());
      break;
    }
    case Kind::kTextField: {
      auto& model = static_cast<TextField&>(view);
      GtkEntry* entry = GTK_ENTRY(node.content);
      // Replaced only when the model differs, so while a person types the entry keeps its text and
      // cursor.
      if (g_strcmp0(gtk_entry_get_text(entry), model.text().c_str()) != 0) {
        gtk_entry_set_text(entry, model.text().c_str());
      }
      gtk_entry_set_placeholder_text(entry, model.placeholder().c_str());
      gtk_entry_set_has_frame(entry, model.borderStyle() != TextBorderStyle::kNone);
      gtk_widget_set_sensitive(node.content, model.isEnabled());
      if (model.isFirstResponder() && !gtk_widget_has_focus(node.content) &&
          gtk_widget_get_mapped(node.content)) {
        gtk_widget_grab_focus(node.content);
      }
      break;
    }
    case Kind::kImage: {
      auto& model = static_cast<ImageView&>(view);
      const std::shared_ptr<const Image>& now = model.image();
      // The image is compared by pointer; pictureOf holds the old image, so a new one cannot
      // appear at its address and look unchanged.
      if (now != node.pictureOf || node.mode != model.contentMode()) {
        if (node.picture) cairo_surface_destroy(node.picture);
        node.picture = now ? SurfaceOf(*now) : nullptr;
        node.pictureOf = now;
        node.mode = model.contentMode();
        gtk_widget_queue_draw(node.content);
      }
      break;
    }
    case Kind::kSpinner: {
      auto& model = static_cast<ActivityIndicatorView&>(view);
      if (model.isAnimating()) {
        gtk_spinner_start(GTK_SPINNER(node.content));
      } else {
        gtk_spinner_stop(GTK_SPINNER(node.content));
      }
      // A stopped spinner is also hidden.
      gtk_widget_set_visible(node.content, model.isAnimating());
      break;
    }
    case Kind::kTable:
      // A table is rebuilt only when dirty: on a new node or after markChanged.
      if (node.dirty) fillTable(node, static_cast<TableView&>(view));
      break;
    case Kind::kSegments:
      // Called every pass: it rebuilds only when needed but always resets which segment is active.
      fillSegments(node, static_cast<SegmentedControl&>(view));
      break;
    case Kind::kWeb:
      break;
  }
  node.updating = false;
  // Cleared only after the whole update, so fillTable and fillSegments still see the flag.
  node.dirty = false;
}

void GtkViewTree::fillTable(Node& node, TableView& table) {
  // All rows are removed and made again from the data source each time.
  for (GtkWidget* row : Children(node.list)) gtk_container_remove(GTK_CONTAINER(node.list), row);
  const int sections = table.numberOfSections();
  for (int section = 0; section < sections; ++section) {
    const int rows = table.numberOfRowsInSection(section);
    for (int index = 0; index < rows; ++index) {
      std::shared_ptr<TableViewCell> cell = table.cellForRow({section, index});
      GtkWidget* row = gtk_list_box_row_new();
      SetIndex(row, kSectionKey, section);
      SetIndex(row, kRowKey, index);
      // A fixed height from the table and the natural width (-1).
      gtk_widget_set_size_request(row, -1, Pixels(table.heightForRow({section, index})));
      GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      // A null cell gives a row with empty text and no accessory.
      GtkWidget* text = gtk_label_new(cell ? cell->textLabel()->text().c_str() : "");
      if (cell) SetTextStyle(GTK_LABEL(text), cell->textLabel()->font(), cell->textLabel()->textColor());
      gtk_label_set_xalign(GTK_LABEL(text), 0);
      gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
      gtk_widget_set_hexpand(text, TRUE);
      gtk_widget_set_margin_start(text, 12);
      gtk_box_pack_start(GTK_BOX(line), text, TRUE, TRUE, 0);
      const char* accessory = nullptr;
      // Only the checkmark and disclosure accessories get an icon; any other type shows none.
      if (cell && cell->accessoryType() == TableViewCellAccessory::kCheckmark) accessory = "object-select-symbolic";
      if (cell && cell->accessoryType() == TableViewCellAccessory::kDisclosureIndicator) accessory = "go-next-symbolic";
      if (accessory) {
        GtkWidget* icon = gtk_image_new_from_icon_name(accessory, GTK_ICON_SIZE_MENU);
        gtk_widget_set_margin_end(icon, 12);
        gtk_box_pack_end(GTK_BOX(line), icon, FALSE, FALSE, 0);
      }
      gtk_container_add(GTK_CONTAINER(row), line);
      // The row is shown whole before it joins the list, so every widget packed into it appears.
      gtk_widget_show_all(row);
      gtk_container_add(GTK_CONTAINER(node.list), row);
    }
  }
}

void GtkViewTree::fillSegments(Node& node, SegmentedControl& control) {
  std::vector<GtkWidget*> buttons = Children(node.list);
  // Rebuilt when dirty or when the count differs, e.g. three items against two buttons; otherwise
  // the buttons stay and only their states change.
  if (node.dirty || buttons.size() != control.items().size()) {
    for (GtkWidget* button : buttons) gtk_container_remove(GTK_CONTAINER(node.list), button);
    buttons.clear();
    for (size_t i = 0; i < control.items().size(); ++i) {
      GtkWidget* button = gtk_toggle_button_new_with_label(control.items()[i].c_str());
      SetIndex(button, kIndexKey, static_cast<int>(i));
      gtk_widget_set_hexpand(button, TRUE);
      g_signal_connect(button, "toggled", G_CALLBACK(+[](GtkToggleButton* toggle, gpointer data) {
                         auto* node = static_cast<Node*>(data);
                         if (node->updating) return;
                         if (auto model = std::dynamic_pointer_cast<SegmentedControl>(node->view.lock())) {
                           model->tapSegment(IndexOf(GTK_WIDGET(toggle), kIndexKey));
                         }
                         // A click flips the toggle by itself; the sync scheduled here sets every
                         // button back from the model's selected index, even when the model has
                         // gone.
                         node->tree->changed_();
                       }), &node);
      gtk_box_pack_start(GTK_BOX(node.list), button, TRUE, TRUE, 0);
      gtk_widget_show(button);
      buttons.push_back(button);
    }
  }
  for (size_t i = 0; i < buttons.size(); ++i) {
    // Exactly the button at selectedSegmentIndex is active; an index outside the items, such as
    // -1, leaves none active.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(buttons[i]),
                                 static_cast<int>(i) == control.selectedSegmentIndex());
  }
}

GtkWidget* GtkViewTree::render(const std::shared_ptr<View>& view) {
  // A navigation bar view, and everything under it, gets no widgets here.
  if (!view || dynamic_cast<NavigationBar*>(view.get())) return nullptr;
  Node& node = nodeFor(view);
  // Marks the node as alive for this pass.
  node.seen = generation_;
  update(node, *view);
  std::vector<std::pair<GtkWidget*, Point>> children;
  for (const std::shared_ptr<View>& subview : view->subviews()) {
    // Subviews render depth first; a subview that renders to null takes no place among the
    // children.
    if (GtkWidget* child = render(subview)) children.push_back({child, subview->frame().origin()});
  }
  arrange(node, children);
  return node.box;
}

// The content first, then the subviews' boxes, bottom to top.
void GtkViewTree::arrange(Node& node, const std::vector<std::pair<GtkWidget*, Point>>& children) {
  std::vector<GtkWidget*> wanted;
  if (node.content) wanted.push_back(node.content);
  for (const auto& child : children) wanted.push_back(child.first);
  // Children are removed only when the box holds anything other than content followed by these
  // boxes in this order; the content always stays.
  if (Children(node.box) != wanted) {
    for (GtkWidget* child : Children(node.box)) {
      if (child != node.content) gtk_container_remove(GTK_CONTAINER(node.box), child);
    }
  }
  for (const auto& [box, origin] : children) {
    // Every child box is placed at its frame origin, rounded half away from zero, e.g. x = 10.5
    // becomes 11.
    Place(node.box, box, static_cast<int>(std::lround(origin.x)), static_cast<int>(std::lround(origin.y)));
  }
}

void GtkViewTree::dropNode(std::unique_ptr<Node> node) {
  // The content, list and segment buttons can outlive the node (an engine widget belongs to its
  // web view), so handlers carrying this node's address are cut off first.
  g_signal_handlers_disconnect_by_data(node->box, node.get());
  if (node->content) g_signal_handlers_disconnect_by_data(node->content, node.get());
  if (node->list && node->list != node->content) g_signal_handlers_disconnect_by_data(node->list, node.get());
  for (GtkWidget* segment : node->kind == Kind::kSegments ? Children(node->list) : std::vector<GtkWidget*>()) {
    g_signal_handlers_disconnect_by_data(segment, node.get());
  }
  // The subviews' boxes belong to their own nodes and the engine's widget
  // to its web view: they leave before the box can take them down.
  DetachChildrenExcept(node->box, node->kind == Kind::kWeb ? nullptr : node->content);
  // The box leaves its parent, which may be another node's box or a page's layout.
  Detach(node->box);
  if (node->picture) cairo_surface_destroy(node->picture);
  // Releases the references taken in nodeFor; the content is destroyed only when no one else still
  // holds it.
  if (node->content) g_object_unref(node->content);
  g_object_unref(node->box);
}

void GtkViewTree::dropStaleNodes() {
  // Nodes replaced during the pass are dropped along with those not rendered.
  std::vector<std::unique_ptr<Node>> stale = std::move(replaced_);
  replaced_.clear();
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    // Stale when not rendered this pass or when its view has been freed.
    if (it->second->seen != generation_ || it->second->view.expired()) {
      stale.push_back(std::move(it->second));
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  // Dropped after the loop, so the map is not changed while it is walked.
  for (auto& node : stale) dropNode(std::move(node));
}

void GtkViewTree::markChanged(const View& view) {
  auto it = nodes_.find(&view);
  // An unknown view is ignored; a node made later starts dirty anyway.
  if (it != nodes_.end()) it->second->dirty = true;
}

void GtkViewTree::focusFirstResponders() {
  for (auto& [key, node] : nodes_) {
    if (node->kind != Kind::kTextField) continue;
    auto field = std::dynamic_pointer_cast<TextField>(node->view.lock());
    // Only a mapped entry can take the focus, and one that has it is left alone; updating keeps
    // the focus-in handler from acting on this grab.
    if (field && field->isFirstResponder() && gtk_widget_get_mapped(node->content) &&
        !gtk_widget_has_focus(node->content)) {
      node->updating = true;
      gtk_widget_grab_focus(node->content);
      node->updating = false;
    }
  }
}

GtkWidget* GtkViewTree::widgetFor(const View& view) const {
  auto it = nodes_.find(&view);
  if (it == nodes_.end()) return nullptr;
  const Node& node = *it->second;
  // For a table, the list box holding the rows; otherwise the content, or the box of a plain view
  // without one.
  if (node.kind == Kind::kTable) return node.list;
  return node.content ? node.content : node.box;
}

}  // namespace kovo
