/*
 * Turns fonts, colours and images into Pango and cairo forms, paints pictures and rounded paths,
 * and moves widgets between GtkFixed or GtkLayout containers. Images become premultiplied ARGB
 * surfaces that PaintPicture then scales and centres into a box under a clip. Place skips moves
 * that would not change a position, and Children copies a container's list so callers can remove
 * children while walking it. Indexes are stored on widgets offset by one, so a widget without one
 * reads as -1.
 */
#include "platform/gtk/GtkWidgetHelpers.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/Image.h"
#include "platform/ImageView.h"

namespace kovo {
namespace gtkui {
namespace {

// Clamps a 0..1 component and scales it to Pango's 16-bit range; 0.5 gives 32767 after truncation.
guint16 Channel(double value) { return static_cast<guint16>(std::clamp(value, 0.0, 1.0) * 65535); }

}  // namespace

// Floors at zero before rounding to the nearest pixel: 2.5 gives 3, -4 gives 0.
int Pixels(double points) { return static_cast<int>(std::lround(std::max(points, 0.0))); }

void SetTextStyle(GtkLabel* label, Font font, std::optional<Color> color) {
  PangoAttrList* attributes = pango_attr_list_new();
  // An absolute size is in device units times PANGO_SCALE, so font.size 17 becomes 17 * 1024 =
  // 17408.
  pango_attr_list_insert(attributes, pango_attr_size_new_absolute(static_cast<int>(font.size * PANGO_SCALE)));
  if (font.bold) pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  if (color) {
    pango_attr_list_insert(attributes,
                           pango_attr_foreground_new(Channel(color->red), Channel(color->green), Channel(color->blue)));
    // Only a translucent colour adds an alpha attribute; opaque colours leave it out.
    if (color->alpha < 1) pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(Channel(color->alpha)));
  }
  // The label takes its own reference on the list, so the local one is released right after.
  gtk_label_set_attributes(label, attributes);
  pango_attr_list_unref(attributes);
}

cairo_surface_t* SurfaceOf(const Image& image) {
  if (image.empty()) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width(), image.height());
  // A failed create still returns an error surface object, which must be destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // Cairo needs a flush before its pixels are written directly and mark_dirty after.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.height(); ++y) {
    // Rows are addressed by the surface's stride, which may exceed width * 4.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < image.width(); ++x) {
      const uint8_t* p = image.pixel(x, y);
      const uint32_t a = p[3];
      // ARGB32 is premultiplied, so each colour byte is scaled by alpha: red 200 at alpha 128
      // becomes 200 * 128 / 255 = 100.
      const uint32_t r = p[0] * a / 255, g = p[1] * a / 255, b = p[2] * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

void PaintPicture(cairo_t* cr, cairo_surface_t* surface, double width, double height, ContentMode mode) {
  const double iw = cairo_image_surface_get_width(surface);
  const double ih = cairo_image_surface_get_height(surface);
  // An empty image or box paints nothing.
  if (iw <= 0 || ih <= 0 || width <= 0 || height <= 0) return;
  double sx = 1, sy = 1;
  switch (mode) {
    case ContentMode::kScaleToFill: sx = width / iw; sy = height / ih; break;
    // A 200x100 image in a 100x100 box scales by min(0.5, 1) = 0.5, giving 100x50 placed 25 down.
    case ContentMode::kAspectFit: sx = sy = std::min(width / iw, height / ih); break;
    case ContentMode::kAspectFill: sx = sy = std::max(width / iw, height / ih); break;
    // Scale stays 1, so a larger image is cropped evenly around its centre by the clip.
    case ContentMode::kCenter: break;
  }
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_clip(cr);
  // Centres the scaled image; the negative offsets of aspect fill crop equally on both sides.
  cairo_translate(cr, (width - iw * sx) / 2, (height - ih * sy) / 2);
  cairo_scale(cr, sx, sy);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

void RoundedRectangle(cairo_t* cr, double width, double height, double radius) {
  // Caps the radius at half the shorter side so the arcs meet; 40x20 with radius 15 uses 10, a
  // pill.
  radius = std::min({radius, width / 2, height / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, 0, 0, width, height);
    return;
  }
  // Starts a new sub-path so no line joins the current point to the first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, width - radius, radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, width - radius, height - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, radius, height - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, radius, radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

void Place(GtkWidget* container, GtkWidget* child, int x, int y) {
  if (gtk_widget_get_parent(child) == container) {
    // A move queues a new layout of the window even when nothing moves; a
    // screen synced at every camera frame would be laid out at each.
    int atX = 0, atY = 0;
    gtk_container_child_get(GTK_CONTAINER(container), child, "x", &atX, "y", &atY, nullptr);
    if (atX == x && atY == y) return;
    if (GTK_IS_LAYOUT(container)) {
      gtk_layout_move(GTK_LAYOUT(container), child, x, y);
    } else {
      gtk_fixed_move(GTK_FIXED(container), child, x, y);
    }
    return;
  }
  // The reference keeps the child alive while it is out of its old container, which may hold the
  // only reference.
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
  // The list's widgets carry no added references; only the list itself is freed.
  for (GList* item = list; item; item = item->next) out.push_back(GTK_WIDGET(item->data));
  g_list_free(list);
  return out;
}

void DetachChildrenExcept(GtkWidget* container, GtkWidget* keep) {
  // Walks a copy, so removing children does not disturb the iteration.
  for (GtkWidget* child : Children(container)) {
    if (child != keep) gtk_container_remove(GTK_CONTAINER(container), child);
  }
}

int IndexOf(GtkWidget* widget, const char* key) {
  // Missing data is a null pointer, 0, so it reads as -1 while a stored 0 (saved as 1) reads as 0.
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), key)) - 1;
}

void SetIndex(GtkWidget* widget, const char* key, int index) {
  g_object_set_data(G_OBJECT(widget), key, GINT_TO_POINTER(index + 1));
}

GtkWidget* FindIndexed(GtkWidget* widget, int index) {
  // Only buttons match; the search is depth first and the first match in child order wins.
  if (GTK_IS_BUTTON(widget) && IndexOf(widget, kIndexKey) == index) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  for (GtkWidget* child : Children(widget)) {
    if (GtkWidget* found = FindIndexed(child, index)) return found;
  }
  return nullptr;
}

}  // namespace gtkui
}  // namespace kovo
