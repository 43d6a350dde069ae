/*
 * Links a preview image view to one camera stream: the view observes the stream it holds and
 * copies each of that stream's frames into its image.
 */
#include "platform/CameraPreviewView.h"

namespace kovo {

void CameraPreviewView::setStream(std::shared_ptr<CameraStream> stream) {
  if (stream_ == stream) return;
  if (stream_) stream_->removeObserver(this);
  stream_ = std::move(stream);
  if (!stream_) return;
  // Registering needs shared_from_this, so the view must already be owned by a shared_ptr.
  stream_->addObserver(std::static_pointer_cast<CameraPreviewView>(shared_from_this()));
  if (stream_->currentFrame()) setImage(stream_->currentFrame());
}

void CameraPreviewView::cameraStreamDidOutputFrame(CameraStream& stream,
                                                   const std::shared_ptr<const Image>& frame) {
  // Frames from a stream the view has since replaced are ignored.
  if (&stream == stream_.get()) setImage(frame);
}

}  // namespace kovo
