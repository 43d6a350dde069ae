/*
 * Holds process-wide transport settings. The four callbacks are lock-free atomics that any thread
 * may set or read. A single never-freed State holds the cache folder and the upload server,
 * guarded by g_stateMutex. The upload server comes from core settings on first read, unless
 * SetUploadServer set it first.
 */
#include "core/transport/TransportState.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "core/transport/CoreSettings.h"
#include "core/transport/CoreUtil.h"

namespace KovoCloud {
namespace {

// Each load returns either the old pointer or the new one whole, so a callback may be installed
// while channel threads read it.
std::atomic<PublishCallback> g_publish{nullptr};
std::atomic<ExceptionCallback> g_exception{nullptr};
std::atomic<NaviDataCallback> g_navi{nullptr};
std::atomic<ReceivePassCallback> g_receivePass{nullptr};

// Never destroyed, like the state below: a channel's thread may still read
// it while static objects are torn down at process exit.
struct State {
  std::string localPath;
  bool uploadSet = false;
  UploadServer upload;
};
std::mutex g_stateMutex;
State& TheState() {
  static State* state = new State();
  return *state;
}

UploadServer DefaultUploadServer() {
  UploadServer server;
  std::string text = GetCoreSettings().defaultUploadHost;
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  // A host longer than 31 characters cannot fit. server.port takes whatever is in port after
  // SplitHostPort, starting from 80.
  char host[32] = {};
  int32_t port = 80;
  if (SplitHostPort(buffer.data(), host, sizeof host, &port)) server.host = host;
  server.port = port;
  return server;
}

}  // namespace

bool SetPublishCallback(PublishCallback callback) {
  g_publish.store(callback);
  return true;
}
bool SetExceptionCallback(ExceptionCallback callback) {
  g_exception.store(callback);
  return true;
}
void SetNaviDataCallback(NaviDataCallback callback) { g_navi.store(callback); }
void SetReceivePassCallback(ReceivePassCallback callback) { g_receivePass.store(callback); }

PublishCallback GetPublishCallback() { return g_publish.load(); }
ExceptionCallback GetExceptionCallback() { return g_exception.load(); }
NaviDataCallback GetNaviDataCallback() { return g_navi.load(); }
ReceivePassCallback GetReceivePassCallback() { return g_receivePass.load(); }

void NotifyStatus(int32_t code, const char* text) {
  // The pointer is loaded once, so a concurrent change cannot leave a null being called.
  if (ExceptionCallback callback = g_exception.load()) callback(code, text);
}

std::string GetLocalPath() {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  return TheState().localPath;
}

void SetLocalPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  TheState().localPath = path;
}

UploadServer GetUploadServer() {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  State& state = TheState();
  // The default is parsed only once. uploadSet also keeps a value from SetUploadServer from being
  // replaced.
  if (!state.uploadSet) {
    state.upload = DefaultUploadServer();
    state.uploadSet = true;
  }
  return state.upload;
}

void SetUploadServer(const std::string& host, int32_t port) {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  State& state = TheState();
  state.upload.host = host;
  state.upload.port = port;
  state.uploadSet = true;
}

}  // namespace KovoCloud
