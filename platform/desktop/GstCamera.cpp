/*
 * Lists the video cameras that GStreamer's device monitor finds, keeping a referenced list under
 * `mutex_` that monitor messages update from the monitor's thread. `openStream` builds a pipeline
 * for one stream through a `GstPipelineRunner`: the device's source element (or a launch-line
 * bin), then decodebin, videoconvert, videoscale, an RGBA capsfilter and an appsink. Each
 * appsink's `CameraFeed` sits in a process-wide table keyed by the sink's pointer, and the sink's
 * streaming-thread callback copies each sample into an `Image` and pushes it there. When the
 * runner ends, the feed hears the end, except after a plain stop. `requestPicture` opens such a
 * stream on the main queue, and a `OneShot` observer takes a settled frame from it or hands the
 * request to the fallback camera.
 */
#include "platform/desktop/GstCamera.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/CameraStream.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/desktop/GstPipelineRunner.h"

namespace kovo {
namespace {

// What the app sink takes: RGBA, square pixels, at most 1280 a side (the
// scaler keeps the picture's shape).
constexpr const char* kFrameCaps =
    "video/x-raw,format=RGBA,width=[1,1280],height=[1,1280],pixel-aspect-ratio=1/1";

// The frame of a sample as an image; none when it cannot be read.
std::shared_ptr<const Image> FrameOf(GstSample* sample) {
  // The frame is refused when the sample lacks caps or a buffer, or its format is not RGBA.
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) return nullptr;
  if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_RGBA) return nullptr;
  GstVideoFrame frame;
  // Mapping gives the plane's data pointer and stride. The stride can exceed width*4 when rows are
  // padded, which is why rows are copied one at a time below.
  if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return nullptr;
  const int width = GST_VIDEO_FRAME_WIDTH(&frame);
  const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
  auto image = std::make_shared<Image>(width, height);
  // An empty image skips the copy, but the frame must still be unmapped. The empty check is
  // therefore repeated after the unmap.
  if (!image->empty()) {
    const auto* rows = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    for (int y = 0; y < height; ++y) {
      // Copies width*4 bytes per row (4 bytes per RGBA pixel). Row y starts y*stride bytes into
      // the plane, so a 640-wide frame copies 2560 bytes per row and skips any padding past them.
      std::memcpy(image->pixel(0, y), rows + static_cast<size_t>(y) * stride,
                  static_cast<size_t>(width) * 4);
    }
  }
  gst_video_frame_unmap(&frame);
  if (image->empty()) return nullptr;
  return image;
}

// The feed of each app sink. The sinks' callbacks run on GStreamer's
// streaming threads, which are pooled and hand nothing over through locks
// of ours; the table's lock carries each feed across to them.
std::mutex g_sinksMutex;
// The map is made with new and never deleted, so it stays usable even while the process exits and
// streaming threads still call in.
std::map<const void*, std::shared_ptr<CameraFeed>>& Sinks() {
  static auto* sinks = new std::map<const void*, std::shared_ptr<CameraFeed>>;
  return *sinks;
}

// The feed is copied out under the lock, so it stays alive after the lock is released even if its
// entry is erased meanwhile.
std::shared_ptr<CameraFeed> FeedOf(const void* sink) {
  std::lock_guard<std::mutex> lock(g_sinksMutex);
  auto found = Sinks().find(sink);
  return found == Sinks().end() ? nullptr : found->second;
}

// Returns EOS when the sink has no feed or no sample can be pulled. A frame that cannot be read is
// dropped, but the stream goes on.
GstFlowReturn OnSample(GstAppSink* sink, gpointer) {
  std::shared_ptr<CameraFeed> feed = FeedOf(sink);
  if (!feed) return GST_FLOW_EOS;
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  std::shared_ptr<const Image> frame = FrameOf(sample);
  // The image holds its own copy of the pixels, so the sample can be released here.
  gst_sample_unref(sample);
  // A stopped stream takes no more: the source may stop pushing.
  if (frame && !feed->pushFrame(std::move(frame))) return GST_FLOW_EOS;
  return GST_FLOW_OK;
}

// Links the decoder's video pad to the converter; other pads stay unlinked.
void OnDecodedPad(GstElement*, GstPad* pad, gpointer converter) {
  // Caps may not be fixed yet when the pad appears, so the pad is queried instead. Only the first
  // structure decides whether the pad carries video.
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* structure = caps ? gst_caps_get_structure(caps, 0) : nullptr;
  const bool video = structure && g_str_has_prefix(gst_structure_get_name(structure), "video/");
  if (caps) gst_caps_unref(caps);
  if (!video) return;
  // The static pad comes back referenced, and that reference is released after the link attempt.
  GstPad* sinkPad = gst_element_get_static_pad(GST_ELEMENT(converter), "sink");
  // A second video pad finds the converter already linked and stays unlinked.
  if (!gst_pad_is_linked(sinkPad)) gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
}

// The camera pipeline: source ! decodebin ! videoconvert ! videoscale !
// RGBA caps ! appsink, its frames going to `feed`. Null with `error` set
// when an element is missing.
GstElement* BuildCameraPipeline(GstElement* source, const std::shared_ptr<CameraFeed>& feed,
                                std::string& error) {
  // `made` follows the factory list's order: 0 decodebin, 1 videoconvert, 2 videoscale, 3
  // capsfilter, 4 appsink.
  std::vector<GstElement*> made;
  GstElement* pipeline = GstPipelineRunner::pipelineWith(
      source, {"decodebin", "videoconvert", "videoscale", "capsfilter", "appsink"}, made, error);
  if (!pipeline) return nullptr;
  GstElement* decode = made[0];
  GstElement* convert = made[1];
  GstElement* filter = made[3];
  GstElement* sink = made[4];
  // Setting the property takes the filter's own reference to the caps, so this one is dropped
  // right after.
  GstCaps* caps = gst_caps_from_string(kFrameCaps);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  // Only the newest frame waits in the sink; it is paced by the clock, so
  // a still image or a test pattern runs at its own rate.
  g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", TRUE, "enable-last-sample", FALSE,
               nullptr);
  {
    // The feed is registered before the callbacks are set, so the very first sample finds it.
    std::lock_guard<std::mutex> lock(g_sinksMutex);
    Sinks()[sink] = feed;
  }
  GstAppSinkCallbacks callbacks = {};
  callbacks.new_sample = &OnSample;
  // The sink is only a key here; its entry goes when the sink does.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, sink, [](gpointer key) {
    // `gone` is declared before the lock, so it is destroyed after the lock is released. The
    // feed's last reference therefore goes outside `g_sinksMutex`.
    std::shared_ptr<CameraFeed> gone;
    std::lock_guard<std::mutex> lock(g_sinksMutex);
    auto found = Sinks().find(key);
    if (found == Sinks().end()) return;
    gone = std::move(found->second);
    Sinks().erase(found);
  });
  // decodebin creates its output pads only once it knows the stream, so it is linked to the
  // converter when a pad is added.
  g_signal_connect(decode, "pad-added", G_CALLBACK(&OnDecodedPad), convert);
  // The source is linked to decodebin now; the chain from the converter to the sink is linked as
  // one run.
  if (!gst_element_link(source, decode) ||
      !gst_element_link_many(convert, made[2], filter, sink, nullptr)) {
    error = "the camera's source cannot be linked";
    gst_object_unref(pipeline);
    return nullptr;
  }
  return pipeline;
}

// The two property keys are tried in order, and the first one present wins. The returned string
// belongs to `properties`, so it must be used before they are freed.
const char* PathOf(GstDevice* device, GstStructure* properties) {
  (void)device;
  if (!properties) return nullptr;
  for (const char* key : {"api.v4l2.path", "device.path"}) {
    if (const char* path = gst_structure_get_string(properties, key)) return path;
  }
  return nullptr;
}

// Whether this process may open the device's node (when it has one).
bool MayOpen(GstDevice* device) {
  GstStructure* properties = gst_device_get_properties(device);
  const char* path = PathOf(device, properties);
  // A device with no node path is allowed. Otherwise the process needs both read and write access
  // to the node.
  const bool allowed = !path || ::access(path, R_OK | W_OK) == 0;
  if (properties) gst_structure_free(properties);
  return allowed;
}

// Takes one picture from a stream of its own: the frame after a few, or
// the last one when the stream ends sooner. Keeps itself alive until done.
class OneShot : public CameraStreamObserver, public std::enable_shared_from_this<OneShot> {
 public:
  using Fallback = std::function<void(Camera::Completion)>;
  OneShot(Camera::Completion done, Fallback fallback)
      : done_(std::move(done)), fallback_(std::move(fallback)) {}

  // With no stream, `finish` runs at once, giving the fallback or an empty answer.
  void run(std::shared_ptr<CameraStream> stream) {
    if (!stream) {
      finish(nullptr);
      return;
    }
    // The stream keeps only a weak observer, so `self_` keeps this object alive until `finish`.
    self_ = shared_from_this();
    stream_ = std::move(stream);
    stream_->addObserver(weak_from_this());
  }
  void cameraStreamDidOutputFrame(CameraStream&, const std::shared_ptr<const Image>& frame) override {
    last_ = frame;
    // With kSettleFrames at 5, the fifth frame is the picture.
    if (++frames_ >= GstCamera::kSettleFrames) finish(last_);
  }
  // A stream that ends before then gives its last frame. If it gave none, the fallback or an empty
  // answer follows.
  void cameraStreamDidEnd(CameraStream&, bool) override { finish(last_); }

 private:
  // The stream is stopped before answering. `done_` and `fallback_` are cleared, so a later call
  // to `finish` delivers nothing again.
  void finish(std::shared_ptr<const Image> frame) {
    if (stream_) stream_->stop();
    Camera::Completion done = std::move(done_);
    if (frame) {
      if (done) done(*frame);
    } else if (fallback_) {
      // The fallback gets the completion and answers it itself.
      fallback_(std::move(done));
    } else if (done) {
      done(std::nullopt);
    }
    done_ = nullptr;
    fallback_ = nullptr;
    self_.reset();  // may delete this: the last statement touching it
  }

  Camera::Completion done_;
  Fallback fallback_;
  std::shared_ptr<CameraStream> stream_;
  std::shared_ptr<const Image> last_;
  int frames_ = 0;
  std::shared_ptr<OneShot> self_;
};

}  // namespace

// With a launch line, or with findDevices off, there is no monitor and the device list stays
// empty. The same holds when GStreamer cannot start.
GstCamera::GstCamera(Options options, std::shared_ptr<Camera> fallback)
    : options_(std::move(options)), fallback_(std::move(fallback)) {
  if (!options_.pipeline.empty() || !options_.findDevices) return;
  if (!GstPipelineRunner::initialize()) return;
  monitor_ = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor_, "Video/Source", nullptr);
  GstBus* bus = gst_device_monitor_get_bus(monitor_);
  // The sync handler runs on the posting thread and drops every message, so nothing queues on the
  // bus.
  GstBusSyncHandler handler = +[](GstBus*, GstMessage* message, gpointer camera) {
    static_cast<GstCamera*>(camera)->onMonitorMessage(message);
    return GST_BUS_DROP;
  };
  // The handler is in place before the monitor starts, so cameras added during the start are not
  // missed.
  gst_bus_set_sync_handler(bus, handler, this, nullptr);
  gst_object_unref(bus);
  // Cameras plugged in later are added as they come; without a monitor
  // that can watch, the ones there now are all there is.
  const bool watching = gst_device_monitor_start(monitor_);
  GList* found = gst_device_monitor_get_devices(monitor_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (GList* item = found; item; item = item->next) {
      auto* device = static_cast<GstDevice*>(item->data);
      // A device may arrive both by a message and in this list, so duplicates are skipped. Each
      // device kept gets its own reference, separate from the list's references freed below.
      if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) {
        devices_.push_back(GST_DEVICE(gst_object_ref(device)));
      }
    }
  }
  g_list_free_full(found, gst_object_unref);
  // A monitor that cannot watch is dropped, but the devices it listed stay.
  if (!watching) {
    gst_object_unref(monitor_);
    monitor_ = nullptr;
  }
  std::vector<std::string> names = deviceNames();
  std::string line = "camera: " + std::to_string(names.size()) + " found";
  for (const std::string& name : names) line += ", " + name;
  LogPlain(line);
}

// The monitor is stopped and its handler cleared before it is released, so no message reaches a
// destroyed camera.
GstCamera::~GstCamera() {
  if (monitor_) {
    gst_device_monitor_stop(monitor_);
    GstBus* bus = gst_device_monitor_get_bus(monitor_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(monitor_);
  }
  for (GstDevice* device : devices_) gst_object_unref(device);
}

void GstCamera::onMonitorMessage(GstMessage* message) {
  const GstMessageType type = GST_MESSAGE_TYPE(message);
  if (type != GST_MESSAGE_DEVICE_ADDED && type != GST_MESSAGE_DEVICE_REMOVED) return;
  GstDevice* device = nullptr;
  if (type == GST_MESSAGE_DEVICE_ADDED) {
    // Parsing hands back a referenced device, released at the end of this method.
    gst_message_parse_device_added(message, &device);
  } else {
    gst_message_parse_device_removed(message, &device);
  }
  if (!device) return;
  GstDevice* dropped = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto at = std::find(devices_.begin(), devices_.end(), device);
    // An addition already listed, or a removal of an unlisted device, changes nothing, but it is
    // still logged.
    if (type == GST_MESSAGE_DEVICE_ADDED && at == devices_.end()) {
      devices_.push_back(GST_DEVICE(gst_object_ref(device)));
    } else if (type == GST_MESSAGE_DEVICE_REMOVED && at != devices_.end()) {
      dropped = *at;
      devices_.erase(at);
    }
  }
  gchar* name = gst_device_get_display_name(device);
  LogPlain(std::string("camera: ") + (type == GST_MESSAGE_DEVICE_ADDED ? "added " : "removed ") +
           (name ? name : "?"));
  g_free(name);
  // The removed device's list reference is released outside the lock.
  if (dropped) gst_object_unref(dropped);
  gst_object_unref(device);
}

std::vector<std::string> GstCamera::deviceNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (GstDevice* device : devices_) {
    gchar* name = gst_device_get_display_name(device);
    names.emplace_back(name ? name : "?");
    g_free(name);
  }
  return names;
}

// Front takes the first device and anything else the last; with one device, both are it. The
// caller owns the returned reference.
GstDevice* GstCamera::deviceFor(Device device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (devices_.empty()) return nullptr;
  GstDevice* chosen = device == Device::kFront ? devices_.front() : devices_.back();
  return GST_DEVICE(gst_object_ref(chosen));
}

bool GstCamera::isDeviceAvailable(Device device) const {
  // With a launch line, availability depends only on GStreamer starting.
  if (!options_.pipeline.empty()) return GstPipelineRunner::initialize();
  GstDevice* chosen = deviceFor(device);
  if (!chosen) return false;
  const bool allowed = MayOpen(chosen);
  gst_object_unref(chosen);
  return allowed;
}

bool GstCamera::isPhotoLibraryAvailable() const {
  return fallback_ && fallback_->isPhotoLibraryAvailable();
}

std::shared_ptr<CameraStream> GstCamera::openStream(Device device) {
  if (!isDeviceAvailable(device)) return nullptr;
  // The device's reference is carried by both handlers. `ended`, which runs once, releases it.
  GstDevice* chosen = options_.pipeline.empty() ? deviceFor(device) : nullptr;
  if (options_.pipeline.empty() && !chosen) return nullptr;
  auto feed = std::make_shared<CameraFeed>();
  const std::string line = options_.pipeline;
  // Runs on the runner's worker. It makes the source from the device, or from the launch line when
  // one is set.
  GstPipelineRunner::Build build = [feed, line, chosen](std::string& error) -> GstElement* {
    GstElement* source = line.empty() ? gst_device_create_element(chosen, nullptr)
                                      : GstPipelineRunner::binFromLaunchLine(line, error);
    if (!source) {
      if (error.empty()) error = "the camera's source element cannot be made";
      return nullptr;
    }
    return BuildCameraPipeline(source, feed, error);
  };
  GstPipelineRunner::Ended ended = [feed, chosen](GstPipelineRunner::End end, const std::string& reason) {
    if (chosen) gst_object_unref(chosen);
    if (end == GstPipelineRunner::End::kFailed) {
      LogPlain("camera: the camera cannot be used (" + reason + ")");
    }
    // After a stop the stream has heard all it needs.
    if (end != GstPipelineRunner::End::kStopped) feed->pushEnd(end == GstPipelineRunner::End::kFailed);
  };
  std::shared_ptr<GstPipelineRunner> runner =
      GstPipelineRunner::start("kovo.camera", std::move(build), std::move(ended));
  return CameraStream::create(feed, [runner] { runner->stop(false); },
                              line.empty() ? CameraStream::Kind::kCameraView
                                           : CameraStream::Kind::kStandIn);
}

void GstCamera::requestPicture(Device device, Completion done) {
  std::shared_ptr<Camera> fallback = fallback_;
  OneShot::Fallback useFallback;
  // The fallback is used only if its photo library is available when the picture is requested.
  if (fallback && fallback->isPhotoLibraryAvailable()) {
    useFallback = [fallback](Completion answer) { fallback->pickFromPhotoLibrary(std::move(answer)); };
  }
  // Streams belong to the main thread.
  std::weak_ptr<GstCamera> weak = weak_from_this();
  // A camera destroyed before this runs gives a null stream, so the OneShot falls back or answers
  // empty.
  DispatchQueue::main().async([weak, device, done = std::move(done), useFallback]() mutable {
    auto shot = std::make_shared<OneShot>(std::move(done), std::move(useFallback));
    std::shared_ptr<GstCamera> self = weak.lock();
    shot->run(self ? self->openStream(device) : nullptr);
  });
}

void GstCamera::requestLibraryPicture(Completion done) {
  if (fallback_) {
    fallback_->pickFromPhotoLibrary(std::move(done));
  } else {
    // With no fallback, the answer is empty and is given at once, on the caller's thread.
    done(std::nullopt);
  }
}

}  // namespace kovo
