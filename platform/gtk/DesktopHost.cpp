/*
 * Opens GTK and, on success, builds a host that owns the GLib main loop and the window's
 * presenter, then installs the desktop's shared services. These are the web view factory,
 * libnotify notifications, the URL opener, the text message sender, and an image-file camera whose
 * chooser is a native GTK file dialog. The destructor clears those shared services, then releases
 * the presenter and uninstalls the loop last. `screenshotWhenSettled` waits for the presenter to
 * settle, or for the timeout, before writing the file.
 */
#include "platform/gtk/DesktopHost.h"

#include <gtk/gtk.h>

#include "platform/Application.h"
#include "platform/Camera.h"
#include "platform/DispatchQueue.h"
#include "platform/LocalNotifier.h"
#include "platform/MessageComposeViewController.h"
#include "platform/Log.h"
#include "platform/ScreenPresenter.h"
#include "platform/Screen.h"
#include "platform/UrlOpener.h"
#include "platform/WebViewHost.h"
#include "platform/XdgTextMessageSender.h"
#include "platform/XdgUrlOpener.h"
#include "platform/gtk/GLibMainLoop.h"
#include "platform/gtk/LibnotifyNotifier.h"
#include "platform/gtk/WebKitGtkView.h"

namespace kovo {

std::shared_ptr<DesktopHost> DesktopHost::install(const GtkScreenPresenter::Options& options, int* argc,
                                                  char*** argv, std::chrono::milliseconds smsQueryTimeout) {
  // Without a display, no host is made. The log line records both display variables, with empty
  // text for one that is unset.
  if (!gtk_init_check(argc, argv)) {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    LogPlain(std::string("desktop: no display to open (DISPLAY=") + (display ? display : "") +
             ", WAYLAND_DISPLAY=" + (wayland ? wayland : "") + "); running without a window");
    return nullptr;
  }
  std::shared_ptr<DesktopHost> host(new DesktopHost);
  host->loop_ = GLibMainLoop::install();
  host->presenter_ = std::make_shared<GtkScreenPresenter>(options);
  // The screen's main bounds come from the presenter's window.
  Screen::setMainBounds(host->presenter_->screenBounds());
  // The application's phases follow the window; closing it ends the main
  // loop, and with it the app.
  host->presenter_->setPhaseHandler([](bool inForeground) {
    if (inForeground) {
      Application::shared().willEnterForeground();
    } else {
      Application::shared().didEnterBackground();
    }
  });
  ScreenPresenter::setShared(host->presenter_);
  WebViewHost::setWebViewFactory([] { return std::make_shared<WebKitGtkView>(); });
  // The notifier keeps only a weak presenter, so activating a notification raises the window only
  // while it still exists.
  std::weak_ptr<GtkScreenPresenter> presenter = host->presenter_;
  host->notifier_ = std::make_shared<LibnotifyNotifier>(options.applicationName, [presenter] {
    if (auto shown = presenter.lock()) shown->presentWindow();
  });
  LocalNotifier::setShared(host->notifier_);
  UrlOpener::setShared(std::make_shared<XdgUrlOpener>());
  MessageComposeViewController::setSender(std::make_shared<XdgTextMessageSender>("xdg-mime", smsQueryTimeout));
  // The shared camera is an ImageFileCamera that picks its pictures through the file dialog built
  // below.
  Camera::setShared(std::make_shared<ImageFileCamera>(imageChooser(presenter)));
  return host;
}

// Shared services are cleared before the presenter they may use is released. The main loop is
// uninstalled after all of them.
DesktopHost::~DesktopHost() {
  Camera::setShared(nullptr);
  MessageComposeViewController::setSender(nullptr);
  UrlOpener::setShared(nullptr);
  LocalNotifier::setShared(nullptr);
  WebViewHost::setWebViewFactory({});
  ScreenPresenter::setShared(nullptr);
  presenter_.reset();
  loop_->uninstall();
}

void DesktopHost::screenshotWhenSettled(std::string path, std::chrono::milliseconds timeout,
                                        std::function<void(bool written)> done) {
  std::weak_ptr<GtkScreenPresenter> presenter = presenter_;
  // An unsettled window at the timeout is still shot as it is.
  presenter_->whenSettled(
      [presenter, path = std::move(path), done = std::move(done)](bool settled) {
        auto shown = presenter.lock();
        if (!settled) LogPlain("screenshot: the window had not settled; taken as it is");
        // The result is false when the presenter is gone or the write fails.
        const bool written = shown && shown->writeScreenshot(path);
        if (written) LogPlain("screenshot: " + path);
        if (done) done(written);
      },
      timeout);
}

ImageFileCamera::Chooser DesktopHost::imageChooser(std::weak_ptr<GtkScreenPresenter> presenter) {
  return [presenter](ImageFileCamera::Purpose purpose, ImageFileCamera::Chosen chosen) {
    // The dialog is built and shown from the main queue, whatever thread asked for it.
    DispatchQueue::main().async([presenter, purpose, chosen = std::move(chosen)] {
      auto shown = presenter.lock();
      // The title is chosen by purpose: the photo library, the front camera, or any other camera.
      const char* title = purpose == ImageFileCamera::Purpose::kPhotoLibrary ? "选择照片"
                          : purpose == ImageFileCamera::Purpose::kFrontCamera ? "选择自拍照片"
                                                                                : "选择拍摄的照片";
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          title, shown ? GTK_WINDOW(shown->window()) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, "JPEG / PNG");
      gtk_file_filter_add_mime_type(filter, "image/jpeg");
      gtk_file_filter_add_mime_type(filter, "image/png");
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
      // The completion is copied to the heap as the signal's data. The response handler takes
      // ownership of it and deletes it.
      auto* pending = new ImageFileCamera::Chosen(chosen);
      g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                         std::unique_ptr<ImageFileCamera::Chosen> chosen(static_cast<ImageFileCamera::Chosen*>(data));
                         std::optional<std::string> path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                           if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
                             path = file;
                             g_free(file);
                           }
                         }
                         // The dialog's reference is dropped once the filename has been read.
                         g_object_unref(native);
                         // On cancel, or when no filename is returned, the completion gets an
                         // empty path.
                         if (*chosen) (*chosen)(path);
                       }), pending);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
  };
}

}  // namespace kovo
