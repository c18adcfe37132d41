/*
 * Answers permission and display queries over one shared connection and starts capture streams
 * separately. Both queries take the mutex and reopen the session if it is missing or has failed,
 * so they recover after a lost connection. openStream passes on only the display name and leaves
 * session_ alone, so it needs no lock.
 */
#include "capture/linux/X11ScreenSystem.hpp"

#include "capture/linux/X11CaptureStream.hpp"
#include "capture/linux/X11Monitors.hpp"

namespace halvern::capture::platform {

X11ScreenSystem::X11ScreenSystem(std::string displayName, base::SpawnFunction spawn)
    : displayName_(std::move(displayName)), spawn_(std::move(spawn)) {}
X11ScreenSystem::~X11ScreenSystem() = default;

bool X11ScreenSystem::hasPermission() {
  std::lock_guard lock(mutex_);
  if (!session_.ok() || xcb_connection_has_error(session_.get())) session_ = X11Session::open(displayName_);
  if (!session_.ok()) return false;
  xcb_connection_t* c = session_.get();
  // A server can accept the connection yet refuse to have its root window read; the refusal shows
  // up here as a null reply.
  XcbReply<xcb_get_image_reply_t> pixel(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, session_.root(), 0, 0, 1, 1, ~0u), nullptr));
  return pixel != nullptr;
}

std::expected<std::vector<DisplayDescription>, CaptureError> X11ScreenSystem::listDisplays() {
  std::lock_guard lock(mutex_);
  if (!session_.ok() || xcb_connection_has_error(session_.get())) session_ = X11Session::open(displayName_);
  if (!session_.ok()) return std::unexpected(CaptureError::permissionMissing());
  return listMonitors(session_);
}

std::expected<std::unique_ptr<CaptureStream>, CaptureError> X11ScreenSystem::openStream(
    const DisplayDescription& display, const StreamSettings& settings, StreamOutput output) {
  auto stream = X11CaptureStream::start(displayName_, display, settings, std::move(output), spawn_);
  if (!stream) return std::unexpected(stream.error());
  return std::unique_ptr<CaptureStream>(std::move(*stream));
}

}  // namespace halvern::capture::platform
