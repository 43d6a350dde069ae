// The window's header_ bar as the navigation bar.
#include "platform/gtk/GtkNavigationBar.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "platform/BarButtonItem.h"
#include "platform/Image.h"
#include "platform/ImageView.h"
#include "platform/NavigationBar.h"
#include "platform/NavigationController.h"
#include "platform/NavigationItem.h"
#include "platform/View.h"
#include "platform/ViewController.h"
#include "platform/gtk/GtkViewTree.h"
#include "platform/gtk/GtkWidgetHelpers.h"

namespace kovo {

using namespace gtkui;

namespace {

// Only these system items get an icon; any other falls back to text in ConfigureItemButton.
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

// The label when a system item has no icon, and the tooltip when it has one; items not listed get
// an empty label.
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

// A null item hides the button; an item with a system item uses that item's icon or text, any
// other its own title.
void ConfigureItemButton(GtkWidget* button, const std::shared_ptr<BarButtonItem>& item) {
  gtk_widget_set_visible(button, item != nullptr);
  if (!item) return;
  gtk_widget_set_sensitive(button, item->isEnabled());
  const char* icon = item->systemItem() == BarButtonSystemItem::kNone ? nullptr : SystemItemIcon(item->systemItem());
  const std::string text = item->systemItem() == BarButtonSystemItem::kNone ? item->title()
                                                                             : SystemItemText(item->systemItem());
  if (icon) {
    // The label is cleared before the image is set, and the reverse below, so the button shows
    // only one of the two.
    gtk_button_set_label(GTK_BUTTON(button), nullptr);
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON));
    gtk_widget_set_tooltip_text(button, text.c_str());
  } else {
    gtk_button_set_image(GTK_BUTTON(button), nullptr);
    gtk_button_set_label(GTK_BUTTON(button), text.c_str());
    gtk_widget_set_tooltip_text(button, nullptr);
  }
}

}  // namespace

GtkNavigationBar::GtkNavigationBar(std::string applicationName, double barHeight, GtkViewTree& views)
    : applicationName_(std::move(applicationName)), barHeight_(barHeight), views_(views) {
  header_ = gtk_header_bar_new();
  // The header bar keeps the window's close button; the title starts as the application name until
  // the first sync.
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_), TRUE);
  gtk_header_bar_set_title(GTK_HEADER_BAR(header_), applicationName_.c_str());
  gtk_widget_set_size_request(header_, -1, Pixels(barHeight_));

  back_ = gtk_button_new_with_label("返回");
  gtk_button_set_image(GTK_BUTTON(back_), gtk_image_new_from_icon_name("go-previous-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_button_set_always_show_image(GTK_BUTTON(back_), TRUE);
  gtk_widget_set_valign(back_, GTK_ALIGN_CENTER);
  g_signal_connect(back_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     // Tapping back goes to the navigation controller from the last sync, if it is
                     // still alive.
                     if (auto navigation = static_cast<GtkNavigationBar*>(self)->owner_.lock()) navigation->tapBackButton();
                   }), this);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header_), back_);

  // The bar button items' buttons: a click taps the item shown on that side.
  for (const bool right : {false, true}) {
    GtkWidget* button = gtk_button_new();
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    // The stored index tells the shared handler its side, 0 left and 1 right; the handler taps the
    // item stored by the last sync.
    SetIndex(button, kIndexKey, right ? 1 : 0);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer self) {
                       auto* bar = static_cast<GtkNavigationBar*>(self);
                       const bool right = IndexOf(GTK_WIDGET(clicked), kIndexKey) == 1;
                       if (std::shared_ptr<BarButtonItem> item = right ? bar->rightItem_ : bar->leftItem_) item->tap();
                     }), this);
    if (right) {
      gtk_header_bar_pack_end(GTK_HEADER_BAR(header_), button);
      right_ = button;
    } else {
      gtk_header_bar_pack_start(GTK_HEADER_BAR(header_), button);
      left_ = button;
    }
  }

  titleArea_ = gtk_layout_new(nullptr, nullptr);
  // The title area holds its own reference because sync puts it into and takes it out of the
  // header bar as the custom title; the destructor releases it.
  g_object_ref_sink(titleArea_);
  gtk_widget_set_hexpand(titleArea_, TRUE);
  // Six pixels shorter than the bar, the same margin sync uses to centre a title view.
  gtk_widget_set_size_request(titleArea_, 60, Pixels(barHeight_) - 6);
  g_signal_connect(titleArea_, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer self) -> gboolean {
                     static_cast<GtkNavigationBar*>(self)->drawPicture(widget, cr);
                     // Returning FALSE lets the layout go on to draw its children over the
                     // picture.
                     return FALSE;
                   }), this);
  gtk_widget_show(header_);
}

GtkNavigationBar::~GtkNavigationBar() {
  // The title view's widgets come from views_.render and are detached before the area is
  // destroyed.
  DetachChildrenExcept(titleArea_, nullptr);
  if (picture_) cairo_surface_destroy(picture_);
  g_signal_handlers_disconnect_by_data(titleArea_, this);
  gtk_widget_destroy(titleArea_);
  g_object_unref(titleArea_);
}

// Null while hidden, so callers can tell whether the button is shown.
GtkWidget* GtkNavigationBar::backButton() const { return gtk_widget_get_visible(back_) ? back_ : nullptr; }

GtkWidget* GtkNavigationBar::barButton(bool right) const {
  GtkWidget* button = right ? right_ : left_;
  return gtk_widget_get_visible(button) ? button : nullptr;
}

// The bar's background picture, centred on the header bar as it is
// centred on the bar, under the title view.
void GtkNavigationBar::drawPicture(GtkWidget* widget, cairo_t* cr) {
  if (!picture_) return;
  int x = 0, y = 0;
  // The header bar's origin in the title area's coordinates, so the picture is centred on the
  // whole bar and not only on the area.
  gtk_widget_translate_coordinates(header_, widget, 0, 0, &x, &y);
  const double barWidth = gtk_widget_get_allocated_width(header_);
  const double barHeight = gtk_widget_get_allocated_height(header_);
  cairo_save(cr);
  cairo_translate(cr, x, y);
  PaintPicture(cr, picture_, barWidth, barHeight, ContentMode::kCenter);
  cairo_restore(cr);
}

void GtkNavigationBar::sync(const std::shared_ptr<ViewController>& screen,
                            const std::shared_ptr<NavigationController>& bar) {
  owner_ = bar;
  // The bar shows only with a navigation controller whose bar is not hidden and a screen;
  // otherwise both items are null and their buttons hide.
  const bool barShown = bar && !bar->isNavigationBarHidden() && screen;
  NavigationItem* item = barShown ? &screen->navigationItem() : nullptr;
  leftItem_ = item ? item->leftBarButtonItem() : nullptr;
  rightItem_ = item ? item->rightBarButtonItem() : nullptr;
  ConfigureItemButton(left_, leftItem_);
  ConfigureItemButton(right_, rightItem_);

  // The back button shows only when no left item takes its place.
  const bool showBack = barShown && bar->isBackButtonShown() && !leftItem_;
  gtk_widget_set_visible(back_, showBack);
  if (showBack) {
    const auto& stacked = bar->viewControllers();
    // The label comes from the controller under the top one, which relies on isBackButtonShown
    // being true only with two or more stacked; it falls back from that item's title to the
    // controller's title, then to a fixed text.
    ViewController& previous = *stacked[stacked.size() - 2];
    std::string label = previous.navigationItem().title();
    if (label.empty()) label = previous.title();
    if (label.empty()) label = "返回";
    gtk_button_set_label(GTK_BUTTON(back_), label.c_str());
  }

  // The bar's picture.
  std::shared_ptr<const Image> picture = barShown ? bar->navigationBar()->backgroundImage() : nullptr;
  // Images are compared by pointer, so the surface is rebuilt only when a different image object
  // is set.
  if (picture != pictureOf_) {
    if (picture_) cairo_surface_destroy(picture_);
    picture_ = picture ? SurfaceOf(*picture) : nullptr;
    pictureOf_ = picture;
    gtk_widget_queue_draw(titleArea_);
  }

  // A title view or picture goes into the title area; a plain title is
  // the header bar's own.
  std::shared_ptr<View> titleView = item ? item->titleView() : nullptr;
  GtkWidget* titleRoot = titleView ? views_.render(titleView) : nullptr;
  // The custom title area is used for a title view or a picture; a picture alone still needs the
  // area to draw on.
  if (titleRoot || picture_) {
    if (gtk_header_bar_get_custom_title(GTK_HEADER_BAR(header_)) != titleArea_) {
      gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header_), titleArea_);
      gtk_widget_show(titleArea_);
    }
    for (GtkWidget* child : Children(titleArea_)) {
      // Any other child, such as an earlier title view, is removed; the current root stays in
      // place.
      if (child != titleRoot) gtk_container_remove(GTK_CONTAINER(titleArea_), child);
    }
    if (titleRoot) {
      const Rect frame = titleView->frame();
      // Centred vertically in the area: a bar of 44 and a frame 20 high give (44 - 6 - 20) / 2 =
      // 9; a view taller than the area is pinned at 0, with a 4-pixel left inset.
      const double top = (barHeight_ - 6 - frame.height) / 2;
      Place(titleArea_, titleRoot, 4, static_cast<int>(std::lround(std::max(top, 0.0))));
      gtk_widget_set_visible(titleRoot, !titleView->isHidden());
    }
    gtk_widget_queue_draw(titleArea_);
  } else {
    // Leaving the custom title: its children are detached and the header bar's own title is used
    // again.
    if (gtk_header_bar_get_custom_title(GTK_HEADER_BAR(header_))) {
      DetachChildrenExcept(titleArea_, nullptr);
      gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header_), nullptr);
    }
    // The title falls back from the item's title to the screen's, then to the application name.
    std::string title;
    if (item) title = item->title();
    if (title.empty() && screen) title = screen->title();
    if (title.empty()) title = applicationName_;
    gtk_header_bar_set_title(GTK_HEADER_BAR(header_), title.c_str());
  }
}

}  // namespace kovo
