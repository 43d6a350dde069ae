#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/DispatchQueue.h"

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace kovo {

// One GStreamer pipeline run from a serial queue of its own (its worker):
// building it, every state change (a device can take long to open, and
// stopping joins the pipeline's streaming threads) and tearing it down
// happen there, never on the caller's thread. An error or the end of the
// stream, posted from whatever thread, stops the pipeline on the worker;
// `ended` then hears once how it ended.
//
// Thread contract: `start` and `stop` are for any thread but the worker;
// the build and ended handlers run on the worker. Holders must call
// `stop` before letting go (the queued work keeps the runner alive until
// the pipeline is down).
class GstPipelineRunner : public std::enable_shared_from_this<GstPipelineRunner> {
 public:
  // Makes the pipeline, on the worker; null with `error` set when it
  // cannot. The pipeline's floating reference is taken.
  using Build = std::function<GstElement*(std::string& error)>;
  enum class End {
    kStopped,      // stopped before its stream ended
    kEndOfStream,  // its stream ended: drained by `stop`, or the source ran out
    kFailed,       // an error (the first one's text is the reason)
  };
  // On the worker, once, after the pipeline is down (or was never made).
  using Ended = std::function<void(End end, const std::string& reason)>;

  // Initialises GStreamer once; false (with a log line) when it cannot.
  static bool initialize();
  // Whether an element of that factory is installed.
  static bool hasElement(const char* factory);
  // A bin of the elements of a launch line ("videotestsrc ! videoflip"),
  // its unlinked source pad ghosted as "src"; null with the parser's
  // message in `error`.
  static GstElement* binFromLaunchLine(const std::string& line, std::string& error);
  // A pipeline holding `source` (taken) and one new element of each
  // factory, in `made` in the same order, none linked yet. Null with
  // `error` set (and everything freed) when one cannot be made.
  static GstElement* pipelineWith(GstElement* source, const std::vector<const char*>& factories,
                                  std::vector<GstElement*>& made, std::string& error);

  // Starts building and playing the pipeline on a new worker.
  static std::shared_ptr<GstPipelineRunner> start(const std::string& label, Build build,
                                                  Ended ended);
  // Stops the pipeline. With `drain`, the end of the stream is sent
  // through it first and waited for (at most `drainTimeoutSeconds`), so
  // that writers finish their files; an end that does not come in time
  // counts as a failure. Idempotent; returns at once.
  void stop(bool drain, double drainTimeoutSeconds = 5.0);

  // Pipelines made and not yet torn down, in the whole process (tests).
  static int livePipelines();

  ~GstPipelineRunner();
  GstPipelineRunner(const GstPipelineRunner&) = delete;
  GstPipelineRunner& operator=(const GstPipelineRunner&) = delete;

 private:
  GstPipelineRunner(const std::string& label, Ended ended);
  static int onBusMessage(GstBus* bus, GstMessage* message, void* runner);

  // Worker only.
  void play(const Build& build);
  void drainAndStop(double timeoutSeconds);
  void tearDown();
  // Sets the pipeline to NULL and lets go of it.
  void release();

  const DispatchQueue worker_;
  Ended ended_;

  // Worker only.
  GstElement* pipeline_ = nullptr;
  bool down_ = false;

  // State below is protected by the runners' shared lock (in the .cpp):
  // the bus handler runs on any thread.
  std::condition_variable busChanged_;
  bool stopAsked_ = false;
  bool errorSeen_ = false;
  bool endSeen_ = false;
  std::string reason_;  // the first error
};

}  // namespace kovo
