/*
 * Exercises the kovo screen platform through a fixture that installs a recording screen presenter
 * and a 320 by 568 main screen before each test, and resets shared alert, responder, notification
 * and presenter state afterwards. Probe screens append their lifecycle calls to the fixture's
 * trace. take() hands the trace over and empties it, so each expectation sees only the calls made
 * since the last take. The tests drive navigation stacks, presentations, alerts, action sheets,
 * view trees, controls, text fields, tables, memory warnings and bar items. They check both the
 * trace and the presenter's event strings.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ActionSheet.h"
#include "platform/ActivityIndicatorView.h"
#include "platform/AlertController.h"
#include "platform/AlertView.h"
#include "platform/BarButtonItem.h"
#include "platform/Button.h"
#include "platform/Label.h"
#include "platform/NavigationBar.h"
#include "platform/NavigationController.h"
#include "platform/NotificationCenter.h"
#include "platform/Screen.h"
#include "platform/ScreenPresenter.h"
#include "platform/TableView.h"
#include "platform/TextField.h"
#include "platform/ViewController.h"
#include "platform/Window.h"

namespace kovo {
namespace {

using Trace = std::vector<std::string>;

// A screen that writes its lifecycle calls to a shared trace.
class Probe : public ViewController {
 public:
  // Setting the title to the name lets title() checks, such as the one after the alert action,
  // find this screen by name.
  Probe(std::string name, Trace& trace) : name_(std::move(name)), trace_(trace) {
    setTitle(name_);
  }
  // Each override appends "<name> <event>" to the shared trace and ignores the animated flag, so
  // animated and unanimated transitions trace alike.
  void viewDidLoad() override { trace_.push_back(name_ + " load"); }
  void viewWillAppear(bool) override { trace_.push_back(name_ + " will-appear"); }
  void viewDidAppear(bool) override { trace_.push_back(name_ + " did-appear"); }
  void viewWillDisappear(bool) override { trace_.push_back(name_ + " will-disappear"); }
  void viewDidDisappear(bool) override { trace_.push_back(name_ + " did-disappear"); }
  void didReceiveMemoryWarning() override { trace_.push_back(name_ + " memory"); }

 private:
  std::string name_;
  // A reference to the fixture's trace, so a Probe must not be used after the fixture that created
  // it is gone.
  Trace& trace_;
};

class ScreensTest : public ::testing::Test {
 protected:
  // The presenter is installed before any window exists so every stack change, presentation and
  // alert in the test reaches it; the main bounds give the 320-point width seen in the navigation
  // bar check.
  void SetUp() override {
    presenter_ = std::make_shared<RecordingScreenPresenter>();
    ScreenPresenter::setShared(presenter_);
    Screen::setMainBounds({0, 0, 320, 568});
  }
  // Clears process-wide state a test may leave behind, so no test sees another's shown alerts,
  // first responder, keyboard observers or presenter.
  void TearDown() override {
    AlertPanel::resetForTesting();
    TextField::resignCurrentFirstResponder();
    NotificationCenter::defaultCenter().resetForTesting();
    ScreenPresenter::setShared(nullptr);
  }

  // Every probe shares trace_, so calls from all screens interleave in one ordered list.
  std::shared_ptr<Probe> probe(const std::string& name) {
    return std::make_shared<Probe>(name, trace_);
  }

  // A key window whose root is a navigation controller over `root`.
  std::shared_ptr<NavigationController> showInWindow(std::shared_ptr<ViewController> root) {
    auto navigation = NavigationController::withRootViewController(std::move(root));
    window_ = std::make_shared<Window>();
    window_->setRootViewController(navigation);
    // makeKeyAndVisible is the step that loads and shows the root; before it nothing is traced, as
    // the first test checks.
    window_->makeKeyAndVisible();
    return navigation;
  }

  // std::exchange returns the recorded calls and leaves trace_ empty, so calling take() and
  // dropping the result discards setup noise.
  Trace take() { return std::exchange(trace_, {}); }

  Trace trace_;
  std::shared_ptr<RecordingScreenPresenter> presenter_;
  // Holding the window here keeps it alive until the test ends.
  std::shared_ptr<Window> window_;
};

TEST_F(ScreensTest, TheWindowShowsItsRootThroughTheNavigationController) {
  auto root = probe("Root");
  auto navigation = NavigationController::withRootViewController(root);
  EXPECT_FALSE(root->isViewLoaded());  // nothing loads before the window shows
  window_ = std::make_shared<Window>();
  window_->setRootViewController(navigation);
  // Giving a window its root before it is key and visible still produces no lifecycle calls.
  EXPECT_TRUE(take().empty());
  window_->makeKeyAndVisible();

  // The navigation controller is no Probe, so only the root's load and appear calls show.
  EXPECT_EQ(take(), (Trace{"Root load", "Root will-appear", "Root did-appear"}));
  EXPECT_EQ(Window::keyWindow(), window_);
  EXPECT_EQ(window_->visibleViewController(), root);
  EXPECT_EQ(root->navigationController(), navigation);
  // The view tree is window, then navigation view, then root view.
  EXPECT_EQ(root->view()->superview(), navigation->view());
  EXPECT_EQ(navigation->view()->superview(), window_);
  // The bar spans the 320-point width set in SetUp and is 44 high.
  EXPECT_EQ(navigation->navigationBar()->bounds(), (Rect{0, 0, 320, 44}));
  EXPECT_TRUE(root->isOnScreen());
}

TEST_F(ScreensTest, PushAndPopRunTheAppearanceCallsInOrder) {
  auto root = probe("Root");
  auto navigation = showInWindow(root);
  // Discards the calls and events from showing the root so the checks below see only the push.
  take();
  presenter_->takeEvents();

  auto demo = probe("Demo");
  navigation->pushViewController(demo, true);
  // On push the old top's will-disappear comes first, then the new screen loads and gets
  // will-appear, then both did- calls, old screen first.
  EXPECT_EQ(take(), (Trace{"Root will-disappear", "Demo load", "Demo will-appear",
                           "Root did-disappear", "Demo did-appear"}));
  // The presenter gets one "stack" event listing titles from bottom to top, joined by " > ".
  EXPECT_EQ(presenter_->takeEvents(), (std::vector<std::string>{"stack Root > Demo"}));
  EXPECT_EQ(navigation->topViewController(), demo);
  EXPECT_EQ(demo->navigationController(), navigation);
  EXPECT_EQ(window_->visibleViewController(), demo);
  EXPECT_EQ(demo->view()->superview(), navigation->view());
  // The covered screen's view is detached, so only the top screen's view sits in the navigation
  // view.
  EXPECT_EQ(root->view()->superview(), nullptr);
  EXPECT_TRUE(navigation->isBackButtonShown());

  // tapBackButton pops one screen and returns true; with only the root left, the back button is
  // hidden and a further tap returns false.
  EXPECT_TRUE(navigation->tapBackButton());
  // Root is not loaded again on pop, because its view stayed loaded while covered.
  EXPECT_EQ(take(), (Trace{"Demo will-disappear", "Root will-appear", "Demo did-disappear",
                           "Root did-appear"}));
  // A popped screen loses both its parent and its navigation controller.
  EXPECT_EQ(demo->parentViewController(), nullptr);
  EXPECT_EQ(demo->navigationController(), nullptr);
  EXPECT_FALSE(navigation->isBackButtonShown());
  EXPECT_FALSE(navigation->tapBackButton());
  EXPECT_EQ(navigation->popViewControllerAnimated(true), nullptr);  // the root stays
  EXPECT_EQ(navigation->viewControllers().size(), 1u);
}

TEST_F(ScreensTest, StackOperations) {
  auto root = probe("Root");
  auto navigation = showInWindow(root);
  auto a = probe("A");
  auto b = probe("B");
  auto c = probe("C");
  navigation->pushViewController(a, false);
  navigation->pushViewController(b, false);
  navigation->pushViewController(c, false);
  take();

  // Only the screens that were on top get calls; B never appeared.
  auto popped = navigation->popToViewController(a, true);
  // popToViewController returns the removed screens from bottom to top, here B then C.
  EXPECT_EQ(popped, (std::vector<std::shared_ptr<ViewController>>{b, c}));
  EXPECT_EQ(take(), (Trace{"C will-disappear", "A will-appear", "C did-disappear",
                           "A did-appear"}));
  // With A on top of Root, popping to the root removes exactly one screen.
  EXPECT_EQ(navigation->popToRootViewControllerAnimated(false).size(), 1u);
  EXPECT_EQ(navigation->topViewController(), root);

  // A screen can be in one place only.
  navigation->pushViewController(root, false);
  // Pushing a screen that is already in the stack is ignored, so the count stays at 1.
  EXPECT_EQ(navigation->viewControllers().size(), 1u);
  // Duplicates are dropped and the first copy is kept, so {root, a, a, b} becomes {root, a, b}.
  navigation->setViewControllers({root, a, a, b}, false);
  EXPECT_EQ(navigation->viewControllers(),
            (std::vector<std::shared_ptr<ViewController>>{root, a, b}));
  auto other = NavigationController::withRootViewController(probe("X"));
  // A already belongs to the first stack, so the other stack refuses it and keeps only X.
  other->pushViewController(a, false);
  EXPECT_EQ(other->viewControllers().size(), 1u);
}

TEST_F(ScreensTest, AnOffScreenStackLoadsNothingUntilShown) {
  auto navigation = NavigationController::withRootViewController(probe("Root"));
  auto demo = probe("Demo");
  // Pushing onto a stack that is in no window neither loads nor traces anything.
  navigation->pushViewController(demo, true);
  EXPECT_TRUE(take().empty());
  EXPECT_FALSE(demo->isViewLoaded());
  window_ = std::make_shared<Window>();
  window_->setRootViewController(navigation);
  window_->makeKeyAndVisible();
  // Only the top screen loads when shown; Root, covered by Demo, gets no calls at all.
  EXPECT_EQ(take(), (Trace{"Demo load", "Demo will-appear", "Demo did-appear"}));
}

TEST_F(ScreensTest, PresentationsShowOverTheScreenAndAreDismissedOnce) {
  auto root = probe("Root");
  auto navigation = showInWindow(root);
  take();
  presenter_->takeEvents();

  auto modal = probe("Modal");
  bool presented = false;
  // The completion runs before presentViewController returns, as the next check shows.
  root->presentViewController(modal, true, [&] { presented = true; });
  EXPECT_TRUE(presented);
  // Presenting adds only the modal's calls; the presenting root gets no disappear calls.
  EXPECT_EQ(take(), (Trace{"Modal load", "Modal will-appear", "Modal did-appear"}));
  EXPECT_EQ(presenter_->takeEvents(), (std::vector<std::string>{"present Modal"}));
  EXPECT_EQ(window_->visibleViewController(), modal);
  EXPECT_EQ(modal->presentingViewController(), root);
  // The presented screen reports its presenter's navigation controller although it was never
  // pushed.
  EXPECT_EQ(modal->navigationController(), navigation);

  // One presentation at a time.
  bool second = false;
  // While Modal is shown, a second presentation is refused and its completion does not run.
  root->presentViewController(probe("Other"), true, [&] { second = true; });
  EXPECT_FALSE(second);
  EXPECT_EQ(root->presentedViewController(), modal);

  bool dismissed = false;
  // Dismissing from the presented screen itself works, and its completion runs at once.
  modal->dismissViewControllerAnimated(true, [&] { dismissed = true; });
  EXPECT_TRUE(dismissed);
  // As with presenting, Root gets no appear calls when the modal goes.
  EXPECT_EQ(take(), (Trace{"Modal will-disappear", "Modal did-disappear"}));
  EXPECT_EQ(presenter_->takeEvents(), (std::vector<std::string>{"dismiss Modal"}));
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(window_->visibleViewController(), root);

  bool again = false;
  // With nothing presented, dismissing does nothing: no completion and no calls.
  root->dismissViewControllerAnimated(true, [&] { again = true; });
  EXPECT_FALSE(again);
  EXPECT_TRUE(take().empty());
}

TEST_F(ScreensTest, PoppingAScreenTakesDownWhatItPresents) {
  auto root = probe("Root");
  auto navigation = showInWindow(root);
  auto pushed = probe("Pushed");
  navigation->pushViewController(pushed, false);
  auto modal = probe("Modal");
  // The pushed screen, not the root, presents Modal.
  pushed->presentViewController(modal, false);
  take();
  // Popping first takes the modal fully down, then runs the usual pop order between Pushed and
  // Root.
  navigation->popViewControllerAnimated(true);
  EXPECT_EQ(take(), (Trace{"Modal will-disappear", "Modal did-disappear",
                           "Pushed will-disappear", "Root will-appear",
                           "Pushed did-disappear", "Root did-appear"}));
  EXPECT_EQ(modal->presentingViewController(), nullptr);
}

TEST_F(ScreensTest, AlertControllerDismissesBeforeItsActionRuns) {
  auto root = probe("Root");
  auto navigation = showInWindow(root);
  auto alert = std::make_shared<AlertController>("提示1", "点击了按钮11",
                                                 AlertControllerStyle::kAlert);
  // Starts non-null so the check below proves the action really ran and read a null presented
  // screen.
  std::shared_ptr<ViewController> presentedDuringAction = root;
  alert->addAction(std::make_shared<AlertAction>(
      "确定", AlertActionStyle::kDefault, [&](AlertAction&) {
        // Reading what root presents from inside the action shows whether the alert is already
        // gone when the handler runs.
        presentedDuringAction = root->presentedViewController();
        // The push shows in the presenter's events after the alert's dismissal.
        navigation->pushViewController(probe("Demo"), true);
      }));
  auto disabled = std::make_shared<AlertAction>("停用", AlertActionStyle::kCancel);
  // A disabled action cannot be tapped; tapping it by title returns false.
  disabled->setEnabled(false);
  alert->addAction(disabled);
  root->presentViewController(alert, true);
  EXPECT_EQ(window_->visibleViewController(), alert);
  presenter_->takeEvents();

  // Taps fail for a disabled action, an unknown title and an index past the two actions.
  EXPECT_FALSE(alert->tapActionTitled("停用"));
  EXPECT_FALSE(alert->tapActionTitled("没有"));
  EXPECT_FALSE(alert->tapActionAtIndex(5));
  EXPECT_TRUE(alert->tapActionTitled("确定"));
  EXPECT_EQ(presentedDuringAction, nullptr);
  // The dismissal is reported before the push that the action made.
  EXPECT_EQ(presenter_->takeEvents(),
            (std::vector<std::string>{"dismiss 提示1", "stack Root > Demo"}));
  EXPECT_EQ(window_->visibleViewController()->title(), "Demo");
}

// Records what an alert view's delegate hears.
class AlertListener : public AlertViewDelegate {
 public:
  // Records the alert's visibility at the moment of the click, showing whether the alert is still
  // up when the delegate hears it.
  void alertView(AlertView& alert, int index) override {
    heard.push_back("click " + alert.title() + " " + std::to_string(index) + " visible=" +
                    std::to_string(alert.isVisible()));
  }
  // Hears every dismissal, whether it came from a click or from code.
  void alertViewDidDismissWithButtonIndex(AlertView& alert, int index) override {
    heard.push_back("dismissed " + alert.title() + " " + std::to_string(index));
  }
  std::vector<std::string> heard;
};

TEST_F(ScreensTest, AlertViewClicksAreToldBeforeDismissalButDismissalByCodeIsNoClick) {
  auto listener = std::make_shared<AlertListener>();
  // The cancel title takes index 0 and the other titles follow from index 1.
  auto exit = std::make_shared<AlertView>("是否退出？", "", listener, "确定",
                                          std::vector<std::string>{"取消"});
  exit->setTag(11);
  EXPECT_EQ(exit->cancelButtonIndex(), 0);
  EXPECT_EQ(exit->firstOtherButtonIndex(), 1);
  EXPECT_EQ(exit->buttonTitles(), (std::vector<std::string>{"确定", "取消"}));
  EXPECT_FALSE(exit->clickButtonAtIndex(0));  // not shown yet
  exit->show();
  exit->show();  // once only
  EXPECT_EQ(AlertView::visibleAlerts().size(), 1u);
  EXPECT_EQ(AlertView::topAlert(), exit);
  // Index 2 is past the two buttons, so nothing happens.
  EXPECT_FALSE(exit->clickButtonAtIndex(2));
  // "取消" is found at index 1; the delegate hears the click while the alert is still visible, then
  // the dismissal.
  EXPECT_TRUE(exit->clickButtonTitled("取消"));
  EXPECT_EQ(listener->heard,
            (std::vector<std::string>{"click 是否退出？ 1 visible=1", "dismissed 是否退出？ 1"}));
  EXPECT_FALSE(exit->isVisible());
  EXPECT_EQ(AlertView::topAlert(), nullptr);

  // The loading alert: no buttons, an indicator inside, dismissed by code.
  listener->heard.clear();
  // No cancel title and no other titles, so the alert has no buttons and cancelButtonIndex is -1.
  auto loading = std::make_shared<AlertView>("", "正在读取", listener);
  auto indicator = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::kWhite);
  indicator->setFrame({120, 48, 37, 37});
  loading->addSubview(indicator);
  indicator->startAnimating();
  EXPECT_EQ(loading->cancelButtonIndex(), -1);
  loading->show();
  EXPECT_FALSE(loading->clickButtonAtIndex(0));  // a person cannot close it
  int clicks = 0;
  loading->setClickHandler([&](AlertView&, int) { ++clicks; });
  // Dismissing by code with index 0 reaches the dismiss delegate but not the click handler, so
  // clicks stays 0.
  loading->dismissWithClickedButtonIndex(0, true);
  loading->dismissWithClickedButtonIndex(0, true);  // not shown any more: nothing
  EXPECT_EQ(clicks, 0);
  // The empty title leaves two spaces in the record.
  EXPECT_EQ(listener->heard, (std::vector<std::string>{"dismissed  0"}));
  // Each show and dismissal reaches the presenter, the dismissal with its button index; the empty
  // title leaves "alert " with a trailing space.
  EXPECT_EQ(presenter_->takeEvents(),
            (std::vector<std::string>{"alert 是否退出？", "alert-dismiss 是否退出？ 1",
                                      "alert ", "alert-dismiss  0"}));
}

TEST_F(ScreensTest, AlertsStackAndAClickHandlerMayShowTheNextOne) {
  // An empty weak delegate: these alerts report only through their handlers.
  auto first = std::make_shared<AlertView>("签到成功", "", std::weak_ptr<AlertViewDelegate>(),
                                           "确定");
  auto second = std::make_shared<AlertView>("本机器已经绑定", "",
                                            std::weak_ptr<AlertViewDelegate>(), "确定");
  std::vector<std::string> order;
  // The click handler shows the next alert while the first one is still up.
  first->setClickHandler([&](AlertView& alert, int index) {
    order.push_back("click " + alert.title() + " " + std::to_string(index));
    second->show();
  });
  first->setDismissHandler([&](AlertView& alert, int) { order.push_back("gone " + alert.title()); });
  first->show();
  EXPECT_TRUE(first->clickButtonAtIndex(0));
  // The click is handled before the dismiss handler runs.
  EXPECT_EQ(order, (std::vector<std::string>{"click 签到成功 0", "gone 签到成功"}));
  // The first alert is removed even though the second was shown during its click, so only the
  // second stays visible.
  EXPECT_EQ(AlertView::visibleAlerts(), (std::vector<std::shared_ptr<AlertView>>{second}));
}

class SheetListener : public ActionSheetDelegate {
 public:
  // Maps the clicked index back to its title so the test can check which button was hit.
  void actionSheet(ActionSheet& sheet, int index) override {
    heard.push_back(sheet.buttonTitleAtIndex(index));
  }
  std::vector<std::string> heard;
};

TEST_F(ScreensTest, ActionSheetsOrderDestructiveOthersThenCancel) {
  auto listener = std::make_shared<SheetListener>();
  // With one destructive title and two other titles, the cancel button lands at index 3.
  auto sheet = std::make_shared<ActionSheet>("选择", listener, "取消", "删除",
                                             std::vector<std::string>{"照相", "我的相册"});
  EXPECT_EQ(sheet->buttonTitles(),
            (std::vector<std::string>{"删除", "照相", "我的相册", "取消"}));
  EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
  EXPECT_EQ(sheet->cancelButtonIndex(), 3);
  auto host = std::make_shared<View>(Rect{0, 0, 320, 568});
  // A sheet shown in a view counts as the top action sheet but not as an alert.
  sheet->showInView(host);
  EXPECT_EQ(sheet->shownInView(), host);
  EXPECT_EQ(ActionSheet::topActionSheet(), sheet);
  EXPECT_EQ(AlertView::topAlert(), nullptr);
  // Index 2 is the second of the other titles.
  EXPECT_TRUE(sheet->clickButtonAtIndex(2));
  EXPECT_EQ(listener->heard, (std::vector<std::string>{"我的相册"}));
  EXPECT_EQ(ActionSheet::topActionSheet(), nullptr);
}

TEST_F(ScreensTest, ViewTreesFindByTagAndTextAndRefuseCycles) {
  auto root = std::make_shared<View>(Rect{0, 0, 320, 568});
  auto panel = std::make_shared<View>(Rect{0, 0, 100, 100});
  auto label = std::make_shared<Label>(Rect{0, 0, 50, 20});
  label->setText("V.3.1.11");
  auto button = std::make_shared<Button>(Rect{20, 20, 40, 40});
  button->setTitle("返回");
  auto hidden = std::make_shared<Label>();
  hidden->setText("secret");
  hidden->setHidden(true);
  auto web = std::make_shared<View>(Rect{0, 0, 320, 518});
  web->setTag(1992);
  panel->addSubview(label);
  panel->addSubview(web);
  root->addSubview(panel);
  root->addSubview(button);
  root->addSubview(hidden);

  // The tagged view is found inside the nested panel.
  EXPECT_EQ(root->viewWithTag(1992), web);
  EXPECT_EQ(root->viewWithTag(0), root);  // the view itself comes first
  EXPECT_EQ(root->viewWithTag(7), nullptr);
  // Texts come in tree order, the label inside the panel before the button's title, and the hidden
  // label is left out.
  EXPECT_EQ(root->visibleTexts(), (std::vector<std::string>{"V.3.1.11", "返回"}));
  EXPECT_EQ(root->findVisibleByText("返回"), button);
  EXPECT_EQ(root->findVisibleByText("secret"), nullptr);
  // findAll matches by type and counts the hidden label too.
  EXPECT_EQ(root->findAll<Label>().size(), 2u);

  // Moving a view takes it out of its old superview; a view never
  // contains itself or an ancestor.
  root->addSubview(web);
  EXPECT_EQ(web->superview(), root);
  // After web moves to root, the panel keeps only the label.
  EXPECT_EQ(panel->subviews().size(), 1u);
  // Adding an ancestor as a subview, or a view to itself, is refused and changes nothing.
  web->addSubview(root);
  root->addSubview(root);
  EXPECT_EQ(root->superview(), nullptr);
  EXPECT_TRUE(web->subviews().empty());

  // insertSubview at 0 moves the already-present button to the front of the list;
  // bringSubviewToFront moves it to the end.
  root->insertSubview(button, 0);
  EXPECT_EQ(root->subviews().front(), button);
  root->bringSubviewToFront(button);
  EXPECT_EQ(root->subviews().back(), button);
  button->removeFromSuperview();
  EXPECT_EQ(button->superview(), nullptr);
  // A removed view no longer turns up in text searches of its old tree.
  EXPECT_EQ(root->findVisibleByText("返回"), nullptr);
}

TEST_F(ScreensTest, ControlsRunOnlyTheActionsOfTheirEvents) {
  auto button = std::make_shared<Button>(Rect{20, 20, 40, 40});
  std::vector<std::string> heard;
  button->addTarget([&](Control&) { heard.push_back("drag"); }, kControlEventTouchDragInside);
  button->tap();
  EXPECT_TRUE(heard.empty());  // a tap is no drag inside
  button->sendActionsForControlEvents(kControlEventTouchDragInside);
  EXPECT_EQ(heard, (std::vector<std::string>{"drag"}));

  heard.clear();
  button->addTarget([&](Control&) { heard.push_back("up"); }, kControlEventTouchUpInside);
  button->addTarget([&](Control&) { heard.push_back("any"); }, kControlEventAllTouchEvents);
  button->tap();
  // A tap first sends an event that only the all-touch target matches, then touch-up-inside, which
  // runs the up and all-touch targets in the order they were added; the drag target hears neither.
  EXPECT_EQ(heard, (std::vector<std::string>{"any", "up", "any"}));
  heard.clear();
  // Disabled or hidden controls ignore taps, so nothing is heard below.
  button->setEnabled(false);
  button->tap();
  button->setEnabled(true);
  button->setHidden(true);
  button->tap();
  EXPECT_TRUE(heard.empty());

  // An action may drop the last reference to its control.
  auto holder = std::make_shared<View>();
  auto self = std::make_shared<Button>();
  holder->addSubview(self);
  // The action removes the button from its holder, dropping the last strong reference apart from
  // the temporary made by weak.lock().
  self->addTarget([](Control& control) { control.removeFromSuperview(); },
                  kControlEventTouchUpInside);
  std::weak_ptr<Button> weak = self;
  self.reset();
  // tap must finish while that temporary is the only owner; once the statement ends, the button is
  // destroyed.
  weak.lock()->tap();
  EXPECT_TRUE(weak.expired());
}

TEST_F(ScreensTest, TextFieldsAskForTheKeyboardAndObserversCanRefuseIt) {
  auto container = std::make_shared<View>(Rect{0, 0, 320, 568});
  auto field = std::make_shared<TextField>(Rect{0, 0, 140, 30});
  field->setPlaceholder("请输选择学号");
  container->addSubview(field);
  // With no text, displayText shows the placeholder.
  EXPECT_EQ(field->displayText(), "请输选择学号");

  int shown = 0;
  auto token = NotificationCenter::defaultCenter().addObserver(
      TextField::kKeyboardWillShowNotification, nullptr, [&](const Notification&) { ++shown; });
  // Typing is rejected until the field is first responder.
  EXPECT_FALSE(field->typeText("x"));
  // Tapping makes the field first responder and posts the keyboard-will-show notification once.
  field->tap();
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(field->isFirstResponder());
  EXPECT_TRUE(field->typeText("S2001"));
  EXPECT_EQ(field->displayText(), "S2001");
  // endEditing on the container resigns the field inside it.
  container->endEditing(true);
  EXPECT_FALSE(field->isFirstResponder());

  // A control that keeps the keyboard away ends editing when it shows.
  auto refuser = NotificationCenter::defaultCenter().addObserver(
      TextField::kKeyboardWillShowNotification, nullptr,
      [&](const Notification&) { container->endEditing(true); });
  // Both observers run: the counter reaches 2 and the refuser ends editing, so
  // becomeFirstResponder reports false.
  EXPECT_FALSE(field->becomeFirstResponder());
  // The tap is refused the same way and posts a third notification, leaving no first responder.
  field->tap();
  EXPECT_EQ(TextField::currentFirstResponder(), nullptr);
  EXPECT_EQ(shown, 3);
  NotificationCenter::defaultCenter().removeObserver(refuser);
  NotificationCenter::defaultCenter().removeObserver(token);

  // With both observers removed, the field can become first responder again.
  EXPECT_TRUE(field->becomeFirstResponder());
  field.reset();
  container.reset();
  EXPECT_EQ(TextField::currentFirstResponder(), nullptr);  // held weakly
}

// A list of texts as a table's data source and delegate.
class Rows : public TableViewDataSource, public TableViewDelegate {
 public:
  explicit Rows(std::vector<std::string> texts) : texts(std::move(texts)) {}
  // Returns the count whatever the section; the table itself reports one section and refuses taps
  // in section 1.
  int tableView(TableView&, int) override { return static_cast<int>(texts.size()); }
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&,
                                                                IndexPath path) override {
    auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::kDefault, "Cell");
    // path.row indexes texts directly, so the table must ask only for rows below the count.
    cell->textLabel()->setText(texts[static_cast<size_t>(path.row)]);
    return cell;
  }
  void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath path) override {
    selected.push_back(path.row);
  }
  std::vector<std::string> texts;
  std::vector<int> selected;
};

TEST_F(ScreensTest, TablesReadTheirRowsAndReportTaps) {
  auto table = std::make_shared<TableView>(Rect{0, 30, 140, 0});
  auto rows = std::make_shared<Rows>(std::vector<std::string>{"S1", "S2", "S3"});
  table->setDataSource(rows);
  table->setDelegate(rows);
  table->setRowHeight(35);
  EXPECT_EQ(table->numberOfSections(), 1);
  EXPECT_EQ(table->cellTexts(), (std::vector<std::string>{"S1", "S2", "S3"}));
  EXPECT_EQ(table->heightForRow({0, 1}), 35);
  // Row 3 is past the three rows, so there is no cell.
  EXPECT_EQ(table->cellForRow({0, 3}), nullptr);
  EXPECT_TRUE(table->tapRow({0, 2}));
  EXPECT_FALSE(table->tapRow({0, 3}));
  // Section 1 does not exist.
  EXPECT_FALSE(table->tapRow({1, 0}));
  EXPECT_EQ(rows->selected, (std::vector<int>{2}));
  // The one successful tap both selects the row and tells the delegate.
  EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));
  table->setHidden(true);
  // A hidden table ignores taps.
  EXPECT_FALSE(table->tapRow({0, 0}));
  rows.reset();  // held weakly
  // With the data source gone, the table reports zero rows.
  EXPECT_EQ(table->numberOfRowsInSection(0), 0);
}

TEST_F(ScreensTest, MemoryWarningsReachEveryScreenOfTheWindow) {
  auto root = probe("Root");
  auto navigation = showInWindow(root);
  navigation->pushViewController(probe("Scan"), false);
  navigation->topViewController()->presentViewController(probe("Modal"), false);
  take();
  window_->sendMemoryWarning();
  // The covered root, the pushed screen and the modal it presents all get the warning, in that
  // order.
  EXPECT_EQ(take(), (Trace{"Root memory", "Scan memory", "Modal memory"}));
}

TEST_F(ScreensTest, NavigationItemsAndTheBarTellTheHost) {
  auto root = probe("Root");
  auto navigation = showInWindow(root);
  presenter_->takeEvents();
  auto title = std::make_shared<Label>(Rect{0, 0, 420, 36});
  title->setText("V.3.1.11");
  root->navigationItem().setTitleView(title);
  int refreshed = 0;
  root->navigationItem().setRightBarButtonItem(std::make_shared<BarButtonItem>(
      BarButtonSystemItem::kRefresh, [&](BarButtonItem&) { ++refreshed; }));
  navigation->navigationBar()->setTranslucent(false);
  navigation->setNavigationBarHidden(true, false);
  // Hiding the bar is reported as "bar hidden", after two plain "bar" events from the earlier
  // changes.
  EXPECT_EQ(presenter_->takeEvents(), (std::vector<std::string>{"bar", "bar", "bar hidden"}));
  EXPECT_TRUE(navigation->navigationBar()->isHidden());
  // Tapping the bar item runs the handler given with it.
  root->navigationItem().rightBarButtonItem()->tap();
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(root->navigationItem().titleView(), title);
}

}  // namespace
}  // namespace kovo
