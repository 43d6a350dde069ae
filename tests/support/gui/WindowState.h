#pragma once

#include <gtk/gtk.h>

namespace KovoTest {

// Tells a shown toplevel window what the desktop tells it when a person
// minimises it (GDK_WINDOW_STATE_ICONIFIED) or restores it (no state): the
// window manager's state change, which the tests' Xvfb, running none, never
// sends by itself.
inline void SendWindowState(GtkWidget* window, GdkWindowState state) {
  GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
  event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->window_state.send_event = TRUE;
  event->window_state.changed_mask = GDK_WINDOW_STATE_ICONIFIED;
  event->window_state.new_window_state = state;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace KovoTest
