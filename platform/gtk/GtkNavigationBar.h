#pragma once

#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace kovo {

class BarButtonItem;
class GtkViewTree;
class Image;
class NavigationController;
class ViewController;

// The window's header bar as the navigation bar of the screen shown: the
// top screen's title view (rendered by the view tree) or title over the
// bar's background picture, the back button while screens are stacked, and
// the left and right bar buttons; clicks reach the navigation controller
// and the bar button items. Needs GTK initialised. Main thread only.
class GtkNavigationBar {
 public:
  // `views` renders title views and must outlive this object.
  GtkNavigationBar(std::string applicationName, double barHeight, GtkViewTree& views);
  // Takes the title area down; the header bar goes with its window.
  ~GtkNavigationBar();
  GtkNavigationBar(const GtkNavigationBar&) = delete;
  GtkNavigationBar& operator=(const GtkNavigationBar&) = delete;

  // The GtkHeaderBar, for gtk_window_set_titlebar.
  GtkWidget* widget() const { return header_; }

  // Shows what `bar` (none when a presented screen covers the navigation)
  // shows for `screen`, within the view tree's current render pass.
  void sync(const std::shared_ptr<ViewController>& screen, const std::shared_ptr<NavigationController>& bar);

  // Null while not shown.
  GtkWidget* backButton() const;
  GtkWidget* barButton(bool right) const;

 private:
  void drawPicture(GtkWidget* widget, cairo_t* cr);

  const std::string applicationName_;
  const double barHeight_;
  GtkViewTree& views_;
  GtkWidget* header_ = nullptr;
  GtkWidget* back_ = nullptr;
  GtkWidget* left_ = nullptr;
  GtkWidget* right_ = nullptr;
  GtkWidget* titleArea_ = nullptr;  // a GtkLayout: the bar's picture, the title view on it
  std::shared_ptr<BarButtonItem> leftItem_;
  std::shared_ptr<BarButtonItem> rightItem_;
  std::weak_ptr<NavigationController> owner_;
  std::shared_ptr<const Image> pictureOf_;
  cairo_surface_t* picture_ = nullptr;
};

}  // namespace kovo
