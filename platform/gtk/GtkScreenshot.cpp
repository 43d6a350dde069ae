// Screenshots of the window and the wait for it to settle.
#include "platform/gtk/GtkScreenshot.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/Log.h"

namespace kovo {

bool WriteWindowScreenshot(GtkWidget* window, const std::vector<GtkWidget*>& dialogs, const std::string& path) {
  if (!gtk_widget_get_realized(window)) return false;
  // GTK draws nothing while a new layout is pending (a view changed since
  // the last frame, as a live camera picture does at every frame): lay the
  // window out first.
  gtk_container_check_resize(GTK_CONTAINER(window));
  GdkWindow* base = gtk_widget_get_window(window);
  const int width = gdk_window_get_width(base);
  const int height = gdk_window_get_height(base);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(window, cr);
  int baseX = 0, baseY = 0;
  gdk_window_get_origin(base, &baseX, &baseY);
  for (GtkWidget* dialog : dialogs) {
    if (!gtk_widget_get_realized(dialog)) continue;
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(dialog), &x, &y);
    // A dim veil under a modal dialog, as the desktop shows it.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    cairo_paint(cr);
    cairo_save(cr);
    cairo_translate(cr, x - baseX, y - baseY);
    gtk_widget_draw(dialog, cr);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!written) KV_LOG("screenshot not written to %s", path.c_str());
  return written;
}

struct GtkSettleWaits::Wait {
  GtkSettleWaits* owner;
  std::function<void(bool)> ready;
  gint64 deadline;
  gint64 calmSince = 0;
  guint id = 0;
};

GtkSettleWaits::~GtkSettleWaits() {
  for (guint source : sources_) g_source_remove(source);
}

void GtkSettleWaits::add(std::function<void(bool settled)> ready, std::chrono::milliseconds timeout) {
  auto* wait = new Wait{this, std::move(ready), g_get_monotonic_time() + timeout.count() * 1000};
  wait->id = g_timeout_add_full(
      G_PRIORITY_DEFAULT, 100,
      +[](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        const gint64 now = g_get_monotonic_time();
        const bool settled = wait->owner->settled_();
        if (!settled) wait->calmSince = 0;
        if (settled && wait->calmSince == 0) wait->calmSince = now;
        // Loaded pages get a moment to paint.
        const bool done = settled && now - wait->calmSince >= 600 * 1000;
        if (!done && now < wait->deadline) return G_SOURCE_CONTINUE;
        auto& sources = wait->owner->sources_;
        sources.erase(std::remove(sources.begin(), sources.end(), wait->id), sources.end());
        std::function<void(bool)> ready = std::move(wait->ready);
        if (ready) ready(done);
        return G_SOURCE_REMOVE;
      },
      wait, +[](gpointer data) { delete static_cast<Wait*>(data); });
  sources_.push_back(wait->id);
}

}  // namespace kovo
