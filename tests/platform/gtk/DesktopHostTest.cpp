// The GTK host of the screens and the libnotify notifier, against a real
// display (Xvfb) and a private session bus with a notification service of
// the test's own.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ActionSheet.h"
#include "platform/ActivityIndicatorView.h"
#include "platform/AlertController.h"
#include "platform/AlertView.h"
#include "platform/Application.h"
#include "platform/BarButtonItem.h"
#include "platform/Button.h"
#include "platform/CameraPreviewView.h"
#include "platform/CameraStream.h"
#include "platform/DispatchQueue.h"
#include "platform/Image.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/LocalNotifier.h"
#include "platform/Log.h"
#include "platform/NavigationController.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Screen.h"
#include "platform/ScreenPresenter.h"
#include "platform/SegmentedControl.h"
#include "platform/TableView.h"
#include "platform/TextField.h"
#include "platform/ViewController.h"
#include "platform/WebViewHost.h"
#include "platform/Window.h"
#include "platform/gtk/DesktopHost.h"
#include "platform/gtk/GLibMainLoop.h"
#include "platform/gtk/LibnotifyNotifier.h"
#include "platform/gtk/WebKitGtkView.h"
#include "tests/platform/Trace.h"
#include "tests/support/gui/FakeNotificationService.h"
#include "tests/support/gui/WindowState.h"

namespace kovo {
namespace {

using std::chrono::seconds;

// A screen with a view of each kind, laid out by frame.
class KindsScreen : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  // Lays out one view of each kind at fixed frames. The tests then find each view's GTK widget and
  // check its position and properties.
  void viewDidLoad() override {
    setTitle("各种视图");
    label = std::make_shared<Label>(Rect{10, 10, 200, 30});
    label->setText("签到名单");
    label->setFont({20, true});
    button = std::make_shared<Button>(Rect{10, 50, 120, 36});
    button->setTitle("提交");
    button->addTarget([this](Control&) { ++buttonTaps; }, kControlEventTouchUpInside);
    field = std::make_shared<TextField>(Rect{10, 96, 200, 32});
    field->setPlaceholder("学号");
    picture = std::make_shared<ImageView>(Rect{220, 10, 60, 60});
    // A 4 by 4 opaque red image, each pixel written as RGBA bytes.
    Image red(4, 4);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        uint8_t* p = red.pixel(x, y);
        p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
      }
    }
    picture->setImage(std::make_shared<const Image>(red));
    spinner = std::make_shared<ActivityIndicatorView>();
    spinner->setFrame({290, 10, 30, 30});
    spinner->startAnimating();
    segments = std::make_shared<SegmentedControl>(std::vector<std::string>{"上午", "下午"});
    segments->setFrame({10, 140, 200, 30});
    segments->addTarget([this](Control&) { ++segmentChanges; }, kControlEventValueChanged);
    // The table is a subview of this panel, so its frame of (0, 0) is relative to the panel at (0,
    // 180); the layout test checks the list's parent at that point.
    panel = std::make_shared<View>(Rect{0, 180, 320, 200});
    panel->setBackgroundColor(Color{0.9, 0.95, 1, 1});
    table = std::make_shared<TableView>(Rect{0, 0, 320, 200});
    panel->addSubview(table);
    // Placed below the other views and hidden from the start, so its widget must exist but not be
    // visible.
    hidden = std::make_shared<Label>(Rect{10, 400, 100, 20});
    hidden->setText("看不见");
    hidden->setHidden(true);
    for (const auto& v : std::vector<std::shared_ptr<View>>{label, button, field, picture, spinner, segments, panel, hidden}) {
      view()->addSubview(v);
    }
  }
  // Hands the screen itself to the table as both data source and delegate. The tests call this
  // after the screen is shown, then reloadData.
  void wireTable() {
    table->setDataSource(std::static_pointer_cast<KindsScreen>(shared_from_this()));
    table->setDelegate(std::static_pointer_cast<KindsScreen>(shared_from_this()));
  }
  // One section's worth: the row count is the size of rows, and the section argument is ignored.
  int tableView(TableView&, int) override { return static_cast<int>(rows.size()); }
  // A fresh cell for every row, labelled with that row's text; indexPath.row must be within rows.
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath indexPath) override {
    auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::kDefault, "row");
    cell->textLabel()->setText(rows[static_cast<size_t>(indexPath.row)]);
    return cell;
  }
  void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath indexPath) override { selected.push_back(indexPath.row); }

  std::shared_ptr<Label> label, hidden;
  std::shared_ptr<Button> button;
  std::shared_ptr<TextField> field;
  std::shared_ptr<ImageView> picture;
  std::shared_ptr<ActivityIndicatorView> spinner;
  std::shared_ptr<SegmentedControl> segments;
  std::shared_ptr<View> panel;
  std::shared_ptr<TableView> table;
  std::vector<std::string> rows = {"S1001 张三", "S1002 李四", "S1003 王五"};
  std::vector<int> selected;
  int buttonTaps = 0;
  int segmentChanges = 0;
};

// Records which kind of panel was answered and the button index, in the order heard.
class Clicks : public AlertViewDelegate, public ActionSheetDelegate {
 public:
  void alertView(AlertView&, int index) override { heard.push_back("alert " + std::to_string(index)); }
  void actionSheet(ActionSheet&, int index) override { heard.push_back("sheet " + std::to_string(index)); }
  std::vector<std::string> heard;
};

class DesktopHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // GTK's setup takes argc and argv by pointer; a one-entry argument list is built here for it.
    int argc = 1;
    char name[] = "platform_desktop_test";
    char* args[] = {name, nullptr};
    char** argv = args;
    host_ = DesktopHost::install({}, &argc, &argv);
    // Without a display the host cannot be installed, and every test using this fixture is
    // skipped.
    if (!host_) GTEST_SKIP() << "no display";
    // Transitions end at once, so a screen is where it goes.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    // Clears alert panel state left by an earlier test before any panel is shown.
    AlertPanel::resetForTesting();
    window_ = std::make_shared<Window>(Screen::mainBounds());
  }
  void TearDown() override {
    // Panels go first, then the window, then the host that presents them.
    AlertPanel::resetForTesting();
    window_.reset();
    host_.reset();
    SetLogSinkForTesting({});
  }

  GtkScreenPresenter& presenter() { return host_->presenter(); }
  // Applies the changes and lets GTK lay out and draw.
  void settle() {
    // Pushes the model's pending changes to the widgets, then runs GLib until no events are
    // pending, for at most 5 s.
    presenter().syncNow();
    GLibMainLoop::runUntil([] { return !g_main_context_pending(nullptr); }, seconds(5));
  }
  // The view's content widget's position in the window's content area.
  static Point PositionOf(GtkWidget* widget, GtkWidget* area) {
    // The -1 defaults remain if GTK cannot translate between the two widgets.
    int x = -1, y = -1;
    gtk_widget_translate_coordinates(widget, area, 0, 0, &x, &y);
    return {static_cast<double>(x), static_cast<double>(y)};
  }
  // The content area is the presenter's window's single child.
  GtkWidget* contentArea() { return gtk_bin_get_child(GTK_BIN(presenter().window())); }
  std::shared_ptr<NavigationController> showInNavigation(std::shared_ptr<ViewController> root) {
    auto navigation = NavigationController::withRootViewController(std::move(root));
    window_->setRootViewController(navigation);
    window_->makeKeyAndVisible();
    settle();
    return navigation;
  }
  std::string screenshotPath(const std::string& name) const {
    // KOVO_TEST_OUTPUT_DIR is defined by the build; screenshots are written there.
    return std::string(KOVO_TEST_OUTPUT_DIR) + "/" + name;
  }

  std::shared_ptr<DesktopHost> host_;
  std::shared_ptr<Window> window_;
};

TEST_F(DesktopHostTest, EachKindOfViewIsShownAtItsFrame) {
  auto screen = std::make_shared<KindsScreen>();
  showInNavigation(screen);
  // The table is wired after the screen is shown, then reloaded, so its rows are built from the
  // data source.
  screen->wireTable();
  screen->table->reloadData();
  settle();

  GtkWidget* label = presenter().widgetForView(*screen->label);
  ASSERT_TRUE(label && GTK_IS_LABEL(label));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "签到名单");
  GtkWidget* button = presenter().widgetForView(*screen->button);
  ASSERT_TRUE(button && GTK_IS_BUTTON(button));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "提交");
  GtkWidget* field = presenter().widgetForView(*screen->field);
  ASSERT_TRUE(field && GTK_IS_ENTRY(field));
  EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(field)), "学号");
  GtkWidget* spinner = presenter().widgetForView(*screen->spinner);
  ASSERT_TRUE(spinner && GTK_IS_SPINNER(spinner));
  gboolean active = FALSE;
  g_object_get(spinner, "active", &active, nullptr);
  EXPECT_TRUE(active);
  GtkWidget* list = presenter().widgetForView(*screen->table);
  ASSERT_TRUE(list && GTK_IS_LIST_BOX(list));
  // Three rows exist: index 2 has a row and index 3 does not.
  ASSERT_NE(gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 2), nullptr);
  EXPECT_EQ(gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 3), nullptr);
  ASSERT_NE(presenter().widgetForView(*screen->picture), nullptr);

  // Frames are positions under the bar; a subview's are its parent's.
  GtkWidget* area = contentArea();
  EXPECT_EQ(PositionOf(label, area), (Point{10, 10}));
  EXPECT_EQ(PositionOf(button, area), (Point{10, 50}));
  EXPECT_EQ(PositionOf(field, area), (Point{10, 96}));
  // The list's parent is the panel's widget; its position is the panel's frame origin.
  EXPECT_EQ(PositionOf(gtk_widget_get_parent(list), area), (Point{0, 180}));
  // The allocated width comes from the button's frame width of 120.
  EXPECT_EQ(gtk_widget_get_allocated_width(button), 120);
  EXPECT_FALSE(gtk_widget_is_visible(presenter().widgetForView(*screen->hidden)));

  // A change of the view reaches its widget.
  screen->label->setText("已签到");
  screen->hidden->setHidden(false);
  // A fourth row followed by reloadData must add a fourth list row.
  screen->rows.push_back("S1004 赵六");
  screen->table->reloadData();
  settle();
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "已签到");
  EXPECT_TRUE(gtk_widget_is_visible(presenter().widgetForView(*screen->hidden)));
  EXPECT_NE(gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 3), nullptr);
  // A view taken out of the tree leaves the window.
  screen->label->removeFromSuperview();
  settle();
  // A view taken out of the tree no longer maps to a widget.
  EXPECT_EQ(presenter().widgetForView(*screen->label), nullptr);
}

TEST_F(DesktopHostTest, ACameraPreviewShowsEachFrameAsItComes) {
  auto screen = std::make_shared<ViewController>();
  auto preview = std::make_shared<CameraPreviewView>(screen->view()->bounds());
  preview->setBackgroundColor(Color::black());
  screen->view()->addSubview(preview);
  showInNavigation(screen);
  auto feed = std::make_shared<CameraFeed>();
  // A stream fed by hand through the feed; the given callback does nothing.
  std::shared_ptr<CameraStream> stream = CameraStream::create(feed, [] {});
  preview->setStream(stream);
  const std::string path = screenshotPath("desktop_host_camera.png");
  // Takes a screenshot and returns its centre pixel's RGB. It answers empty if either the shot or
  // the load fails, so comparisons fail instead of reading a missing image.
  auto middle = [&]() -> std::vector<int> {
    if (!presenter().writeScreenshot(path)) return {};
    std::optional<Image> shot = Image::loadFile(path);
    if (!shot) return {};
    const uint8_t* p = shot->pixel(shot->width() / 2, shot->height() / 2);
    return {p[0], p[1], p[2]};
  };
  // Before the first frame: the background, once the window is drawn.
  ASSERT_TRUE(GLibMainLoop::runUntil([&] { return middle() == std::vector<int>{0, 0, 0}; }, seconds(5)));
  // Each new frame replaces the one shown, also a frame equal to an earlier
  // one.
  const std::vector<std::vector<int>> colours = {{255, 0, 0}, {0, 0, 255}, {255, 0, 0}, {0, 255, 0}};
  for (const std::vector<int>& colour : colours) {
    Image frame(64, 48);
    // Pixels are RGBA, four bytes each; every pixel gets the colour and full alpha.
    for (size_t i = 0; i < frame.pixels().size(); i += 4) {
      for (int c = 0; c < 3; ++c) frame.pixels()[i + c] = static_cast<uint8_t>(colour[c]);
      frame.pixels()[i + 3] = 255;
    }
    // Waits for the stream's frame count to pass its value from before the push, then settles so
    // the widget redraws before the screenshot.
    const uint64_t before = stream->frameCount();
    ASSERT_TRUE(feed->pushFrame(std::make_shared<const Image>(std::move(frame))));
    ASSERT_TRUE(GLibMainLoop::runUntil([&] { return stream->frameCount() > before; }, seconds(5)));
    settle();
    EXPECT_EQ(middle(), colour);
  }
  stream->stop();
}

TEST_F(DesktopHostTest, APersonsInputReachesThePlainObjects) {
  auto screen = std::make_shared<KindsScreen>();
  showInNavigation(screen);
  screen->wireTable();
  screen->table->reloadData();
  settle();

  // Emits the click through GTK, which must reach the button's touch-up-inside target.
  gtk_button_clicked(GTK_BUTTON(presenter().widgetForView(*screen->button)));
  EXPECT_EQ(screen->buttonTaps, 1);
  // A disabled button takes no click.
  screen->button->setEnabled(false);
  settle();
  EXPECT_FALSE(gtk_widget_is_sensitive(presenter().widgetForView(*screen->button)));

  // Typing goes into the field that has the keyboard, and only there.
  GtkWidget* entry = presenter().widgetForView(*screen->field);
  // Text put in before the field has the keyboard is not taken: the model stays empty and the
  // entry is set back to empty.
  gtk_entry_set_text(GTK_ENTRY(entry), "S1001");
  EXPECT_EQ(screen->field->text(), "");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "");
  ASSERT_TRUE(screen->field->becomeFirstResponder());
  // Once the field is first responder, the same edit reaches the model.
  gtk_entry_set_text(GTK_ENTRY(entry), "S1001");
  EXPECT_EQ(screen->field->text(), "S1001");
  // Text set by the code shows in the entry.
  screen->field->setText("S2002");
  settle();
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "S2002");

  GtkWidget* list = presenter().widgetForView(*screen->table);
  // Activates the second list row as GTK would, which must select row 1.
  g_signal_emit_by_name(list, "row-activated", gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 1));
  EXPECT_EQ(screen->selected, std::vector<int>{1});

  GtkWidget* segments = presenter().widgetForView(*screen->segments);
  // The segmented control's widget holds one toggle button per segment; the list from GTK is freed
  // after use.
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(segments));
  ASSERT_EQ(g_list_length(buttons), 2u);
  // Turning on the second toggle must select segment 1 and send exactly one value change.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(g_list_nth_data(buttons, 1)), TRUE);
  g_list_free(buttons);
  EXPECT_EQ(screen->segments->selectedSegmentIndex(), 1);
  EXPECT_EQ(screen->segmentChanges, 1);
}

TEST_F(DesktopHostTest, PushedScreensShowInTheSameWindowWithABackButton) {
  auto first = std::make_shared<ViewController>();
  first->setTitle("首页");
  int refreshes = 0;
  // barButton(true) below finds this refresh item, which the screen sets as its right bar button.
  first->navigationItem().setRightBarButtonItem(
      std::make_shared<BarButtonItem>(BarButtonSystemItem::kRefresh, [&refreshes](BarButtonItem&) { ++refreshes; }));
  auto title = std::make_shared<Label>(Rect{0, 0, 420, 36});
  title->setText("V.3.1.11");
  title->setFont({14, true});
  first->navigationItem().setTitleView(title);
  auto web = WebViewHost::make({0, 0, 320, 300});
  first->view()->addSubview(web);
  auto navigation = showInNavigation(first);

  EXPECT_EQ(presenter().shownScreen(), first);
  EXPECT_EQ(presenter().backButton(), nullptr);
  GtkWidget* refresh = presenter().barButton(true);
  ASSERT_NE(refresh, nullptr);
  gtk_button_clicked(GTK_BUTTON(refresh));
  EXPECT_EQ(refreshes, 1);
  GtkWidget* titleLabel = presenter().widgetForView(*title);
  ASSERT_TRUE(titleLabel && GTK_IS_LABEL(titleLabel));
  // The custom title view is placed inside the header bar, not the content area.
  EXPECT_TRUE(gtk_widget_is_ancestor(titleLabel, presenter().headerBar()));
  // The engine's widget is where the host is.
  auto* engine = dynamic_cast<WebKitGtkView*>(web->webView().get());
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(presenter().widgetForView(*web), engine->widget());
  EXPECT_TRUE(gtk_widget_is_ancestor(engine->widget(), presenter().window()));

  auto second = std::make_shared<ViewController>();
  second->setTitle("扫码");
  auto hint = std::make_shared<Label>(Rect{20, 20, 200, 30});
  hint->setText("请对准二维码");
  second->view()->addSubview(hint);
  navigation->pushViewController(second, true);
  settle();
  EXPECT_EQ(presenter().shownScreen(), second);
  GtkWidget* back = presenter().backButton();
  ASSERT_NE(back, nullptr);
  // The back button carries the previous screen's title, and the pushed screen has no right item.
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(back)), "首页");
  EXPECT_EQ(presenter().barButton(true), nullptr);
  // The page under it keeps its engine widget in the window.
  EXPECT_TRUE(gtk_widget_is_ancestor(engine->widget(), presenter().window()));

  // Clicking back pops to the first screen, and the popped screen's widgets leave the window.
  gtk_button_clicked(GTK_BUTTON(back));
  settle();
  EXPECT_EQ(navigation->viewControllers().size(), 1u);
  EXPECT_EQ(presenter().shownScreen(), first);
  EXPECT_EQ(presenter().widgetForView(*hint), nullptr);
  EXPECT_EQ(presenter().widgetForView(*web), engine->widget());
  EXPECT_NE(presenter().barButton(true), nullptr);
}

TEST_F(DesktopHostTest, AlertsSheetsAndAlertControllersAreDialogs) {
  auto root = std::make_shared<ViewController>();
  root->setTitle("首页");
  showInNavigation(root);
  auto clicks = std::make_shared<Clicks>();

  // Shown and taken away within one turn: never on screen.
  auto loading = std::make_shared<AlertView>("", "正在读取", clicks);
  loading->show();
  loading->dismissWithClickedButtonIndex(0, true);
  settle();
  EXPECT_EQ(presenter().dialogForPanel(*loading), nullptr);

  // A title and two buttons, at indices 0 and 1.
  auto exit = std::make_shared<AlertView>("是否退出？", "", clicks, std::nullopt, std::vector<std::string>{"确定", "取消"});
  exit->show();
  settle();
  GtkWidget* dialog = presenter().dialogForPanel(*exit);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(dialog));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(GtkScreenPresenter::dialogButton(dialog, 0))), "确定");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(GtkScreenPresenter::dialogButton(dialog, 1))), "取消");
  ASSERT_TRUE(presenter().writeScreenshot(screenshotPath("desktop_host_alert.png")));
  std::optional<Image> shot = Image::loadFile(screenshotPath("desktop_host_alert.png"));
  ASSERT_TRUE(shot);
  // The window's size, with its frame when the toolkit draws one.
  EXPECT_GE(shot->width(), 432);
  EXPECT_LE(shot->width(), 432 + 64);
  EXPECT_GE(shot->height(), 768);
  EXPECT_LE(shot->height(), 768 + 64);
  // Without a cancel button, closing the dialog does nothing.
  gtk_window_close(GTK_WINDOW(dialog));
  settle();
  EXPECT_TRUE(exit->isVisible());
  // Clicking the second button reports index 1 and takes the dialog away.
  gtk_button_clicked(GTK_BUTTON(GtkScreenPresenter::dialogButton(dialog, 1)));
  settle();
  EXPECT_EQ(clicks->heard, std::vector<std::string>{"alert 1"});
  EXPECT_FALSE(exit->isVisible());
  EXPECT_EQ(presenter().dialogForPanel(*exit), nullptr);

  // A sheet with cancel, destructive and two other buttons; the indices used below come from the
  // sheet itself.
  auto sheet = std::make_shared<ActionSheet>("选择", clicks, std::string("取消"), std::string("删除"),
                                             std::vector<std::string>{"拍照", "相册"});
  sheet->showInView(root->view());
  settle();
  GtkWidget* sheetDialog = presenter().dialogForPanel(*sheet);
  ASSERT_NE(sheetDialog, nullptr);
  GtkWidget* destructive = GtkScreenPresenter::dialogButton(sheetDialog, sheet->destructiveButtonIndex());
  ASSERT_NE(destructive, nullptr);
  // The destructive button gets GTK's destructive-action style class.
  EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(destructive), "destructive-action"));
  // Closing a sheet is its cancel button.
  gtk_window_close(GTK_WINDOW(sheetDialog));
  settle();
  EXPECT_EQ(clicks->heard.back(), "sheet " + std::to_string(sheet->cancelButtonIndex()));
  EXPECT_EQ(presenter().dialogForPanel(*sheet), nullptr);

  std::vector<std::string> ran;
  auto controller = std::make_shared<AlertController>("提示", "已保存", AlertControllerStyle::kAlert);
  // The action records whether the root still has a presented controller when it runs; it must run
  // after the dismissal.
  controller->addAction(std::make_shared<AlertAction>("好", AlertActionStyle::kDefault, [&ran, root](AlertAction&) {
    ran.push_back(root->presentedViewController() ? "still presented" : "dismissed first");
  }));
  root->presentViewController(controller, true);
  settle();
  GtkWidget* controllerDialog = presenter().dialogForController(*controller);
  ASSERT_NE(controllerDialog, nullptr);
  // The alert controller shows as a dialog over the screen, and the shown screen stays the root.
  EXPECT_EQ(presenter().shownScreen(), root);  // the dialog is over the screen
  gtk_button_clicked(GTK_BUTTON(GtkScreenPresenter::dialogButton(controllerDialog, 0)));
  settle();
  EXPECT_EQ(ran, std::vector<std::string>{"dismissed first"});
  EXPECT_EQ(presenter().dialogForController(*controller), nullptr);
}

TEST_F(DesktopHostTest, MinimisingOrHidingTheWindowIsTheBackground) {
  // Resets the application's state so the notifications counted here start from active.
  Application::shared().resetForTesting();
  std::vector<std::string> heard;
  std::vector<NotificationCenter::Token> tokens;
  // One observer for each of the two notifications; every name heard is appended in order.
  for (const char* name : {Application::kDidEnterBackgroundNotification, Application::kWillEnterForegroundNotification}) {
    tokens.push_back(NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [&heard](const Notification& note) { heard.push_back(note.name); }));
  }
  showInNavigation(std::make_shared<ViewController>());
  EXPECT_EQ(Application::shared().applicationState(), Application::State::kActive);
  EXPECT_TRUE(heard.empty());

  // Sending the minimised state must put the application in the background.
  KovoTest::SendWindowState(presenter().window(), GDK_WINDOW_STATE_ICONIFIED);
  EXPECT_EQ(Application::shared().applicationState(), Application::State::kBackground);
  // A second iconified state while already in the background must add no notification.
  KovoTest::SendWindowState(presenter().window(), GDK_WINDOW_STATE_ICONIFIED);  // still minimised: told once
  // A state of 0 clears the minimised flag, which brings the application back to active.
  KovoTest::SendWindowState(presenter().window(), static_cast<GdkWindowState>(0));
  EXPECT_EQ(Application::shared().applicationState(), Application::State::kActive);

  // Nothing to show: the window is hidden.
  std::shared_ptr<ViewController> root = window_->rootViewController();
  // With no root view controller there is nothing to show, so the window is hidden, which counts
  // as background.
  window_->setRootViewController(nullptr);
  settle();
  // The display's own events about the hidden window arrive before it shows
  // again.
  gdk_display_sync(gdk_display_get_default());
  settle();
  EXPECT_FALSE(gtk_widget_get_visible(presenter().window()));
  EXPECT_EQ(Application::shared().applicationState(), Application::State::kBackground);
  window_->setRootViewController(root);
  settle();
  EXPECT_EQ(Application::shared().applicationState(), Application::State::kActive);
  // Two full background and foreground rounds: one from minimising, one from hiding.
  EXPECT_EQ(heard, (std::vector<std::string>{Application::kDidEnterBackgroundNotification,
                                             Application::kWillEnterForegroundNotification,
                                             Application::kDidEnterBackgroundNotification,
                                             Application::kWillEnterForegroundNotification}));
  // Observers are removed before the test ends, because their lambdas refer to the local `heard`.
  for (auto& token : tokens) NotificationCenter::defaultCenter().removeObserver(token);
  Application::shared().resetForTesting();
}

TEST_F(DesktopHostTest, ClosingTheWindowStopsTheMainLoop) {
  showInNavigation(std::make_shared<ViewController>());
  bool closed = false;
  // The close handler is what the window's close reaches; closing the window must call it.
  presenter().setCloseHandler([&closed] { closed = true; });
  gtk_window_close(GTK_WINDOW(presenter().window()));
  settle();
  EXPECT_TRUE(closed);
}

// ---- notifications ----

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session bus address must be set for these tests; without it they are skipped.
    if (!::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus of the test's own";
    SetLogSinkForTesting([this](std::string_view line) { log_.add(std::string(line)); });
    // Installs a GLib main loop for the notifier; TearDown uninstalls it only if it was installed.
    loop_ = GLibMainLoop::install();
  }
  void TearDown() override {
    SetLogSinkForTesting({});
    if (loop_) loop_->uninstall();
  }
  std::vector<std::string> logged(const std::string& part) {
    std::vector<std::string> out;
    for (const auto& line : log_.entries()) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  std::shared_ptr<GLibMainLoop> loop_;
  Trace log_;
};

TEST_F(NotifierTest, ANotificationReachesTheDesktopsServiceWithItsText) {
  KovoTest::FakeNotificationService service;
  ASSERT_TRUE(service.Start());
  int opened = 0;
  // The app name given here is checked below as both the notification's app name and its summary.
  // The callback counts openings.
  auto notifier = std::make_shared<LibnotifyNotifier>("yxquov", [&opened] { ++opened; });
  LocalNotification notification;
  notification.alertBody = "明天第一节课调到 8:30";
  notification.alertAction = "打开应用";
  notification.applicationIconBadgeNumber = 1;
  // From another thread, as messages arrive: presented on the main loop.
  std::thread([&] { notifier->presentNow(notification); }).join();
  // Waits on the GLib loop until the test's notification service has received exactly one
  // notification.
  ASSERT_TRUE(GLibMainLoop::runUntil([&] { return service.NotificationCount() == 1; }, seconds(20)));
  auto shown = service.Notifications();
  EXPECT_EQ(shown[0].appName, "yxquov");
  EXPECT_EQ(shown[0].summary, "yxquov");
  EXPECT_EQ(shown[0].body, "明天第一节课调到 8:30");
  // Actions go as key and label pairs: the default key with the alert action's text.
  EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"default", "打开应用"}));
  EXPECT_EQ(shown[0].hints["suppress-sound"], "true");
  EXPECT_EQ(notifier->shownCount(), 1);
  // A notification that gets through must log no line with the "notifications:" prefix.
  EXPECT_TRUE(logged("notifications:").empty());
}

TEST_F(NotifierTest, WithoutANotificationServiceOneLineSaysSoAndTheAppGoesOn) {
  auto notifier = std::make_shared<LibnotifyNotifier>("yxquov");
  for (int i = 0; i < 3; ++i) {
    LocalNotification notification;
    notification.alertBody = "第 " + std::to_string(i) + " 条";
    notifier->presentNow(notification);
  }
  // All three are dropped, yet only one log line reports the missing service.
  EXPECT_EQ(notifier->droppedCount(), 3);
  auto lines = logged("notifications:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no notification service"), std::string::npos) << lines[0];
  // The main loop still serves work.
  bool ran = false;
  // Work posted to the main dispatch queue must still run on the GLib loop after the failures.
  DispatchQueue::main().async([&ran] { ran = true; });
  EXPECT_TRUE(GLibMainLoop::runUntil([&] { return ran; }, seconds(5)));

  // Once a service is there, notifications get through again.
  KovoTest::FakeNotificationService service;
  ASSERT_TRUE(service.Start());
  LocalNotification later;
  later.alertBody = "恢复";
  notifier->presentNow(later);
  // Called on the main thread, the notification reaches the service without the loop being run,
  // and the notifier counts it as shown.
  EXPECT_EQ(service.NotificationCount(), 1u);
  EXPECT_EQ(notifier->shownCount(), 1);
}

}  // namespace
}  // namespace kovo
