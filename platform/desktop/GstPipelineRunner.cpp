#include "platform/desktop/GstPipelineRunner.h"

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/Log.h"

namespace kovo {
namespace {

std::atomic<int> g_livePipelines{0};

// Guards the state that runners share with their bus handlers. The bus
// handler runs on GStreamer's pooled streaming threads, which carry nothing
// over through locks of ours; a lock that existed before any runner (a
// constant-initialised one) is the first thing they take.
std::mutex g_runnersMutex;

std::string ErrorText(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string text = GST_MESSAGE_SRC_NAME(message) ? GST_MESSAGE_SRC_NAME(message) : "pipeline";
  text += ": ";
  text += error && error->message ? error->message : "unknown error";
  g_clear_error(&error);
  g_free(debug);
  return text;
}

}  // namespace

bool GstPipelineRunner::initialize() {
  static const bool initialized = [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      LogPlain(std::string("media: GStreamer cannot start: ") +
               (error && error->message ? error->message : "unknown error"));
      g_clear_error(&error);
      return false;
    }
    return true;
  }();
  return initialized;
}

bool GstPipelineRunner::hasElement(const char* factory) {
  if (!initialize()) return false;
  GstElementFactory* found = gst_element_factory_find(factory);
  if (!found) return false;
  gst_object_unref(found);
  return true;
}

GstElement* GstPipelineRunner::binFromLaunchLine(const std::string& line, std::string& error) {
  if (!initialize()) {
    error = "GStreamer cannot start";
    return nullptr;
  }
  GError* parseError = nullptr;
  // The parser's own ghosting would also take the sink pad that a delayed
  // link ("decodebin ! imagefreeze") is waiting for; only the source pad
  // is ghosted, here.
  GstElement* bin = gst_parse_bin_from_description(line.c_str(), FALSE, &parseError);
  // A line the parser could only partly build (an element it does not
  // know) is refused as a whole.
  if (parseError || !bin) {
    error = parseError && parseError->message ? parseError->message : "the line cannot be parsed";
    g_clear_error(&parseError);
    if (bin) gst_object_unref(gst_object_ref_sink(bin));
    return nullptr;
  }
  GstPad* output = gst_bin_find_unlinked_pad(GST_BIN(bin), GST_PAD_SRC);
  if (!output) {
    error = "the line has no unlinked output";
    gst_object_unref(gst_object_ref_sink(bin));
    return nullptr;
  }
  gst_element_add_pad(bin, gst_ghost_pad_new("src", output));
  gst_object_unref(output);
  return bin;
}

GstElement* GstPipelineRunner::pipelineWith(GstElement* source,
                                            const std::vector<const char*>& factories,
                                            std::vector<GstElement*>& made, std::string& error) {
  made.clear();
  bool complete = source != nullptr;
  for (const char* factory : factories) {
    made.push_back(gst_element_factory_make(factory, nullptr));
    if (!made.back()) {
      complete = false;
      error = std::string("the GStreamer element ") + factory + " is missing";
    }
  }
  if (!complete) {
    if (source) gst_object_unref(gst_object_ref_sink(source));
    for (GstElement* element : made) {
      if (element) gst_object_unref(gst_object_ref_sink(element));
    }
    made.clear();
    return nullptr;
  }
  GstElement* pipeline = gst_pipeline_new(nullptr);
  gst_bin_add(GST_BIN(pipeline), source);
  for (GstElement* element : made) gst_bin_add(GST_BIN(pipeline), element);
  return pipeline;
}

int GstPipelineRunner::livePipelines() { return g_livePipelines.load(); }

std::shared_ptr<GstPipelineRunner> GstPipelineRunner::start(const std::string& label, Build build,
                                                            Ended ended) {
  std::shared_ptr<GstPipelineRunner> runner(new GstPipelineRunner(label, std::move(ended)));
  runner->worker_.async([runner, build = std::move(build)] { runner->play(build); });
  return runner;
}

GstPipelineRunner::GstPipelineRunner(const std::string& label, Ended ended)
    : worker_(label), ended_(std::move(ended)) {}

GstPipelineRunner::~GstPipelineRunner() {
  // Only when a holder let go without stopping: the pipeline is stopped
  // here, on whatever thread this is.
  release();
}

void GstPipelineRunner::release() {
  if (!pipeline_) return;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
  --g_livePipelines;
}

void GstPipelineRunner::stop(bool drain, double drainTimeoutSeconds) {
  {
    std::lock_guard<std::mutex> lock(g_runnersMutex);
    if (stopAsked_) return;
    stopAsked_ = true;
  }
  std::shared_ptr<GstPipelineRunner> self = shared_from_this();
  worker_.async([self, drain, drainTimeoutSeconds] {
    if (drain) {
      self->drainAndStop(drainTimeoutSeconds);
    } else {
      self->tearDown();
    }
  });
}

void GstPipelineRunner::play(const Build& build) {
  bool stopping;
  {
    std::lock_guard<std::mutex> lock(g_runnersMutex);
    stopping = stopAsked_;
  }
  // Stopped before it was made: it ends as a stopped pipeline does.
  if (stopping) {
    tearDown();
    return;
  }
  std::string error;
  GstElement* pipeline = initialize() ? build(error) : nullptr;
  if (!pipeline) {
    {
      std::lock_guard<std::mutex> lock(g_runnersMutex);
      errorSeen_ = true;
      reason_ = error.empty() ? "GStreamer cannot start" : error;
    }
    tearDown();
    return;
  }
  pipeline_ = GST_ELEMENT(gst_object_ref_sink(pipeline));
  ++g_livePipelines;
  GstBus* bus = gst_element_get_bus(pipeline_);
  GstBusSyncHandler handler = +[](GstBus* from, GstMessage* message, gpointer runner) {
    return static_cast<GstBusSyncReply>(onBusMessage(from, message, runner));
  };
  gst_bus_set_sync_handler(bus, handler, this, nullptr);
  gst_object_unref(bus);
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    {
      std::lock_guard<std::mutex> lock(g_runnersMutex);
      if (!errorSeen_) {
        errorSeen_ = true;
        reason_ = "the pipeline could not start";
      }
    }
    tearDown();
  }
}

int GstPipelineRunner::onBusMessage(GstBus*, GstMessage* message, void* data) {
  auto* runner = static_cast<GstPipelineRunner*>(data);
  const GstMessageType type = GST_MESSAGE_TYPE(message);
  if (type != GST_MESSAGE_ERROR && type != GST_MESSAGE_EOS) return GST_BUS_DROP;
  const bool failed = type == GST_MESSAGE_ERROR;
  {
    std::lock_guard<std::mutex> lock(g_runnersMutex);
    if (failed && !runner->errorSeen_) {
      runner->errorSeen_ = true;
      runner->reason_ = ErrorText(message);
    }
    if (!failed) runner->endSeen_ = true;
  }
  runner->busChanged_.notify_all();
  // The pipeline is alive, so its runner is: the work that stops it holds
  // the runner until it is down.
  if (std::shared_ptr<GstPipelineRunner> self = runner->weak_from_this().lock()) {
    runner->worker_.async([self] { self->tearDown(); });
  }
  return GST_BUS_DROP;
}

void GstPipelineRunner::drainAndStop(double timeoutSeconds) {
  if (!down_ && pipeline_) {
    gst_element_send_event(pipeline_, gst_event_new_eos());
    std::unique_lock<std::mutex> lock(g_runnersMutex);
    const bool ended =
        busChanged_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                             [&] { return endSeen_ || errorSeen_; });
    if (!ended) {
      errorSeen_ = true;
      reason_ = "the stream did not end in time";
    }
  }
  tearDown();
}

void GstPipelineRunner::tearDown() {
  if (down_) return;
  down_ = true;
  // How it ended is settled now: what elements post while stopping does
  // not count.
  End end;
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(g_runnersMutex);
    end = errorSeen_ ? End::kFailed : endSeen_ ? End::kEndOfStream : End::kStopped;
    reason = reason_;
  }
  release();
  if (Ended ended = std::move(ended_)) ended(end, reason);
  ended_ = nullptr;
}

}  // namespace kovo
