/*
 * Grabs a rectangle of the root window into shared memory that the X server writes and this
 * process reads. make creates the segment, maps it here, attaches it to the server and then marks
 * it for removal; grab refills it, and the destructor undoes both attachments. The session is
 * reached through a pointer and must outlive the grabber.
 */
#include "capture/linux/X11ShmGrabber.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <utility>

namespace halvern::capture::platform {

std::expected<X11ShmGrabber, CaptureError> X11ShmGrabber::make(const X11Session& session, int x, int y, int width,
                                                              int height) {
  if (!session.ok()) return std::unexpected(CaptureError::permissionMissing());
  xcb_connection_t* c = session.get();
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (!shm || !shm->present) return std::unexpected(CaptureError::system("no MIT-SHM extension"));
  // The grab reads 32 bits per pixel (BGRX); a depth-24 or -32 root gives that.
  if (session.screen->root_depth != 24 && session.screen->root_depth != 32) {
    return std::unexpected(CaptureError::system("unsupported root depth"));
  }
  if (width <= 0 || height <= 0) return std::unexpected(CaptureError::system("empty grab area"));

  X11ShmGrabber grabber(session, x, y, width, height);
  // Widened before multiplying so large areas do not overflow int; 1920 × 1080 needs 8,294,400
  // bytes.
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return std::unexpected(CaptureError::system("shmget failed"));
  void* address = shmat(id, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) {
    // A System V segment outlives the process unless removed, so this early exit must do it.
    shmctl(id, IPC_RMID, nullptr);
    return std::unexpected(CaptureError::system("shmat failed"));
  }
  grabber.address_ = static_cast<uint8_t*>(address);
  const uint32_t segment = xcb_generate_id(c);
  // The check waits for the server, so its attach is settled before the removal below. A marked
  // segment lives on until the last detach, which frees it even after a crash.
  XcbReply<xcb_generic_error_t> error(xcb_request_check(c, xcb_shm_attach_checked(c, segment, static_cast<uint32_t>(id), 0)));
  shmctl(id, IPC_RMID, nullptr);
  if (error) return std::unexpected(CaptureError::system("shm attach failed"));
  // Set only after a successful attach: on the error return above it is still 0, and the
  // destructor just unmaps.
  grabber.segment_ = segment;
  return grabber;
}

// Emptying the source keeps its destructor from detaching memory the new grabber now owns.
X11ShmGrabber::X11ShmGrabber(X11ShmGrabber&& other) noexcept
    : session_(other.session_),
      x_(other.x_),
      y_(other.y_),
      width_(other.width_),
      height_(other.height_),
      address_(std::exchange(other.address_, nullptr)),
      segment_(std::exchange(other.segment_, 0)) {}

X11ShmGrabber::~X11ShmGrabber() {
  xcb_connection_t* c = session_ ? session_->get() : nullptr;
  if (segment_ && c && !xcb_connection_has_error(c)) {
    xcb_shm_detach(c, segment_);
    xcb_flush(c);
  }
  if (address_) shmdt(address_);
}

// Returns the same address each time, so the next grab overwrites the pixels of the last.
std::expected<const uint8_t*, CaptureError> X11ShmGrabber::grab() {
  xcb_connection_t* c = session_->get();
  XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
      c,
      xcb_shm_get_image(c, session_->root(), static_cast<int16_t>(x_), static_cast<int16_t>(y_),
                        static_cast<uint16_t>(width_), static_cast<uint16_t>(height_), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                        segment_, 0),
      nullptr));
  if (!reply) return std::unexpected(CaptureError::system("shm grab failed"));
  return address_;
}

}  // namespace halvern::capture::platform
