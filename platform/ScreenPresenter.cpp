/*
 * Holds the process-wide presenter and turns each structural change into one text line for the
 * recording presenter. Each handler writes a fixed prefix followed by screen names, and Name
 * writes untitled screens as "<untitled>".
 */
#include "platform/ScreenPresenter.h"

#include "platform/AlertPanel.h"
#include "platform/NavigationController.h"
#include "platform/SharedInstance.h"
#include "platform/ViewController.h"
#include "platform/Window.h"

namespace kovo {
namespace {

SharedInstance<ScreenPresenter>& Shared() {
  // The factory yields a RecordingScreenPresenter for the slot to use as its default; the slot
  // itself is never destroyed.
  static auto* slot = new SharedInstance<ScreenPresenter>([]() -> std::shared_ptr<ScreenPresenter> {
    return std::make_shared<RecordingScreenPresenter>();
  });
  return *slot;
}

std::string Name(const ViewController& controller) {
  return controller.title().empty() ? "<untitled>" : controller.title();
}

}  // namespace

std::shared_ptr<ScreenPresenter> ScreenPresenter::shared() { return Shared().get(); }

void ScreenPresenter::setShared(std::shared_ptr<ScreenPresenter> presenter) {
  Shared().set(std::move(presenter));
}

std::vector<std::string> RecordingScreenPresenter::takeEvents() {
  std::vector<std::string> out;
  // Swapping hands back every line so far and leaves the list empty for the next step.
  out.swap(events_);
  return out;
}

void RecordingScreenPresenter::windowChanged(Window& window) {
  const auto& root = window.rootViewController();
  events_.push_back("window " + (root ? Name(*root) : std::string("<none>")));
}

void RecordingScreenPresenter::navigationStackChanged(NavigationController& navigation,
                                                      bool /*animated*/) {
  std::string line = "stack";
  // The first name follows a space and later ones follow " > ": a stack of Root and Demo gives
  // "stack Root > Demo", and an empty stack gives just "stack".
  const char* separator = " ";
  for (const auto& controller : navigation.viewControllers()) {
    line += separator + Name(*controller);
    separator = " > ";
  }
  events_.push_back(line);
}

void RecordingScreenPresenter::navigationBarChanged(NavigationController& navigation) {
  events_.push_back(navigation.isNavigationBarHidden() ? "bar hidden" : "bar");
}

void RecordingScreenPresenter::viewControllerPresented(ViewController& /*presenting*/,
                                                       ViewController& presented,
                                                       bool /*animated*/) {
  events_.push_back("present " + Name(presented));
}

void RecordingScreenPresenter::viewControllerDismissed(ViewController& presented,
                                                       bool /*animated*/) {
  events_.push_back("dismiss " + Name(presented));
}

void RecordingScreenPresenter::alertShown(AlertPanel& alert) {
  // Alert titles are written as given, with no "<untitled>" for an empty one.
  events_.push_back("alert " + alert.title());
}

void RecordingScreenPresenter::alertDismissed(AlertPanel& alert, int buttonIndex) {
  events_.push_back("alert-dismiss " + alert.title() + " " + std::to_string(buttonIndex));
}

void RecordingScreenPresenter::viewChanged(View& /*view*/) { ++viewChanges_; }

}  // namespace kovo
