// The school platform's JSON answers through the app shell: the token for
// the messaging connection (after "classmenu"), the student list of the
// photo screen and the verdict on an uploaded photo (after one of the photo
// commands, the list, and the shutter). The input's first byte picks the
// answer, how it is served, the user's type and the photo command (each
// reads the verdict with its own rules); the rest is the answer's body.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "app/CustomTakePhotoViewController.h"
#include "fuzz/AppHarness.h"
#include "platform/Button.h"
#include "platform/Image.h"
#include "platform/Json.h"

namespace {

fuzz::AppHarness* g_app = nullptr;

const char* const kPhotoCommands[] = {"camera",  "face2scan", "faceloc",
                                      "facelocNg", "facecheck", "facecheckdai"};

std::shared_ptr<CustomTakePhotoViewController> PhotoScreen() {
  return std::dynamic_pointer_cast<CustomTakePhotoViewController>(g_app->navigation()->topViewController());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_app = new fuzz::AppHarness;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t selector = input.Byte();
  const std::string body = input.Rest();
  const char* type = (selector & 4) ? "text/html; charset=utf-8" : "application/json";
  const int flow = (selector & 3) % 3;
  // The fuzzed answer goes to the flow's request; the student list of the
  // verdict flow is a valid one.
  const char* fuzzed = flow == 0 ? "/gtk" : flow == 1 ? "/cl/userList" : "/fl/";
  g_app->setAnswer([=](const std::string& line) {
    if (line.find(fuzzed) != std::string::npos) return fuzz::RawHttpServer::Reply(type, body);
    if (line.find("/cl/userList") != std::string::npos) {
      return fuzz::RawHttpServer::Reply("application/json", R"({"vl":["S1","S2"]})");
    }
    return fuzz::RawHttpServer::Reply("application/json", "{}");
  });
  g_app->launch();
  g_app->messaging->refuse = (selector & 8) != 0;
  g_app->send({{"key", "classmenu"}, {"quov_user", "u1001"}, {"quov_user_number", "T1001"},
               {"quov_user_typ", (selector & 16) ? "student" : "teacher"}});
  if (flow != 0) {
    const char* command = kPhotoCommands[(selector >> 5) % std::size(kPhotoCommands)];
    g_app->send({{"key", command}, {"clid", "12"}, {"qaid", "q-51"}, {"stu", "S2"}});
    std::shared_ptr<CustomTakePhotoViewController> photo = PhotoScreen();
    if (flow == 2 && photo && photo->takePictureButton()) {
      photo->takePictureButton()->tap();
      g_app->camera->answer(kovo::Image(30, 45));
      g_app->idle();
    }
  }
  g_app->confirmAlerts();
  g_app->end();
  return 0;
}
