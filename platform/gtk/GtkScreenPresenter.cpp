// The one file that adapts GTK 3 for the screens: the window, its header bar
// as the navigation bar, the view trees as widgets at their frames, and the
// alerts as dialogs.
#include "platform/gtk/GtkScreenPresenter.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "platform/ActionSheet.h"
#include "platform/ActivityIndicatorView.h"
#include "platform/AlertAction.h"
#include "platform/AlertController.h"
#include "platform/AlertPanel.h"
#include "platform/AlertView.h"
#include "platform/BarButtonItem.h"
#include "platform/Button.h"
#include "platform/Image.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/Log.h"
#include "platform/NavigationBar.h"
#include "platform/NavigationController.h"
#include "platform/NavigationItem.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/SegmentedControl.h"
#include "platform/TableView.h"
#include "platform/TableViewCell.h"
#include "platform/TextField.h"
#include "platform/View.h"
#include "platform/ViewController.h"
#include "platform/WebView.h"
#include "platform/WebViewHost.h"
#include "platform/Window.h"
#include "platform/gtk/WebKitGtkView.h"

namespace kovo {
namespace {

// What a view is shown as.
enum class Kind { kPlain, kText, kLabel, kButton, kTextField, kImage, kSpinner, kTable, kSegments, kWeb };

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

int Pixels(double points) { return static_cast<int>(std::lround(std::max(points, 0.0))); }

guint16 Channel(double value) { return static_cast<guint16>(std::clamp(value, 0.0, 1.0) * 65535); }

// Pango attributes for a font and a colour.
void SetTextStyle(GtkLabel* label, Font font, std::optional<Color> color) {
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_size_new_absolute(static_cast<int>(font.size * PANGO_SCALE)));
  if (font.bold) pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  if (color) {
    pango_attr_list_insert(attributes,
                           pango_attr_foreground_new(Channel(color->red), Channel(color->green), Channel(color->blue)));
    if (color->alpha < 1) pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(Channel(color->alpha)));
  }
  gtk_label_set_attributes(label, attributes);
  pango_attr_list_unref(attributes);
}

// The pixels of an image as a cairo surface (premultiplied ARGB).
cairo_surface_t* SurfaceOf(const Image& image) {
  if (image.empty()) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width(), image.height());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < image.width(); ++x) {
      const uint8_t* p = image.pixel(x, y);
      const uint32_t a = p[3];
      const uint32_t r = p[0] * a / 255, g = p[1] * a / 255, b = p[2] * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// Paints `surface` into a width x height box as the content mode says.
void PaintPicture(cairo_t* cr, cairo_surface_t* surface, double width, double height, ContentMode mode) {
  const double iw = cairo_image_surface_get_width(surface);
  const double ih = cairo_image_surface_get_height(surface);
  if (iw <= 0 || ih <= 0 || width <= 0 || height <= 0) return;
  double sx = 1, sy = 1;
  switch (mode) {
    case ContentMode::kScaleToFill: sx = width / iw; sy = height / ih; break;
    case ContentMode::kAspectFit: sx = sy = std::min(width / iw, height / ih); break;
    case ContentMode::kAspectFill: sx = sy = std::max(width / iw, height / ih); break;
    case ContentMode::kCenter: break;
  }
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_clip(cr);
  cairo_translate(cr, (width - iw * sx) / 2, (height - ih * sy) / 2);
  cairo_scale(cr, sx, sy);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

void RoundedRectangle(cairo_t* cr, double width, double height, double radius) {
  radius = std::min({radius, width / 2, height / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, 0, 0, width, height);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, width - radius, radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, width - radius, height - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, radius, height - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, radius, radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// Puts or moves a child of a GtkFixed or GtkLayout.
void Place(GtkWidget* container, GtkWidget* child, int x, int y) {
  if (gtk_widget_get_parent(child) == container) {
    if (GTK_IS_LAYOUT(container)) {
      gtk_layout_move(GTK_LAYOUT(container), child, x, y);
    } else {
      gtk_fixed_move(GTK_FIXED(container), child, x, y);
    }
    return;
  }
  g_object_ref(child);
  if (GtkWidget* old = gtk_widget_get_parent(child)) gtk_container_remove(GTK_CONTAINER(old), child);
  if (GTK_IS_LAYOUT(container)) {
    gtk_layout_put(GTK_LAYOUT(container), child, x, y);
  } else {
    gtk_fixed_put(GTK_FIXED(container), child, x, y);
  }
  g_object_unref(child);
}

void Detach(GtkWidget* child) {
  if (GtkWidget* parent = gtk_widget_get_parent(child)) gtk_container_remove(GTK_CONTAINER(parent), child);
}

std::vector<GtkWidget*> Children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* item = list; item; item = item->next) out.push_back(GTK_WIDGET(item->data));
  g_list_free(list);
  return out;
}

// Every child except `keep` leaves the container (the children stay alive
// when someone else holds them).
void DetachChildrenExcept(GtkWidget* container, GtkWidget* keep) {
  for (GtkWidget* child : Children(container)) {
    if (child != keep) gtk_container_remove(GTK_CONTAINER(container), child);
  }
}

const char* SystemItemIcon(BarButtonSystemItem item) {
  switch (item) {
    case BarButtonSystemItem::kRefresh: return "view-refresh-symbolic";
    case BarButtonSystemItem::kAdd: return "list-add-symbolic";
    case BarButtonSystemItem::kAction: return "document-send-symbolic";
    case BarButtonSystemItem::kCamera: return "camera-photo-symbolic";
    case BarButtonSystemItem::kTrash: return "user-trash-symbolic";
    default: return nullptr;
  }
}

const char* SystemItemText(BarButtonSystemItem item) {
  switch (item) {
    case BarButtonSystemItem::kDone: return "完成";
    case BarButtonSystemItem::kCancel: return "取消";
    case BarButtonSystemItem::kEdit: return "编辑";
    case BarButtonSystemItem::kSave: return "保存";
    case BarButtonSystemItem::kRefresh: return "刷新";
    case BarButtonSystemItem::kAdd: return "添加";
    case BarButtonSystemItem::kAction: return "分享";
    case BarButtonSystemItem::kCamera: return "拍照";
    case BarButtonSystemItem::kTrash: return "删除";
    default: return "";
  }
}

constexpr char kIndexKey[] = "kovo-index";
constexpr char kSectionKey[] = "kovo-section";
constexpr char kRowKey[] = "kovo-row";

int IndexOf(GtkWidget* widget, const char* key) {
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), key)) - 1;
}
void SetIndex(GtkWidget* widget, const char* key, int index) {
  g_object_set_data(G_OBJECT(widget), key, GINT_TO_POINTER(index + 1));
}

GtkWidget* FindIndexed(GtkWidget* widget, int index) {
  if (GTK_IS_BUTTON(widget) && IndexOf(widget, kIndexKey) == index) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  for (GtkWidget* child : Children(widget)) {
    if (GtkWidget* found = FindIndexed(child, index)) return found;
  }
  return nullptr;
}

}  // namespace

// One view's widgets: its box (a GtkFixed holding its content, then its
// subviews' boxes in order) and its content. The node holds a reference to
// both, so a widget outlives any container it leaves.
struct GtkScreenPresenter::Node {
  Impl* impl = nullptr;
  std::weak_ptr<View> view;
  Kind kind = Kind::kPlain;
  GtkWidget* box = nullptr;
  GtkWidget* content = nullptr;
  GtkWidget* list = nullptr;  // a table's GtkListBox, a segmented control's box
  uint64_t seen = 0;
  bool dirty = true;     // a table or segments to build again
  bool updating = false;  // widgets being set from the view: their signals are ignored
  std::optional<Color> background;
  double cornerRadius = 0;
  cairo_surface_t* picture = nullptr;
  const Image* pictureOf = nullptr;
  ContentMode mode = ContentMode::kScaleToFill;
};

// A screen's page in the window's stack.
struct GtkScreenPresenter::Page {
  std::weak_ptr<ViewController> screen;
  GtkWidget* layout = nullptr;  // in the stack; the screen's view inside
  std::string name;
  uint64_t seen = 0;
};

// A dialog for an alert view, action sheet or presented alert controller.
struct GtkScreenPresenter::Dialog {
  Impl* impl = nullptr;
  std::weak_ptr<AlertPanel> panel;
  std::weak_ptr<AlertController> controller;
  GtkWidget* widget = nullptr;
  GtkWidget* spinner = nullptr;
  int cancelIndex = -1;
  uint64_t seen = 0;
};

struct GtkScreenPresenter::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}

  Options options;
  GtkWidget* window = nullptr;
  GtkWidget* header = nullptr;
  GtkWidget* back = nullptr;
  GtkWidget* left = nullptr;
  GtkWidget* right = nullptr;
  GtkWidget* titleArea = nullptr;  // a GtkLayout: the bar's picture, the title view on it
  GtkWidget* stack = nullptr;
  std::shared_ptr<BarButtonItem> leftItem;
  std::shared_ptr<BarButtonItem> rightItem;
  std::weak_ptr<NavigationController> barOwner;
  std::shared_ptr<const Image> barPictureOf;
  cairo_surface_t* barPicture = nullptr;

  std::map<const View*, std::unique_ptr<Node>> nodes;
  std::vector<std::unique_ptr<Node>> replaced;  // their view is gone; removed at the end of the sync
  std::map<const ViewController*, std::unique_ptr<Page>> pages;
  std::map<const void*, std::unique_ptr<Dialog>> dialogs;
  uint64_t generation = 0;
  guint syncSource = 0;
  std::weak_ptr<ViewController> shown;
  bool animated = false;
  std::function<void()> closeHandler;
  std::vector<guint> timers;

  // ---- scheduling ----

  void schedule() {
    if (syncSource) return;
    syncSource = g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer self) -> gboolean {
      auto* impl = static_cast<Impl*>(self);
      impl->syncSource = 0;
      impl->sync();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
  }

  // ---- the window ----

  void build() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window);
    gtk_window_set_title(GTK_WINDOW(window), options.applicationName.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* impl = static_cast<Impl*>(self);
                       if (impl->closeHandler) {
                         std::function<void()> handler = impl->closeHandler;
                         handler();
                       }
                       return TRUE;  // the app decides when the window goes
                     }), this);

    header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), options.applicationName.c_str());
    gtk_widget_set_size_request(header, -1, Pixels(options.barHeight));
    gtk_window_set_titlebar(GTK_WINDOW(window), header);

    back = gtk_button_new_with_label("返回");
    gtk_button_set_image(GTK_BUTTON(back), gtk_image_new_from_icon_name("go-previous-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_button_set_always_show_image(GTK_BUTTON(back), TRUE);
    gtk_widget_set_valign(back, GTK_ALIGN_CENTER);
    g_signal_connect(back, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       if (auto navigation = static_cast<Impl*>(self)->barOwner.lock()) navigation->tapBackButton();
                     }), this);
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header), back);

    left = gtk_button_new();
    gtk_widget_set_valign(left, GTK_ALIGN_CENTER);
    g_signal_connect(left, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       if (std::shared_ptr<BarButtonItem> item = static_cast<Impl*>(self)->leftItem) item->tap();
                     }), this);
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header), left);

    right = gtk_button_new();
    gtk_widget_set_valign(right, GTK_ALIGN_CENTER);
    g_signal_connect(right, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       if (std::shared_ptr<BarButtonItem> item = static_cast<Impl*>(self)->rightItem) item->tap();
                     }), this);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), right);

    titleArea = gtk_layout_new(nullptr, nullptr);
    g_object_ref_sink(titleArea);
    gtk_widget_set_hexpand(titleArea, TRUE);
    gtk_widget_set_size_request(titleArea, 60, Pixels(options.barHeight) - 6);
    g_signal_connect(titleArea, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer self) -> gboolean {
                       static_cast<Impl*>(self)->drawBarPicture(widget, cr);
                       return FALSE;
                     }), this);

    stack = gtk_stack_new();
    gtk_stack_set_transition_duration(GTK_STACK(stack), 220);
    gtk_widget_set_size_request(stack, Pixels(options.windowSize.width),
                                Pixels(options.windowSize.height - options.barHeight));
    gtk_container_add(GTK_CONTAINER(window), stack);

    gtk_widget_show(header);
    gtk_widget_show(stack);
  }

  // The bar's background picture, centred on the header bar as it is
  // centred on the bar, under the title view.
  void drawBarPicture(GtkWidget* widget, cairo_t* cr) {
    if (!barPicture) return;
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(header, widget, 0, 0, &x, &y);
    const double barWidth = gtk_widget_get_allocated_width(header);
    const double barHeight = gtk_widget_get_allocated_height(header);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    PaintPicture(cr, barPicture, barWidth, barHeight, ContentMode::kCenter);
    cairo_restore(cr);
  }

  // ---- nodes ----

  Node& nodeFor(const std::shared_ptr<View>& view) {
    auto it = nodes.find(view.get());
    if (it != nodes.end()) {
      if (it->second->view.lock() == view) return *it->second;
      // Another view now lives at that address.
      replaced.push_back(std::move(it->second));
      nodes.erase(it);
    }
    auto node = std::make_unique<Node>();
    node->impl = this;
    node->view = view;
    node->kind = KindOf(*view);
    node->box = gtk_fixed_new();
    g_object_ref_sink(node->box);
    gtk_widget_set_has_window(node->box, FALSE);
    g_signal_connect(node->box, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer data) -> gboolean {
                       auto* node = static_cast<Node*>(data);
                       if (node->background && node->background->alpha > 0) {
                         const Color& c = *node->background;
                         RoundedRectangle(cr, gtk_widget_get_allocated_width(widget),
                                          gtk_widget_get_allocated_height(widget), node->cornerRadius);
                         cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
                         cairo_fill(cr);
                       }
                       return FALSE;
                     }), node.get());
    makeContent(*node, *view);
    if (node->content) {
      if (!g_object_is_floating(node->content)) {
        g_object_ref(node->content);
      } else {
        g_object_ref_sink(node->content);
      }
      Place(node->box, node->content, 0, 0);
      gtk_widget_show(node->content);
    }
    Node& made = *node;
    nodes[view.get()] = std::move(node);
    return made;
  }

  void makeContent(Node& node, View& view) {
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
                           if (node->updating) return;
                           if (auto control = std::dynamic_pointer_cast<Control>(node->view.lock())) control->tap();
                         }), &node);
        break;
      case Kind::kTextField:
        node.content = gtk_entry_new();
        g_signal_connect(node.content, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                           auto* node = static_cast<Node*>(data);
                           if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
                           if (auto field = std::dynamic_pointer_cast<TextField>(node->view.lock())) {
                             field->tap();
                             node->impl->schedule();
                           }
                           return FALSE;
                         }), &node);
        g_signal_connect(node.content, "focus-in-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                           auto* node = static_cast<Node*>(data);
                           auto field = std::dynamic_pointer_cast<TextField>(node->view.lock());
                           if (field && !node->updating && !field->isFirstResponder()) {
                             field->becomeFirstResponder();
                             node->impl->schedule();
                           }
                           return FALSE;
                         }), &node);
        g_signal_connect(node.content, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer data) {
                           auto* node = static_cast<Node*>(data);
                           if (node->updating) return;
                           auto field = std::dynamic_pointer_cast<TextField>(node->view.lock());
                           if (!field) return;
                           const char* text = gtk_entry_get_text(GTK_ENTRY(editable));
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
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(node.content), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        node.list = gtk_list_box_new();
        gtk_list_box_set_selection_mode(GTK_LIST_BOX(node.list), GTK_SELECTION_NONE);
        gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(node.list), TRUE);
        gtk_list_box_set_header_func(
            GTK_LIST_BOX(node.list),
            +[](GtkListBoxRow* row, GtkListBoxRow* before, gpointer) {
              if (before && !gtk_list_box_row_get_header(row)) {
                gtk_list_box_row_set_header(row, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
              }
            },
            nullptr, nullptr);
        g_signal_connect(node.list, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer data) {
                           auto* node = static_cast<Node*>(data);
                           auto table = std::dynamic_pointer_cast<TableView>(node->view.lock());
                           if (!table) return;
                           table->tapRow({IndexOf(GTK_WIDGET(row), kSectionKey), IndexOf(GTK_WIDGET(row), kRowKey)});
                           node->impl->schedule();
                         }), &node);
        gtk_container_add(GTK_CONTAINER(node.content), node.list);
        gtk_widget_show(node.list);
        break;
      }
      case Kind::kSegments:
        node.content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_style_context_add_class(gtk_widget_get_style_context(node.content), GTK_STYLE_CLASS_LINKED);
        node.list = node.content;
        break;
      case Kind::kWeb: {
        auto* host = dynamic_cast<WebViewHost*>(&view);
        auto* engine = host ? dynamic_cast<WebKitGtkView*>(host->webView().get()) : nullptr;
        if (engine) {
          node.content = engine->widget();
          Detach(node.content);  // still in the box of an earlier node of this view
        } else {
          node.content = gtk_label_new("(no web engine)");
        }
        break;
      }
    }
  }

  void update(Node& node, View& view) {
    const Rect frame = view.frame();
    const int width = Pixels(frame.width), height = Pixels(frame.height);
    gtk_widget_set_size_request(node.box, width, height);
    gtk_widget_set_visible(node.box, !view.isHidden());
    gtk_widget_set_opacity(node.box, std::clamp(view.alpha(), 0.0, 1.0));
    if (node.background != view.backgroundColor() || node.cornerRadius != view.cornerRadius()) {
      node.background = view.backgroundColor();
      node.cornerRadius = view.cornerRadius();
      gtk_widget_queue_draw(node.box);
    }
    if (!node.content) return;
    gtk_widget_set_size_request(node.content, width, height);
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
        gtk_label_set_xalign(label, model.textAlignment() == TextAlignment::kLeft     ? 0.0f
                                    : model.textAlignment() == TextAlignment::kCenter ? 0.5f
                                                                                       : 1.0f);
        gtk_label_set_yalign(label, 0.5f);
        gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
        const bool oneLine = model.numberOfLines() == 1;
        gtk_label_set_line_wrap(label, !oneLine);
        gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
        gtk_label_set_lines(label, oneLine ? -1 : (model.numberOfLines() == 0 ? -1 : model.numberOfLines()));
        gtk_label_set_single_line_mode(label, oneLine);
        break;
      }
      case Kind::kButton: {
        auto& model = static_cast<Button&>(view);
        GtkButton* button = GTK_BUTTON(node.content);
        if (!model.title().empty()) {
          if (g_strcmp0(gtk_button_get_label(button), model.title().c_str()) != 0) {
            gtk_button_set_label(button, model.title().c_str());
          }
        } else if (!model.imageName().empty() && !gtk_button_get_image(button)) {
          const std::string path = Paths::bundleResources() + "/" + model.imageName();
          if (std::optional<Image> picture = Image::loadFile(path)) {
            GtkWidget* image = gtk_image_new();
            if (cairo_surface_t* surface = SurfaceOf(*picture)) {
              gtk_image_set_from_surface(GTK_IMAGE(image), surface);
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
        const Image* now = model.image().get();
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
        gtk_widget_set_visible(node.content, model.isAnimating());
        break;
      }
      case Kind::kTable:
        if (node.dirty) fillTable(node, static_cast<TableView&>(view));
        break;
      case Kind::kSegments:
        fillSegments(node, static_cast<SegmentedControl&>(view));
        break;
      case Kind::kWeb:
        break;
    }
    node.updating = false;
    node.dirty = false;
  }

  void fillTable(Node& node, TableView& table) {
    for (GtkWidget* row : Children(node.list)) gtk_container_remove(GTK_CONTAINER(node.list), row);
    const int sections = table.numberOfSections();
    for (int section = 0; section < sections; ++section) {
      const int rows = table.numberOfRowsInSection(section);
      for (int index = 0; index < rows; ++index) {
        std::shared_ptr<TableViewCell> cell = table.cellForRow({section, index});
        GtkWidget* row = gtk_list_box_row_new();
        SetIndex(row, kSectionKey, section);
        SetIndex(row, kRowKey, index);
        gtk_widget_set_size_request(row, -1, Pixels(table.heightForRow({section, index})));
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GtkWidget* text = gtk_label_new(cell ? cell->textLabel()->text().c_str() : "");
        if (cell) SetTextStyle(GTK_LABEL(text), cell->textLabel()->font(), cell->textLabel()->textColor());
        gtk_label_set_xalign(GTK_LABEL(text), 0);
        gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
        gtk_widget_set_hexpand(text, TRUE);
        gtk_widget_set_margin_start(text, 12);
        gtk_box_pack_start(GTK_BOX(line), text, TRUE, TRUE, 0);
        const char* accessory = nullptr;
        if (cell && cell->accessoryType() == TableViewCellAccessory::kCheckmark) accessory = "object-select-symbolic";
        if (cell && cell->accessoryType() == TableViewCellAccessory::kDisclosureIndicator) accessory = "go-next-symbolic";
        if (accessory) {
          GtkWidget* icon = gtk_image_new_from_icon_name(accessory, GTK_ICON_SIZE_MENU);
          gtk_widget_set_margin_end(icon, 12);
          gtk_box_pack_end(GTK_BOX(line), icon, FALSE, FALSE, 0);
        }
        gtk_container_add(GTK_CONTAINER(row), line);
        gtk_widget_show_all(row);
        gtk_container_add(GTK_CONTAINER(node.list), row);
      }
    }
  }

  void fillSegments(Node& node, SegmentedControl& control) {
    std::vector<GtkWidget*> buttons = Children(node.list);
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
                           node->impl->schedule();
                         }), &node);
        gtk_box_pack_start(GTK_BOX(node.list), button, TRUE, TRUE, 0);
        gtk_widget_show(button);
        buttons.push_back(button);
      }
    }
    for (size_t i = 0; i < buttons.size(); ++i) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(buttons[i]),
                                   static_cast<int>(i) == control.selectedSegmentIndex());
    }
  }

  // Renders `view` and its subtree; answers its node, or none for a view
  // that is not drawn in a screen (the navigation bar: the header bar is it).
  Node* render(const std::shared_ptr<View>& view) {
    if (!view || dynamic_cast<NavigationBar*>(view.get())) return nullptr;
    Node& node = nodeFor(view);
    node.seen = generation;
    update(node, *view);
    std::vector<std::pair<GtkWidget*, Point>> children;
    for (const std::shared_ptr<View>& subview : view->subviews()) {
      if (Node* child = render(subview)) children.push_back({child->box, subview->frame().origin()});
    }
    arrange(node, children);
    return &node;
  }

  // The content first, then the subviews' boxes, bottom to top.
  void arrange(Node& node, const std::vector<std::pair<GtkWidget*, Point>>& children) {
    std::vector<GtkWidget*> wanted;
    if (node.content) wanted.push_back(node.content);
    for (const auto& child : children) wanted.push_back(child.first);
    if (Children(node.box) != wanted) {
      for (GtkWidget* child : Children(node.box)) {
        if (child != node.content) gtk_container_remove(GTK_CONTAINER(node.box), child);
      }
    }
    for (const auto& [box, origin] : children) {
      Place(node.box, box, static_cast<int>(std::lround(origin.x)), static_cast<int>(std::lround(origin.y)));
    }
  }

  void dropNode(std::unique_ptr<Node> node) {
    g_signal_handlers_disconnect_by_data(node->box, node.get());
    if (node->content) g_signal_handlers_disconnect_by_data(node->content, node.get());
    if (node->list && node->list != node->content) g_signal_handlers_disconnect_by_data(node->list, node.get());
    for (GtkWidget* segment : node->kind == Kind::kSegments ? Children(node->list) : std::vector<GtkWidget*>()) {
      g_signal_handlers_disconnect_by_data(segment, node.get());
    }
    // The subviews' boxes belong to their own nodes and the engine's widget
    // to its web view: they leave before the box can take them down.
    DetachChildrenExcept(node->box, node->kind == Kind::kWeb ? nullptr : node->content);
    Detach(node->box);
    if (node->picture) cairo_surface_destroy(node->picture);
    if (node->content) g_object_unref(node->content);
    g_object_unref(node->box);
  }

  void dropStaleNodes() {
    std::vector<std::unique_ptr<Node>> stale = std::move(replaced);
    replaced.clear();
    for (auto it = nodes.begin(); it != nodes.end();) {
      if (it->second->seen != generation || it->second->view.expired()) {
        stale.push_back(std::move(it->second));
        it = nodes.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& node : stale) dropNode(std::move(node));
  }

  // ---- screens ----

  static bool IsAlert(const std::shared_ptr<ViewController>& controller) {
    return controller && dynamic_cast<AlertController*>(controller.get()) != nullptr;
  }

  // Every screen whose view has a page, and the presented alert
  // controllers.
  void collect(const std::shared_ptr<ViewController>& controller, std::vector<std::shared_ptr<ViewController>>& screens,
               std::vector<std::shared_ptr<AlertController>>& alerts) {
    if (!controller) return;
    if (auto alert = std::dynamic_pointer_cast<AlertController>(controller)) {
      alerts.push_back(alert);
    } else if (auto navigation = std::dynamic_pointer_cast<NavigationController>(controller)) {
      for (const auto& child : navigation->viewControllers()) collect(child, screens, alerts);
    } else {
      screens.push_back(controller);
    }
    collect(controller->presentedViewController(), screens, alerts);
  }

  // The screen the window shows and the navigation controller whose bar is
  // the header bar (none when a presented screen covers it).
  std::shared_ptr<ViewController> visibleScreen(const std::shared_ptr<ViewController>& root,
                                                std::shared_ptr<NavigationController>& bar) {
    std::shared_ptr<ViewController> current = root;
    bar = nullptr;
    while (current) {
      std::shared_ptr<ViewController> presented = current->presentedViewController();
      if (presented && !IsAlert(presented)) {
        current = presented;
        bar = nullptr;
        continue;
      }
      if (auto navigation = std::dynamic_pointer_cast<NavigationController>(current)) {
        bar = navigation;
        current = navigation->topViewController();
        continue;
      }
      break;
    }
    return current;
  }

  Page& pageFor(const std::shared_ptr<ViewController>& screen) {
    auto it = pages.find(screen.get());
    if (it != pages.end() && it->second->screen.lock() == screen) return *it->second;
    if (it != pages.end()) dropPage(it);
    auto page = std::make_unique<Page>();
    page->screen = screen;
    page->layout = gtk_layout_new(nullptr, nullptr);
    char name[32];
    std::snprintf(name, sizeof name, "screen-%p", static_cast<const void*>(screen.get()));
    page->name = name;
    gtk_widget_show(page->layout);
    gtk_stack_add_named(GTK_STACK(stack), page->layout, page->name.c_str());
    Page& made = *page;
    pages[screen.get()] = std::move(page);
    return made;
  }

  void dropPage(std::map<const ViewController*, std::unique_ptr<Page>>::iterator it) {
    DetachChildrenExcept(it->second->layout, nullptr);
    gtk_container_remove(GTK_CONTAINER(stack), it->second->layout);
    pages.erase(it);
  }

  GtkStackTransitionType transitionTo(const std::shared_ptr<ViewController>& next,
                                      const std::shared_ptr<NavigationController>& bar) {
    std::shared_ptr<ViewController> before = shown.lock();
    if (!animated || !before || before == next) return GTK_STACK_TRANSITION_TYPE_NONE;
    if (bar) {
      const auto& stackOf = bar->viewControllers();
      auto from = std::find(stackOf.begin(), stackOf.end(), before);
      auto to = std::find(stackOf.begin(), stackOf.end(), next);
      if (from != stackOf.end() && to != stackOf.end()) {
        return to > from ? GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT : GTK_STACK_TRANSITION_TYPE_SLIDE_RIGHT;
      }
    }
    if (next->presentingViewController()) return GTK_STACK_TRANSITION_TYPE_OVER_UP;
    return GTK_STACK_TRANSITION_TYPE_UNDER_DOWN;
  }

  // ---- the header bar ----

  static void ConfigureItemButton(GtkWidget* button, const std::shared_ptr<BarButtonItem>& item) {
    gtk_widget_set_visible(button, item != nullptr);
    if (!item) return;
    gtk_widget_set_sensitive(button, item->isEnabled());
    const char* icon = item->systemItem() == BarButtonSystemItem::kNone ? nullptr : SystemItemIcon(item->systemItem());
    const std::string text = item->systemItem() == BarButtonSystemItem::kNone ? item->title()
                                                                               : SystemItemText(item->systemItem());
    if (icon) {
      gtk_button_set_label(GTK_BUTTON(button), nullptr);
      gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON));
      gtk_widget_set_tooltip_text(button, text.c_str());
    } else {
      gtk_button_set_image(GTK_BUTTON(button), nullptr);
      gtk_button_set_label(GTK_BUTTON(button), text.c_str());
      gtk_widget_set_tooltip_text(button, nullptr);
    }
  }

  void syncHeader(const std::shared_ptr<ViewController>& screen, const std::shared_ptr<NavigationController>& bar) {
    barOwner = bar;
    const bool barShown = bar && !bar->isNavigationBarHidden() && screen;
    NavigationItem* item = barShown ? &screen->navigationItem() : nullptr;
    leftItem = item ? item->leftBarButtonItem() : nullptr;
    rightItem = item ? item->rightBarButtonItem() : nullptr;
    ConfigureItemButton(left, leftItem);
    ConfigureItemButton(right, rightItem);

    const bool showBack = barShown && bar->isBackButtonShown() && !leftItem;
    gtk_widget_set_visible(back, showBack);
    if (showBack) {
      const auto& stacked = bar->viewControllers();
      ViewController& previous = *stacked[stacked.size() - 2];
      std::string label = previous.navigationItem().title();
      if (label.empty()) label = previous.title();
      if (label.empty()) label = "返回";
      gtk_button_set_label(GTK_BUTTON(back), label.c_str());
    }

    // The bar's picture.
    std::shared_ptr<const Image> picture = barShown ? bar->navigationBar()->backgroundImage() : nullptr;
    if (picture != barPictureOf) {
      if (barPicture) cairo_surface_destroy(barPicture);
      barPicture = picture ? SurfaceOf(*picture) : nullptr;
      barPictureOf = picture;
      gtk_widget_queue_draw(titleArea);
    }

    // A title view or picture goes into the title area; a plain title is
    // the header bar's own.
    std::shared_ptr<View> titleView = item ? item->titleView() : nullptr;
    GtkWidget* titleRoot = nullptr;
    if (titleView) {
      if (Node* node = render(titleView)) titleRoot = node->box;
    }
    if (titleRoot || barPicture) {
      if (gtk_header_bar_get_custom_title(GTK_HEADER_BAR(header)) != titleArea) {
        gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), titleArea);
        gtk_widget_show(titleArea);
      }
      for (GtkWidget* child : Children(titleArea)) {
        if (child != titleRoot) gtk_container_remove(GTK_CONTAINER(titleArea), child);
      }
      if (titleRoot) {
        const Rect frame = titleView->frame();
        const double top = (options.barHeight - 6 - frame.height) / 2;
        Place(titleArea, titleRoot, 4, static_cast<int>(std::lround(std::max(top, 0.0))));
        gtk_widget_set_visible(titleRoot, !titleView->isHidden());
      }
      gtk_widget_queue_draw(titleArea);
    } else {
      if (gtk_header_bar_get_custom_title(GTK_HEADER_BAR(header))) {
        DetachChildrenExcept(titleArea, nullptr);
        gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), nullptr);
      }
      std::string title;
      if (item) title = item->title();
      if (title.empty() && screen) title = screen->title();
      if (title.empty()) title = options.applicationName;
      gtk_header_bar_set_title(GTK_HEADER_BAR(header), title.c_str());
    }
  }

  // ---- dialogs ----

  static GtkWidget* AddDialogButton(Dialog& dialog, GtkWidget* box, const std::string& title, int index,
                                    const char* styleClass) {
    GtkWidget* button = gtk_button_new_with_label(title.c_str());
    SetIndex(button, kIndexKey, index);
    if (styleClass) gtk_style_context_add_class(gtk_widget_get_style_context(button), styleClass);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer data) {
                       static_cast<Dialog*>(data)->impl->dialogClicked(*static_cast<Dialog*>(data),
                                                                       IndexOf(GTK_WIDGET(clicked), kIndexKey));
                     }), &dialog);
    gtk_box_pack_start(GTK_BOX(box), button, TRUE, TRUE, 0);
    return button;
  }

  void dialogClicked(Dialog& dialog, int index) {
    if (index < 0) return;
    if (auto panel = dialog.panel.lock()) {
      panel->clickButtonAtIndex(index);
    } else if (auto controller = dialog.controller.lock()) {
      controller->tapActionAtIndex(static_cast<size_t>(index));
    }
    schedule();
  }

  // Builds a dialog: a title, a message, an optional spinner, and the
  // buttons in a row (alert) or a column (sheet).
  std::unique_ptr<Dialog> makeDialog(const std::string& title, const std::string& message,
                                     const std::vector<std::string>& buttons, int cancelIndex, int destructiveIndex,
                                     bool sheet, bool spinner) {
    auto dialog = std::make_unique<Dialog>();
    dialog->impl = this;
    dialog->cancelIndex = cancelIndex;
    GtkWidget* widget = GTK_WIDGET(g_object_new(GTK_TYPE_DIALOG, "use-header-bar", FALSE, nullptr));
    g_object_ref_sink(widget);
    dialog->widget = widget;
    gtk_window_set_transient_for(GTK_WINDOW(widget), GTK_WINDOW(window));
    gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
    gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_resizable(GTK_WINDOW(widget), FALSE);
    gtk_window_set_decorated(GTK_WINDOW(widget), FALSE);
    gtk_window_set_deletable(GTK_WINDOW(widget), cancelIndex >= 0);
    gtk_window_set_title(GTK_WINDOW(widget), title.empty() ? options.applicationName.c_str() : title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(widget), Pixels(std::min(options.windowSize.width - 48, 300.0)), -1);
    // Escape and the window's close button are the cancel button, when it
    // has one; otherwise the dialog stays until a button or the code takes
    // it away.
    g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* dialog = static_cast<Dialog*>(data);
                       if (dialog->cancelIndex >= 0) dialog->impl->dialogClicked(*dialog, dialog->cancelIndex);
                       return TRUE;
                     }), dialog.get());

    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(widget))), frame, TRUE, TRUE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(widget))), 0);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_container_set_border_width(GTK_CONTAINER(column), 18);
    gtk_container_add(GTK_CONTAINER(frame), column);
    auto addText = [&](const std::string& text, double size, bool bold) {
      if (text.empty()) return;
      GtkWidget* label = gtk_label_new(text.c_str());
      SetTextStyle(GTK_LABEL(label), Font{size, bold}, std::nullopt);
      gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
      gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
      gtk_label_set_max_width_chars(GTK_LABEL(label), 30);
      gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
      gtk_box_pack_start(GTK_BOX(column), label, FALSE, FALSE, 0);
    };
    addText(title, 17, true);
    addText(message, title.empty() ? 17 : 14, title.empty());
    if (spinner) {
      dialog->spinner = gtk_spinner_new();
      gtk_widget_set_size_request(dialog->spinner, 32, 32);
      gtk_spinner_start(GTK_SPINNER(dialog->spinner));
      gtk_box_pack_start(GTK_BOX(column), dialog->spinner, FALSE, FALSE, 0);
    }
    if (!buttons.empty()) {
      gtk_box_pack_start(GTK_BOX(column), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
      GtkWidget* row = gtk_box_new(sheet ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, 6);
      gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
      gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
      GtkWidget* cancelRow = row;
      if (sheet && cancelIndex >= 0) {
        cancelRow = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_box_pack_end(GTK_BOX(column), cancelRow, FALSE, FALSE, 0);
      }
      GtkWidget* preferred = nullptr;
      for (size_t i = 0; i < buttons.size(); ++i) {
        const int index = static_cast<int>(i);
        const char* style = index == destructiveIndex ? GTK_STYLE_CLASS_DESTRUCTIVE_ACTION
                            : (!sheet && index != cancelIndex && !preferred) ? GTK_STYLE_CLASS_SUGGESTED_ACTION
                                                                            : nullptr;
        GtkWidget* button =
            AddDialogButton(*dialog, index == cancelIndex ? cancelRow : row, buttons[i], index, style);
        if (style && std::strcmp(style, GTK_STYLE_CLASS_SUGGESTED_ACTION) == 0) preferred = button;
      }
      if (preferred) {
        gtk_widget_set_can_default(preferred, TRUE);
        gtk_window_set_default(GTK_WINDOW(widget), preferred);
      }
    }
    gtk_widget_show_all(frame);
    gtk_widget_show(widget);
    return dialog;
  }

  std::unique_ptr<Dialog> dialogForPanel(const std::shared_ptr<AlertPanel>& panel) {
    const bool sheet = dynamic_cast<ActionSheet*>(panel.get()) != nullptr;
    bool spinner = false;
    for (const auto& indicator : panel->findAll<ActivityIndicatorView>()) spinner |= indicator->isAnimating();
    int destructive = -1;
    if (auto* actionSheet = dynamic_cast<ActionSheet*>(panel.get())) destructive = actionSheet->destructiveButtonIndex();
    std::unique_ptr<Dialog> dialog = makeDialog(panel->title(), panel->message(), panel->buttonTitles(),
                                                panel->cancelButtonIndex(), destructive, sheet, spinner);
    dialog->panel = panel;
    return dialog;
  }

  std::unique_ptr<Dialog> dialogForController(const std::shared_ptr<AlertController>& controller) {
    std::vector<std::string> titles;
    int cancel = -1, destructive = -1;
    for (size_t i = 0; i < controller->actions().size(); ++i) {
      const AlertAction& action = *controller->actions()[i];
      titles.push_back(action.title());
      if (action.style() == AlertActionStyle::kCancel && cancel < 0) cancel = static_cast<int>(i);
      if (action.style() == AlertActionStyle::kDestructive && destructive < 0) destructive = static_cast<int>(i);
    }
    std::unique_ptr<Dialog> dialog =
        makeDialog(controller->title(), controller->message(), titles, cancel, destructive,
                   controller->preferredStyle() == AlertControllerStyle::kActionSheet, false);
    for (size_t i = 0; i < controller->actions().size(); ++i) {
      if (GtkWidget* button = FindIndexed(dialog->widget, static_cast<int>(i))) {
        gtk_widget_set_sensitive(button, controller->actions()[i]->isEnabled());
      }
    }
    dialog->controller = controller;
    return dialog;
  }

  void dropDialog(std::unique_ptr<Dialog> dialog) {
    g_signal_handlers_disconnect_by_data(dialog->widget, dialog.get());
    for (int i = 0;; ++i) {
      GtkWidget* button = FindIndexed(dialog->widget, i);
      if (!button) break;
      g_signal_handlers_disconnect_by_data(button, dialog.get());
    }
    gtk_widget_destroy(dialog->widget);
    g_object_unref(dialog->widget);
  }

  void syncDialogs(const std::vector<std::shared_ptr<AlertController>>& controllers) {
    std::vector<std::pair<const void*, std::function<std::unique_ptr<Dialog>()>>> wanted;
    for (const auto& panel : AlertPanel::visiblePanels()) {
      wanted.push_back({panel.get(), [this, panel] { return dialogForPanel(panel); }});
    }
    for (const auto& controller : controllers) {
      wanted.push_back({controller.get(), [this, controller] { return dialogForController(controller); }});
    }
    std::vector<GtkWidget*> order;
    for (auto& [key, make] : wanted) {
      auto it = dialogs.find(key);
      if (it != dialogs.end()) {
        std::shared_ptr<void> alive = it->second->panel.lock();
        if (!alive) alive = it->second->controller.lock();
        if (alive.get() != key) {
          dropDialog(std::move(it->second));
          dialogs.erase(it);
          it = dialogs.end();
        }
      }
      if (it == dialogs.end()) it = dialogs.emplace(key, make()).first;
      it->second->seen = generation;
      order.push_back(it->second->widget);
    }
    for (auto it = dialogs.begin(); it != dialogs.end();) {
      if (it->second->seen != generation) {
        dropDialog(std::move(it->second));
        it = dialogs.erase(it);
      } else {
        ++it;
      }
    }
    // The latest shown is on top.
    if (!order.empty() && !gtk_window_is_active(GTK_WINDOW(order.back()))) {
      gtk_window_present(GTK_WINDOW(order.back()));
    }
  }

  // ---- the whole ----

  void sync() {
    if (syncSource) {
      g_source_remove(syncSource);
      syncSource = 0;
    }
    ++generation;
    std::shared_ptr<Window> key = Window::keyWindow();
    std::shared_ptr<ViewController> root = key && key->isVisible() ? key->rootViewController() : nullptr;
    std::vector<std::shared_ptr<ViewController>> screens;
    std::vector<std::shared_ptr<AlertController>> alerts;
    collect(root, screens, alerts);
    std::shared_ptr<NavigationController> bar;
    std::shared_ptr<ViewController> visible = visibleScreen(root, bar);

    for (const auto& screen : screens) {
      Page& page = pageFor(screen);
      page.seen = generation;
      if (Node* node = render(screen->view())) {
        const Rect frame = screen->view()->frame();
        for (GtkWidget* child : Children(page.layout)) {
          if (child != node->box) gtk_container_remove(GTK_CONTAINER(page.layout), child);
        }
        Place(page.layout, node->box, static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)));
        gtk_widget_set_visible(node->box, !screen->view()->isHidden());
      }
    }
    syncHeader(visible, bar);
    dropStaleNodes();
    for (auto it = pages.begin(); it != pages.end();) {
      if (it->second->seen != generation) {
        auto drop = it++;
        dropPage(drop);
      } else {
        ++it;
      }
    }
    if (visible) {
      auto it = pages.find(visible.get());
      if (it != pages.end() &&
          gtk_stack_get_visible_child(GTK_STACK(stack)) != it->second->layout) {
        gtk_stack_set_visible_child_full(GTK_STACK(stack), it->second->name.c_str(), transitionTo(visible, bar));
      }
    }
    shown = visible;
    animated = false;
    if (root && !gtk_widget_get_visible(window)) gtk_widget_show(window);
    if (!root && gtk_widget_get_visible(window)) gtk_widget_hide(window);
    syncDialogs(alerts);
    // Fields that want the keyboard get the focus once they are mapped.
    for (auto& [key, node] : nodes) {
      if (node->kind != Kind::kTextField) continue;
      auto field = std::dynamic_pointer_cast<TextField>(node->view.lock());
      if (field && field->isFirstResponder() && gtk_widget_get_mapped(node->content) &&
          !gtk_widget_has_focus(node->content)) {
        node->updating = true;
        gtk_widget_grab_focus(node->content);
        node->updating = false;
      }
    }
  }

  bool settled() {
    if (syncSource || !gtk_widget_get_mapped(window) || !shown.lock()) return false;
    std::shared_ptr<ViewController> screen = shown.lock();
    for (const auto& host : screen->view()->findAll<WebViewHost>()) {
      const std::shared_ptr<WebView>& page = host->webView();
      if (!page || page->url().empty() || page->isLoading()) return false;
    }
    return true;
  }

  void destroy() {
    for (guint timer : timers) g_source_remove(timer);
    timers.clear();
    if (syncSource) g_source_remove(syncSource);
    syncSource = 0;
    for (auto& [key, dialog] : dialogs) dropDialog(std::move(dialog));
    dialogs.clear();
    for (auto& [key, node] : nodes) replaced.push_back(std::move(node));
    nodes.clear();
    for (auto& node : replaced) {
      DetachChildrenExcept(node->box, node->kind == Kind::kWeb ? nullptr : node->content);
    }
    ++generation;
    dropStaleNodes();
    while (!pages.empty()) dropPage(pages.begin());
    DetachChildrenExcept(titleArea, nullptr);
    if (barPicture) cairo_surface_destroy(barPicture);
    barPicture = nullptr;
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
    g_object_unref(window);
    gtk_widget_destroy(titleArea);
    g_object_unref(titleArea);
  }
};

GtkScreenPresenter::GtkScreenPresenter(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->closeHandler = [] { RunLoop::main().stop(); };
  impl_->build();
}

GtkScreenPresenter::~GtkScreenPresenter() { impl_->destroy(); }

Rect GtkScreenPresenter::screenBounds() const {
  return {0, 0, impl_->options.windowSize.width, impl_->options.windowSize.height};
}

void GtkScreenPresenter::windowChanged(Window&) { impl_->schedule(); }

void GtkScreenPresenter::navigationStackChanged(NavigationController&, bool animated) {
  impl_->animated |= animated;
  impl_->schedule();
}

void GtkScreenPresenter::navigationBarChanged(NavigationController&) { impl_->schedule(); }

void GtkScreenPresenter::viewControllerPresented(ViewController&, ViewController&, bool animated) {
  impl_->animated |= animated;
  impl_->schedule();
}

void GtkScreenPresenter::viewControllerDismissed(ViewController&, bool animated) {
  impl_->animated |= animated;
  impl_->schedule();
}

void GtkScreenPresenter::alertShown(AlertPanel&) { impl_->schedule(); }

void GtkScreenPresenter::alertDismissed(AlertPanel&, int) { impl_->schedule(); }

void GtkScreenPresenter::viewChanged(View& view) {
  auto it = impl_->nodes.find(&view);
  if (it != impl_->nodes.end()) it->second->dirty = true;
  impl_->schedule();
}

void GtkScreenPresenter::syncNow() { impl_->sync(); }

void GtkScreenPresenter::setCloseHandler(std::function<void()> handler) { impl_->closeHandler = std::move(handler); }

void GtkScreenPresenter::presentWindow() {
  if (gtk_widget_get_visible(impl_->window)) gtk_window_present(GTK_WINDOW(impl_->window));
}

GtkWidget* GtkScreenPresenter::window() const { return impl_->window; }

GtkWidget* GtkScreenPresenter::headerBar() const { return impl_->header; }

GtkWidget* GtkScreenPresenter::backButton() const {
  return gtk_widget_get_visible(impl_->back) ? impl_->back : nullptr;
}

GtkWidget* GtkScreenPresenter::barButton(bool right) const {
  GtkWidget* button = right ? impl_->right : impl_->left;
  return gtk_widget_get_visible(button) ? button : nullptr;
}

GtkWidget* GtkScreenPresenter::widgetForView(const View& view) const {
  auto it = impl_->nodes.find(&view);
  if (it == impl_->nodes.end()) return nullptr;
  const Node& node = *it->second;
  if (node.kind == Kind::kTable) return node.list;
  return node.content ? node.content : node.box;
}

GtkWidget* GtkScreenPresenter::dialogForPanel(const AlertPanel& panel) const {
  auto it = impl_->dialogs.find(&panel);
  return it == impl_->dialogs.end() ? nullptr : it->second->widget;
}

GtkWidget* GtkScreenPresenter::dialogForController(const AlertController& controller) const {
  auto it = impl_->dialogs.find(&controller);
  return it == impl_->dialogs.end() ? nullptr : it->second->widget;
}

GtkWidget* GtkScreenPresenter::dialogButton(GtkWidget* dialog, int index) {
  return dialog ? FindIndexed(dialog, index) : nullptr;
}

std::shared_ptr<ViewController> GtkScreenPresenter::shownScreen() const { return impl_->shown.lock(); }

bool GtkScreenPresenter::writeScreenshot(const std::string& path) {
  GtkWidget* window = impl_->window;
  if (!gtk_widget_get_realized(window)) return false;
  GdkWindow* base = gtk_widget_get_window(window);
  const int width = gdk_window_get_width(base);
  const int height = gdk_window_get_height(base);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(window, cr);
  int baseX = 0, baseY = 0;
  gdk_window_get_origin(base, &baseX, &baseY);
  // Dialogs over the window, in the order they were shown.
  std::vector<Dialog*> open;
  for (auto& [key, dialog] : impl_->dialogs) open.push_back(dialog.get());
  std::vector<std::shared_ptr<AlertPanel>> panels = AlertPanel::visiblePanels();
  std::stable_sort(open.begin(), open.end(), [&panels](Dialog* a, Dialog* b) {
    auto rank = [&panels](Dialog* d) {
      auto panel = d->panel.lock();
      auto it = std::find(panels.begin(), panels.end(), panel);
      return panel ? static_cast<long>(it - panels.begin()) : -1L;
    };
    return rank(a) < rank(b);
  });
  for (Dialog* dialog : open) {
    if (!gtk_widget_get_realized(dialog->widget)) continue;
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(dialog->widget), &x, &y);
    // A dim veil under a modal dialog, as the desktop shows it.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    cairo_paint(cr);
    cairo_save(cr);
    cairo_translate(cr, x - baseX, y - baseY);
    gtk_widget_draw(dialog->widget, cr);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!written) KV_LOG("screenshot not written to %s", path.c_str());
  return written;
}

void GtkScreenPresenter::whenSettled(std::function<void(bool settled)> ready, std::chrono::milliseconds timeout) {
  struct Wait {
    Impl* impl;
    std::function<void(bool)> ready;
    gint64 deadline;
    gint64 calmSince = 0;
    guint id = 0;
  };
  auto* wait = new Wait{impl_.get(), std::move(ready), g_get_monotonic_time() + timeout.count() * 1000};
  wait->id = g_timeout_add_full(
      G_PRIORITY_DEFAULT, 100,
      +[](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        const gint64 now = g_get_monotonic_time();
        bool settled = wait->impl->settled();
        if (!settled) wait->calmSince = 0;
        if (settled && wait->calmSince == 0) wait->calmSince = now;
        // Loaded pages get a moment to paint.
        const bool done = settled && now - wait->calmSince >= 600 * 1000;
        if (!done && now < wait->deadline) return G_SOURCE_CONTINUE;
        auto& timers = wait->impl->timers;
        timers.erase(std::remove(timers.begin(), timers.end(), wait->id), timers.end());
        std::function<void(bool)> ready = std::move(wait->ready);
        if (ready) ready(done);
        return G_SOURCE_REMOVE;
      },
      wait, +[](gpointer data) { delete static_cast<Wait*>(data); });
  impl_->timers.push_back(wait->id);
}

}  // namespace kovo
