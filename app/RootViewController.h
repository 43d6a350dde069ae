#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/MessagingService.h"
#include "app/PassTrendValueDelegate.h"
#include "platform/AlertView.h"
#include "platform/AudioRecorder.h"
#include "platform/CentralManager.h"
#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/MessageComposeViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/ViewController.h"
#include "platform/WebView.h"

class PageCommandHandler;
class ScriptBridge;

// The app's one screen under the navigation bar: the school platform's
// pages in a web view (the subview tagged kWebViewTag), the bridge handler
// "yxquov" that runs the pages' commands, the refresh button, the result
// pages of the capture screens, and a local notification for every
// incoming text message. It is the delegate of its alerts, the text
// message composer, the audio recorder and the Bluetooth central manager,
// and the messaging receiver.
//
// Thread contract: main thread only, except onReceived, which the
// messaging stack calls on its work thread and which touches no member.
class RootViewController : public kovo::ViewController,
                           public kovo::WebViewDelegate,
                           public kovo::AlertViewDelegate,
                           public kovo::MessageComposeViewControllerDelegate,
                           public kovo::AudioRecorderDelegate,
                           public kovo::CentralManagerDelegate,
                           public MessageReceiver,
                           public PassTrendValueDelegate {
 public:
  using CompletionHandler = void (RootViewController::*)(const kovo::Notification&);

  RootViewController();
  ~RootViewController() override;

  void viewDidLoad() override;
  void didReceiveMemoryWarning() override;

  // --- Members ---------------------------------------------------------------
  // The loading alert "正在读取" (made by the set-up).
  const std::shared_ptr<kovo::AlertView>& myAlert() const { return myAlert_; }
  const std::shared_ptr<ScriptBridge>& bridge() const { return bridge_; }
  // The central manager of the current attendance scan.
  std::shared_ptr<kovo::CentralManager> manager;
  // The recorder of the page's recorder commands.
  std::shared_ptr<kovo::AudioRecorder> audioRecorder;

  // The web view: the subview tagged kWebViewTag; null before the set-up.
  std::shared_ptr<kovo::WebView> webView();

  // --- Device facts -------------------------------------------------------
  static std::string platform();  // the model name
  static std::string getID();     // a new device id
  // A new image of `size` with `image` in the middle third of its width,
  // 10 points from the top, half as tall, on a transparent ground.
  static kovo::Image scaleToSize(const kovo::Image& image, kovo::Size size);

  // --- Actions and callbacks ---------------------------------------------
  void quovRefresh();
  // Loads a page of the platform in the web view.
  void loadAddress(const std::string& address);
  // Shows an alert view with the title, no message, this screen as its
  // delegate and the one button "确定".
  void showAlert(const std::string& title, int tag);
  // Pushes a screen over this one, animated.
  void pushScreen(const std::shared_ptr<kovo::ViewController>& screen);
  // Observes the named completion notification with `handler`, unless it is
  // observed already.
  void observeCompletion(const std::string& name, CompletionHandler handler);
  bool isObserving(const std::string& name) const { return observed_.count(name) != 0; }
  // A new central manager for an attendance scan replaces `manager`.
  void startBluetoothScan();
  void stopRecordingOnAudioRecorder(const std::shared_ptr<kovo::AudioRecorder>& recorder);

  void onReceived(const std::shared_ptr<KVMessage>& message, int32_t left,
                  const std::shared_ptr<void>& object) override;
  void alertView(kovo::AlertView& alertView, int buttonIndex) override;
  void messageComposeViewController(kovo::MessageComposeViewController& controller,
                                    kovo::MessageComposeResult result) override;
  void didStartLoad(kovo::WebView& webView) override;   // webViewDidStartLoad
  void didFinishLoad(kovo::WebView& webView) override;  // webViewDidFinishLoad
  void audioRecorderDidFinishRecording(kovo::AudioRecorder& recorder, bool successfully) override;

  // --- Result pages of the capture screens -------------------------------
  void registerCompletion(const kovo::Notification& notification);
  void registerCompletion2(const kovo::Notification& notification);
  void registerCompletion3(const kovo::Notification& notification);
  void registerCompletion4(const kovo::Notification& notification);
  void registerCompletion5(const kovo::Notification& notification);
  void registerCompletion6(const kovo::Notification& notification);

  // --- Bluetooth attendance (RootViewController+Bluetooth.cpp) ------------
  void centralManagerDidUpdateState(kovo::CentralManager& central) override;
  void centralManager(kovo::CentralManager& central, const kovo::Peripheral& peripheral,
                      const kovo::Json& advertisementData, int rssi) override;

 private:
  std::shared_ptr<RootViewController> self();
  // A discovery's reply: the attendance rules for the peripheral with the
  // scan's values as they were at discovery.
  struct Discovery;
  void handlePeripheralReply(const Discovery& discovery, const std::optional<std::string>& vl);
  // Shows the loading alert, loads the address, dismisses the alert.
  void loadWithLoadingAlert(const std::string& address);
  void setUpTitle();

  std::shared_ptr<kovo::AlertView> myAlert_;
  std::shared_ptr<ScriptBridge> bridge_;
  std::shared_ptr<PageCommandHandler> commandHandler_;
  // The completion notifications observed since the last memory warning.
  std::set<std::string> observed_;
};
