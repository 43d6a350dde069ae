/*
 * Handles the launch: a window the size of the main screen, messaging started with the configured
 * key, then the root screen inside a navigation controller.
 */
#include "app/AppDelegate.h"

#include "app/AppConstants.h"
#include "app/MessagingService.h"
#include "app/RootViewController.h"
#include "platform/NavigationController.h"
#include "platform/Screen.h"
#include "platform/Window.h"

bool AppDelegate::applicationDidFinishLaunchingWithOptions(const kovo::Json&) {
  window = std::make_shared<kovo::Window>(kovo::Screen::mainBounds());
  MessagingService::shared()->initWithAppKey(kMessagingAppKey());
  auto root = std::make_shared<RootViewController>();
  // The navigation controller is the window's root, so the screens can push and pop on it.
  window->setRootViewController(kovo::NavigationController::withRootViewController(root));
  // Loads the root screen's view, which sets the screen up.
  window->makeKeyAndVisible();
  return true;
}
