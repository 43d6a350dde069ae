#pragma once

#include <optional>
#include <vector>

#include "platform/Geometry.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkLabel GtkLabel;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace kovo {

class Image;
enum class ContentMode;

// Small GTK and cairo helpers shared by the files of the desktop host of the
// screens (the view tree, the navigation bar, the dialogs). Main thread only.
namespace gtkui {

// Points are pixels; negative sizes are none.
int Pixels(double points);

// Sets a label's font and, when given, its colour.
void SetTextStyle(GtkLabel* label, Font font, std::optional<Color> color);

// The pixels of an image as a new cairo surface (premultiplied ARGB), or
// null for an empty image. The caller destroys it.
cairo_surface_t* SurfaceOf(const Image& image);
// Paints `surface` into a width x height box at the origin as the content
// mode says, clipped to the box.
void PaintPicture(cairo_t* cr, cairo_surface_t* surface, double width, double height, ContentMode mode);
// Adds a rectangle with rounded corners at the origin to the path.
void RoundedRectangle(cairo_t* cr, double width, double height, double radius);

// Puts or moves a child of a GtkFixed or GtkLayout to (x, y), taking it out
// of any other container first.
void Place(GtkWidget* container, GtkWidget* child, int x, int y);
// Takes a widget out of its container, if it has one.
void Detach(GtkWidget* child);
std::vector<GtkWidget*> Children(GtkWidget* container);
// Every child except `keep` leaves the container (the children stay alive
// when someone else holds them).
void DetachChildrenExcept(GtkWidget* container, GtkWidget* keep);

// Indexes kept on widgets: a button's place among its siblings (segments,
// dialog buttons) and a table row's section and row.
constexpr char kIndexKey[] = "kovo-index";
constexpr char kSectionKey[] = "kovo-section";
constexpr char kRowKey[] = "kovo-row";
// -1 when the widget has no index under `key`.
int IndexOf(GtkWidget* widget, const char* key);
void SetIndex(GtkWidget* widget, const char* key, int index);
// The button under `widget` (itself included) whose kIndexKey is `index`.
GtkWidget* FindIndexed(GtkWidget* widget, int index);

}  // namespace gtkui
}  // namespace kovo
