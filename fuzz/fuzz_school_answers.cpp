// The school platform's JSON answers through the app shell: the token for
// the messaging connection (after "classmenu"), the student list of the
// photo screen (after "camera") and the verdict on an uploaded photo (after
// "facecheck", the list, and the shutter). The input's first byte picks
// the answer and how it is served; the rest is its body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/CustomTakePhotoViewController.h"
#include "fuzz/AppHarness.h"
#include "platform/Button.h"
#include "platform/Image.h"
#include "platform/Json.h"

namespace {

fuzz::AppHarness* g_app = nullptr;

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
  const int flow = selector % 3;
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
  const kovo::Json user = {{"quov_user", "u1001"}, {"quov_user_number", "T1001"},
                           {"quov_user_typ", (selector & 16) ? "student" : "teacher"}};
  kovo::Json command = user;
  command["key"] = "classmenu";
  g_app->send(command);
  if (flow != 0) {
    g_app->send({{"key", flow == 1 ? "camera" : "facecheck"}, {"clid", "12"}, {"qaid", "q-51"}});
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
