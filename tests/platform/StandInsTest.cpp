/*
 * Tests the URL opener, the text-message composer and the audio recorder against recording or fake
 * back ends. Each test installs a shared object, sender or factory, drives it, and checks what was
 * recorded or reported. Each test puts the shared state back to null at the end so later tests
 * start from the default. The composer tests show it inside a real window and navigation
 * controller, so presentation and dismissal can be checked through the visible screen.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/AudioRecorder.h"
#include "platform/MessageComposeViewController.h"
#include "platform/NavigationController.h"
#include "platform/RecordingAudioRecorder.h"
#include "platform/RecordingUrlOpener.h"
#include "platform/RunLoop.h"
#include "platform/ScreenPresenter.h"
#include "platform/UrlOpener.h"
#include "platform/Window.h"

namespace kovo {
namespace {

TEST(UrlOpenerTest, OnlyTelephoneNumbersAndHttpAddressesAreOpened) {
  auto recorder = std::make_shared<RecordingUrlOpener>();
  // The shared opener is process-wide, so it is cleared at the end of the test.
  UrlOpener::setShared(recorder);
  struct Case {
    std::string url;
    bool opened;
  };
  // Accepted forms are tel numbers made of digits, a leading plus, dashes, parentheses, star and
  // hash, plus http and https addresses. Rejected are empty or punctuation-only numbers, spaces,
  // shell characters, a plus after a digit, a 33-digit number, an upper-case scheme, other
  // schemes, leading dashes, and whitespace inside an address.
  const Case cases[] = {
      {"tel://10086", true},
      {"tel:+86-138-0000-0000", true},
      {"tel://(010)12345678", true},
      {"tel://*21#", true},
      {"http://127.0.0.1:8080/about", true},
      {"https://example.org/a?b=c", true},
      {"tel://", false},
      {"tel://-", false},
      {"tel://10086 ; rm -rf ~", false},
      {"tel://100$(id)", false},
      {"tel://1+1", false},
      {"tel://123456789012345678901234567890123", false},
      {"TEL://10086", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:a@b.c", false},
      {"-a", false},
      {"--help", false},
      {"http://h/a b", false},
      {"http://h/\na", false},
      {"ftp://h/x", false},
      {"", false},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    // Rejected URLs never reach the recorder, as the check after the loop shows; the URL is
    // printed when a case fails.
    EXPECT_EQ(UrlOpener::shared()->openURL(c.url), c.opened) << c.url;
    if (c.opened) expected.push_back(c.url);
  }
  EXPECT_EQ(recorder->opened(), expected);
  // setAnswer(false) makes the recorder report failure even for an accepted URL, and openURL
  // passes that on.
  recorder->setAnswer(false);
  EXPECT_FALSE(UrlOpener::shared()->openURL("tel://10086"));
  UrlOpener::setShared(nullptr);
}

// Dismisses the composer when it finishes, as its owner does.
class ComposeOwner : public ViewController, public MessageComposeViewControllerDelegate {
 public:
  // Records the result and the recipients, then dismisses from the owner, which is the screen that
  // presented the composer.
  void messageComposeViewController(MessageComposeViewController& controller,
                                    MessageComposeResult result) override {
    results.push_back(result);
    finishedWithRecipients = controller.recipients();
    dismissViewControllerAnimated(true);
  }
  std::vector<MessageComposeResult> results;
  std::vector<std::string> finishedWithRecipients;
};

TEST(MessageComposeTest, TheComposerIsAScreenWhoseResultGoesToItsDelegate) {
  EXPECT_FALSE(MessageComposeViewController::canSendText());  // no sender on this machine
  MessageComposeViewController::setCanSendText(true);
  EXPECT_TRUE(MessageComposeViewController::canSendText());
  // Puts the flag back to false so later tests start without a sender.
  MessageComposeViewController::setCanSendText(false);

  auto owner = std::make_shared<ComposeOwner>();
  auto window = std::make_shared<Window>();
  window->setRootViewController(NavigationController::withRootViewController(owner));
  window->makeKeyAndVisible();
  auto composer = std::make_shared<MessageComposeViewController>();
  // The cast picks the delegate base out of ComposeOwner's two bases.
  composer->setMessageComposeDelegate(std::static_pointer_cast<MessageComposeViewControllerDelegate>(owner));
  composer->setRecipients({"10086", "10010"});
  composer->setBody("");
  owner->presentViewController(composer, true);
  EXPECT_EQ(window->visibleViewController(), composer);

  // finishWithResult reports to the delegate, whose dismissal makes the owner the visible screen
  // again.
  composer->finishWithResult(MessageComposeResult::kCancelled);
  EXPECT_EQ(owner->results, (std::vector<MessageComposeResult>{MessageComposeResult::kCancelled}));
  EXPECT_EQ(owner->finishedWithRecipients, (std::vector<std::string>{"10086", "10010"}));
  EXPECT_EQ(window->visibleViewController(), owner);
  // Clears the shared presenter so no later test finds one left behind.
  ScreenPresenter::setShared(nullptr);
}

// A host's sender: says whether it can send and keeps what it was given.
class FakeSender : public MessageComposeViewController::Sender {
 public:
  bool canSend() override { return available; }
  // Keeps every message it is given, then answers with accepts.
  bool send(const std::vector<std::string>& recipients, const std::string& body) override {
    sent.push_back({recipients, body});
    return accepts;
  }
  bool available = true;
  bool accepts = true;
  std::vector<std::pair<std::vector<std::string>, std::string>> sent;
};

TEST(MessageComposeTest, WithAHostsSenderTheComposerHandsTheMessageOnAndReportsIt) {
  auto sender = std::make_shared<FakeSender>();
  // With a sender installed, canSendText follows its canSend.
  MessageComposeViewController::setSender(sender);
  EXPECT_TRUE(MessageComposeViewController::canSendText());
  sender->available = false;
  EXPECT_FALSE(MessageComposeViewController::canSendText());
  sender->available = true;

  auto owner = std::make_shared<ComposeOwner>();
  auto window = std::make_shared<Window>();
  window->setRootViewController(NavigationController::withRootViewController(owner));
  window->makeKeyAndVisible();
  // One pass with the sender accepting and one with it refusing.
  for (const bool accepts : {true, false}) {
    sender->accepts = accepts;
    auto composer = std::make_shared<MessageComposeViewController>();
    composer->setMessageComposeDelegate(std::static_pointer_cast<MessageComposeViewControllerDelegate>(owner));
    composer->setRecipients({"10086", "10010"});
    composer->setBody("");
    owner->presentViewController(composer, true);
    // Nothing is reported while presenting; on the second pass the first pass's result is already
    // there.
    EXPECT_TRUE(owner->results.empty() || owner->results.size() == 1u);  // nothing during the presentation
    // Running the main run loop until idle lets the composer send and report, and the owner's
    // dismissal brings it back on screen.
    RunLoop::main().runUntilIdle();
    // An accepted send reports kSent, a refused one kFailed.
    EXPECT_EQ(owner->results.back(), accepts ? MessageComposeResult::kSent : MessageComposeResult::kFailed);
    EXPECT_EQ(window->visibleViewController(), owner);
  }
  ASSERT_EQ(sender->sent.size(), 2u);
  EXPECT_EQ(sender->sent[0].first, (std::vector<std::string>{"10086", "10010"}));
  EXPECT_EQ(sender->sent[0].second, "");
  // Removing the sender makes canSendText false again.
  MessageComposeViewController::setSender(nullptr);
  EXPECT_FALSE(MessageComposeViewController::canSendText());
  ScreenPresenter::setShared(nullptr);
}

class RecorderListener : public AudioRecorderDelegate {
 public:
  void audioRecorderDidFinishRecording(AudioRecorder& recorder, bool successfully) override {
    heard.push_back(recorder.path() + (successfully ? " ok" : " failed"));
  }
  std::vector<std::string> heard;
};

TEST(AudioRecorderTest, TheStandInRecordsCommandsAndEndsEachRecordingOnce) {
  AudioRecorderSettings settings;
  // The format is given as a four-character code; the settings report it back as the number
  // checked below.
  settings.formatId = FourCharCode("alac");
  settings.sampleRate = 44100.0;
  settings.numberOfChannels = 1;
  settings.encoderQuality = 32;
  // An empty path makes no recorder.
  EXPECT_EQ(AudioRecorder::make("", settings), nullptr);
  auto recorder = AudioRecorder::make("/home/Documents/Recording.wav", settings);
  auto standIn = std::dynamic_pointer_cast<RecordingAudioRecorder>(recorder);
  ASSERT_NE(standIn, nullptr);
  EXPECT_EQ(recorder->settings().formatId, 0x616c6163u);
  auto listener = std::make_shared<RecorderListener>();
  recorder->setDelegate(listener);

  recorder->stop();  // not recording: nothing to tell
  EXPECT_TRUE(recorder->record());
  EXPECT_TRUE(recorder->isRecording());
  recorder->stop();
  // The second stop comes while not recording, so the delegate hears only one "ok".
  recorder->stop();
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_EQ(listener->heard, (std::vector<std::string>{"/home/Documents/Recording.wav ok"}));
  // Every command is recorded, even those that had no effect.
  EXPECT_EQ(standIn->commands(), (std::vector<std::string>{"stop", "record", "stop", "stop"}));

  // The next recording ends with successfully set to false.
  standIn->setEndsUnsuccessfully(true);
  recorder->record();
  recorder->stop();
  EXPECT_EQ(listener->heard.back(), "/home/Documents/Recording.wav failed");
  // From here record() itself fails.
  standIn->setRecordFails(true);
  EXPECT_FALSE(recorder->record());

  // The host picks the kind of recorder.
  int made = 0;
  // A host factory replaces the default; it gets the path and settings and is called once for each
  // make.
  AudioRecorder::setFactory([&](const std::string& path, const AudioRecorderSettings& s) {
    ++made;
    return std::make_shared<RecordingAudioRecorder>(path + ".host", s);
  });
  EXPECT_EQ(AudioRecorder::make("/x", settings)->path(), "/x.host");
  EXPECT_EQ(made, 1);
  AudioRecorder::setFactory(nullptr);
  EXPECT_EQ(AudioRecorder::make("/x", settings)->path(), "/x");
}

}  // namespace
}  // namespace kovo
