#pragma once

#include <memory>

#include "platform/CameraStream.h"
#include "platform/ImageView.h"

namespace kovo {

// A camera's live picture on screen, as a preview layer shows a capture
// session: each frame of the stream becomes the picture of this image view
// as it reaches the main loop, drawn as the content mode says. Hosts draw
// it as any image view. Without a stream, or once it has stopped, the last
// frame stays (none: the background). Make it with std::make_shared. Main
// thread only.
class CameraPreviewView : public ImageView, public CameraStreamObserver {
 public:
  using ImageView::ImageView;

  // Shows `stream` from its next frame (its current one at once); null
  // shows nothing more. The view keeps the stream.
  void setStream(std::shared_ptr<CameraStream> stream);
  const std::shared_ptr<CameraStream>& stream() const { return stream_; }

  void cameraStreamDidOutputFrame(CameraStream& stream,
                                  const std::shared_ptr<const Image>& frame) override;

 private:
  std::shared_ptr<CameraStream> stream_;
};

}  // namespace kovo
