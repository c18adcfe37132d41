#include "capture/linux/X11CaptureStream.hpp"

#include <pthread.h>
#include <xcb/damage.h>

#include <algorithm>
#include <chrono>

namespace halvern::capture::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The stream whose run() this thread is in, if any.
thread_local const X11CaptureStream* tRunning = nullptr;

// The stream's output size: the configured one, else the monitor's; even
// (4:2:0 needs pairs of pixels) and at least 2 × 2.
std::pair<int, int> targetSize(const StreamSettings& settings, const DisplayDescription& display) {
  int width = settings.width > 0 ? settings.width : display.pixelWidth;
  int height = settings.height > 0 ? settings.height : display.pixelHeight;
  return {std::max(2, width & ~1), std::max(2, height & ~1)};
}

bool hasExtension(xcb_connection_t* c, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  return data && data->present;
}

}  // namespace

std::expected<std::unique_ptr<X11CaptureStream>, CaptureError> X11CaptureStream::start(
    const std::string& displayName, const DisplayDescription& display, const StreamSettings& settings,
    StreamOutput output, const base::SpawnFunction& spawn) {
  X11Session session = X11Session::open(displayName);
  if (!session.ok()) return std::unexpected(CaptureError::permissionMissing());
  if (display.pixelWidth <= 0 || display.pixelHeight <= 0) {
    return std::unexpected(CaptureError::displayNotFound(display.id));
  }
  std::unique_ptr<X11CaptureStream> stream(
      new X11CaptureStream(std::move(session), display, settings, std::move(output)));
  if (auto ready = stream->setUp(); !ready) return std::unexpected(ready.error());
  spawn([raw = stream.get(), exit = stream->exit_] {
    pthread_setname_np(pthread_self(), "halvern-capture");  // 15 characters at most
    tRunning = raw;
    raw->run();  // after a stop from a callback `raw` may be gone: not used again
    tRunning = nullptr;
    std::lock_guard lock(exit->mutex);
    exit->done = true;
    exit->left.notify_all();
  });
  stream->started_ = true;
  return stream;
}

X11CaptureStream::X11CaptureStream(X11Session session, const DisplayDescription& display,
                                   const StreamSettings& settings, StreamOutput output)
    : session_(std::move(session)), display_(display), output_(std::move(output)), settings_(settings) {}

std::expected<void, CaptureError> X11CaptureStream::setUp() {
  xcb_connection_t* c = session_.get();
  if (!hasExtension(c, &xcb_damage_id)) return std::unexpected(CaptureError::system("no Damage extension"));
  auto grabber = X11ShmGrabber::make(session_, display_.x, display_.y, display_.pixelWidth, display_.pixelHeight);
  if (!grabber) return std::unexpected(grabber.error());
  grabber_.emplace(std::move(*grabber));

  XcbReply<xcb_damage_query_version_reply_t> version(
      xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  if (!version) return std::unexpected(CaptureError::system("damage version query failed"));
  damageEvent_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
  // Bounding-box reports carry the damaged extents (a non-empty report names
  // the whole root), so a change on another monitor can be told apart.
  damage_ = xcb_generate_id(c);
  XcbReply<xcb_generic_error_t> damageError(xcb_request_check(
      c, xcb_damage_create_checked(c, damage_, session_.root(), XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX)));
  if (damageError) {
    damage_ = 0;
    return std::unexpected(CaptureError::system("damage create failed"));
  }
  // A new damage object reports the whole window once; the first grab covers
  // that anyway, so clear it and drop its event before the stream starts.
  xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
  XcbReply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  (void)takeDamage();
  return {};
}

X11CaptureStream::~X11CaptureStream() {
  stop();
  xcb_connection_t* c = session_.get();
  if (c && !xcb_connection_has_error(c)) {
    if (damage_) xcb_damage_destroy(c, damage_);
  }
  grabber_.reset();
}

std::expected<void, CaptureError> X11CaptureStream::update(const StreamSettings& settings) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return std::unexpected(CaptureError::system("stream stopped"));
    settings_ = settings;
  }
  wake_.notify_all();
  return {};
}

void X11CaptureStream::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (!started_) return;
  // A callback of our own thread may end up here; it must not wait for
  // itself: the thread leaves on its own and its spawner joins it.
  if (tRunning == this) {
    stoppedFromCallback_->store(true, std::memory_order_release);
    return;
  }
  std::unique_lock lock(exit_->mutex);
  exit_->left.wait(lock, [&] { return exit_->done; });
}

bool X11CaptureStream::takeDamage() {
  bool touched = false;
  xcb_connection_t* c = session_.get();
  while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
    if ((event->response_type & 0x7f) != damageEvent_ + XCB_DAMAGE_NOTIFY) continue;
    const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
    const auto& area = notify->area;
    const bool overlaps = area.x < display_.x + display_.pixelWidth && area.x + area.width > display_.x &&
                          area.y < display_.y + display_.pixelHeight && area.y + area.height > display_.y;
    touched = touched || overlaps;
  }
  return touched;
}

std::shared_ptr<PixelBuffer> X11CaptureStream::freeImage(const StreamSettings& settings) {
  const auto [width, height] = targetSize(settings, display_);
  const auto format = settings.chroma444 ? PixelFormat::i444 : PixelFormat::nv12;
  const auto fits = [&](const std::shared_ptr<PixelBuffer>& image) {
    return image->width() == width && image->height() == height && image->format() == format;
  };
  // Only the pool holds an image nobody else uses (use_count 1).
  std::erase_if(pool_, [&](const auto& image) { return image.use_count() == 1 && !fits(image); });
  for (auto& image : pool_) {
    if (image.use_count() == 1 && fits(image)) return image;
  }
  if (static_cast<int>(pool_.size()) >= std::max(1, settings.queueDepth)) return nullptr;
  auto made = PixelBuffer::make(format, width, height);
  if (!made) return nullptr;
  pool_.push_back(std::make_shared<PixelBuffer>(std::move(*made)));
  return pool_.back();
}

std::expected<std::shared_ptr<const PixelBuffer>, CaptureError> X11CaptureStream::grab(
    const StreamSettings& settings) {
  std::shared_ptr<PixelBuffer> image = freeImage(settings);
  if (!image) return std::shared_ptr<const PixelBuffer>{};  // every buffer is held: drop this one
  auto pixels = grabber_->grab();
  if (!pixels) return std::unexpected(pixels.error());
  if (!converter_.convert(*pixels, grabber_->stride(), grabber_->width(), grabber_->height(), *image)) {
    return std::unexpected(CaptureError::system("pixel conversion failed"));
  }
  return std::shared_ptr<const PixelBuffer>(image);
}

void X11CaptureStream::run() {
  const std::shared_ptr<std::atomic<bool>> stoppedFromCallback = stoppedFromCallback_;
  const auto gone = [&] { return stoppedFromCallback->load(std::memory_order_acquire); };
  auto next = Clock::now();
  bool pending = true;  // the first picture is always grabbed
  for (;;) {
    StreamSettings settings;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, next, [&] { return stopping_; });
      if (stopping_) return;
      settings = settings_;
    }
    const auto now = Clock::now();
    next = std::max(next + std::chrono::nanoseconds(1'000'000'000 / std::max(1, settings.frameRate)), now);

    if (xcb_connection_has_error(session_.get())) {
      // A copy: the stop callback may end up destroying this stream.
      if (auto onStopped = output_.onStopped) onStopped(CaptureError::system("display connection lost"));
      return;
    }
    pending = takeDamage() || pending;
    if (!pending) {
      // Called through a copy, as onStopped: the callback may destroy `this`.
      if (auto onSample = output_.onSample) onSample(SampleStatus::idle, nullptr);
      if (gone()) return;
      continue;
    }
    // Forget what we are about to grab; later changes report afresh.
    xcb_damage_subtract(session_.get(), damage_, XCB_NONE, XCB_NONE);
    auto image = grab(settings);
    if (!image) {
      if (auto onStopped = output_.onStopped) onStopped(image.error());
      return;
    }
    if (!*image) continue;  // no free buffer: try again next tick (still pending)
    pending = false;
    if (auto onSample = output_.onSample) onSample(SampleStatus::complete, std::move(*image));
    if (gone()) return;
  }
}

}  // namespace halvern::capture::platform
