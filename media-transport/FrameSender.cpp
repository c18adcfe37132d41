/*
 * Splits each encoded frame into video and repair datagrams and hands them to the path, or drops
 * the frame whole when the path is too full. send works in a fixed order: refuse a delta frame
 * while a key frame is owed, packetize, test the queue and buffer limits, record the frame, then
 * transmit. A frame dropped for lack of room or a failed transmission sets needsKeyframe, and the
 * next accepted key or recovery frame clears it. The shared state_ is used under mutex_; the
 * cached datagram size has a lock of its own.
 */
#include "media-transport/FrameSender.hpp"

#include <algorithm>
#include <cmath>

namespace halvern::media_transport {
namespace {

using viewer_protocol::VideoFlags;

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Non-finite or negative pacing inputs count as 0.
double nonNegative(double v) { return std::isfinite(v) && v > 0 ? v : 0.0; }

}  // namespace

// Without a fixed group size the 8 goes to the packetizer only; fixedGroupSize stays empty, so
// shapeLocked picks the shape frame by frame. The resend budget starts at its cap, but at no more
// than 262144 bytes.
FrameSender::State::State(int64_t size, std::optional<int64_t> fixedGroup, bool rs, const RetransmitConfig& config)
    : packetizer(std::max<int64_t>(size, Packetizer::minimumDatagramSize), fixedGroup.value_or(8)),
      fixedGroupSize(fixedGroup),
      reedSolomon(rs),
      buffer(config.bufferBytes, config.bufferSlots, 128),
      tokens(static_cast<double>(std::min<int64_t>(config.budgetCapBytes, 262'144))),
      scratch(static_cast<size_t>(std::max<int64_t>(size, 0)), 0),
      datagramCapacity(size) {}

FrameSender::FrameSender(std::shared_ptr<DatagramPath> path, std::optional<int64_t> fecGroupSize, bool reedSolomon,
                         RetransmitConfig retransmit, ClockFunction clock)
    : path_(std::move(path)),
      config_(retransmit),
      clock_(std::move(clock)),
      state_(path_->maxDatagramSize(), fecGroupSize, reedSolomon, config_),
      cachedSize_(path_->maxDatagramSize()),
      sizeReadAt_(clock_()) {}

int64_t FrameSender::datagramSize(uint64_t now) {
  std::lock_guard lock(sizeMutex_);
  const bool stale = sizeStale_.load(std::memory_order_acquire);
  // The path is asked again after 250 ms or once the size is marked stale; a time at or before the
  // last read uses the cache.
  if (!stale && (sizeReadAt_ >= now || now - sizeReadAt_ < 250'000)) return cachedSize_;
  // The mark is cleared before the path is asked, so one set during the read still causes another
  // read on the next call.
  sizeStale_.store(false, std::memory_order_release);
  sizeReadAt_ = now;
  cachedSize_ = path_->maxDatagramSize();
  return cachedSize_;
}

// Converts the rates to bytes: 8,000,000 bit/s at 50 fps is 20,000 bytes per frame, and a 30 ms
// minimum backlog is 30,000 bytes. A bitrate or frame rate of 0 leaves frameBytes at 0, which
// turns the backlog limit off.
void FrameSender::setPacing(double bitrate, double fps, double minBacklogMillis) {
  bitrate = nonNegative(bitrate);
  fps = nonNegative(fps);
  int64_t perFrame = 0;
  int64_t floor = 0;
  if (bitrate > 0) {
    if (fps > 0) perFrame = static_cast<int64_t>(bitrate * 0.125 / fps);
    floor = static_cast<int64_t>(bitrate * 0.125 * nonNegative(minBacklogMillis) / 1000.0);
  }
  std::lock_guard lock(mutex_);
  state_.frameBytes = perFrame;
  state_.backlogFloorBytes = floor;
}

void FrameSender::setRoute(TransportRoute route) {
  std::lock_guard lock(mutex_);
  state_.relayed = route == TransportRoute::relay;
  // Going back to another route does not restore the value cleared here.
  if (state_.relayed) state_.resendFromSeq.reset();
}

void FrameSender::setInFlightLimit(std::optional<double> millis) {
  const uint64_t now = clock_();
  uint64_t limit = 0;
  // No value, zero, a negative or NaN leaves the limit at 0, which means off. The bound of 1.8e16
  // ms keeps the product in µs below 2^64.
  if (millis && *millis > 0) {
    // A non-finite or absurd limit saturates rather than overflowing.
    limit = *millis >= 1.8e16 ? kMax : static_cast<uint64_t>(*millis * 1000.0);
  }
  std::lock_guard lock(mutex_);
  State& s = state_;
  s.inFlightLimitMicros = limit;
  // Measurements made under the previous limit are dropped, and the delay floor starts afresh with
  // the next frame to be sent.
  s.highestSeen.reset();
  s.lastReportMicros.reset();
  s.reportDelayFloor = {kMax, kMax, now};
  s.floorFromSeq = s.frameSeq + 1;
  s.departedThrough = s.frameSeq;
  s.observedMicros = now;
  inFlightOn_.store(limit != 0, std::memory_order_release);
}

void FrameSender::setReedSolomon(bool enabled) {
  std::lock_guard lock(mutex_);
  state_.reedSolomon = enabled;
}

void FrameSender::setFirstCopyHold(double bitsPerSecond) {
  std::lock_guard lock(mutex_);
  state_.firstCopyHoldBitsPerSecond = bitsPerSecond >= 0 && std::isfinite(bitsPerSecond) ? bitsPerSecond : 0;
}

void FrameSender::noteRoundTrip(uint64_t micros) {
  std::lock_guard lock(mutex_);
  state_.fec.noteRoundTrip(micros);
}

// The caller must hold mutex_. With 20,000 bytes per frame, a recent largest of 50,000 and a floor
// of 30,000, the base is 70,000 bytes; the raise adds two frames, giving 110,000. It applies while
// a key frame is owed and the caller asks for it, or during the grace time after one was sent.
int64_t FrameSender::backlogLimitLocked(bool raise, uint64_t now) const {
  const State& s = state_;
  if (s.frameBytes == 0) return 0;
  const int64_t base = std::max({2 * s.frameBytes, s.frameBytes + s.recentLargest, s.backlogFloorBytes});
  const bool raised = (s.needsKeyframe && raise) || now < s.graceUntilMicros;
  return base + (raised ? 2 * s.frameBytes : 0);
}

// Gives the base limit without the raise, so send and isBacklogged may for a while accept a longer
// queue than this says.
int64_t FrameSender::backlogLimit() const {
  std::lock_guard lock(mutex_);
  const State& s = state_;
  if (s.frameBytes == 0) return 0;
  return std::max({2 * s.frameBytes, s.frameBytes + s.recentLargest, s.backlogFloorBytes});
}

// Tells the caller beforehand whether a frame would be held up. It asks for the raised limit, so
// an owed key frame gets its extra room here too. An unknown queue length never counts as a
// backlog by bytes. The in-flight check is made here and not in send.
bool FrameSender::isBacklogged() {
  const uint64_t now = clock_();
  const std::optional<int64_t> queued = path_->queuedBytes();
  std::lock_guard lock(mutex_);
  accountDepartures(queued, now);
  if (tooMuchInFlight(now)) return true;
  return queued && state_.frameBytes >= 1 && backlogLimitLocked(true, now) < *queued;
}

bool FrameSender::needsKeyframe() const {
  std::lock_guard lock(mutex_);
  return state_.needsKeyframe;
}

FrameSender::LastSent FrameSender::lastSent() const {
  std::lock_guard lock(mutex_);
  return state_.lastSent;
}

int64_t FrameSender::lastSentBytes() const {
  std::lock_guard lock(mutex_);
  return state_.lastSentBytes;
}

FrameSender::Statistics FrameSender::statistics() const {
  std::lock_guard lock(mutex_);
  return state_.statistics;
}

int64_t FrameSender::fecGroupSize() const {
  std::lock_guard lock(mutex_);
  return state_.fixedGroupSize ? *state_.fixedGroupSize : state_.fec.groupSize();
}

double FrameSender::lossEstimate() const {
  std::lock_guard lock(mutex_);
  return state_.fec.lossEstimate;
}

std::optional<uint64_t> FrameSender::roundTripMicros() const {
  std::lock_guard lock(mutex_);
  return state_.fec.roundTripMicros();
}

FECShape FrameSender::shapeLocked(int64_t frameBytes, bool keyframe) const {
  const State& s = state_;
  if (s.fixedGroupSize) return {*s.fixedGroupSize, 1};
  const int64_t size = s.packetizer.maxDatagramSize();
  // At a datagram size of 1200 with Reed-Solomon, 1182 bytes remain for each fragment, so a
  // 10,000-byte frame counts as 9 fragments. An empty frame counts as 1.
  const int64_t room = s.reedSolomon ? size - 18 : size - 16;
  const int64_t fragments = std::max<int64_t>(1, ceilDiv(frameBytes, room));
  return s.fec.shape(fragments, keyframe, s.reedSolomon);
}

FECShape FrameSender::fecShape(int64_t frameBytes, bool keyframe) const {
  std::lock_guard lock(mutex_);
  return shapeLocked(frameBytes, keyframe);
}

std::expected<bool, FrameSender::SendError> FrameSender::send(base::ByteView frame, bool keyframe,
                                                              bool chroma444, uint8_t display, bool recovery) {
  const uint64_t now = clock_();
  const int64_t size = datagramSize(now);
  std::lock_guard lock(mutex_);
  State& s = state_;

  // Returning false means skipped, not failed. A delta frame would build on a picture the viewer
  // does not have.
  if (s.needsKeyframe && !keyframe && !recovery) {
    s.statistics.framesSkipped += 1;
    return false;
  }
  // The size never goes above the one given at construction, which scratch was allocated for. A
  // path that shrinks is followed, and so is one that recovers up to that size.
  const int64_t c = std::min(size, s.datagramCapacity);
  if (c != s.packetizer.maxDatagramSize() && c > 18) s.packetizer.setMaxDatagramSize(c);

  VideoFlags flags;
  if (keyframe) {
    flags.insert(VideoFlags::keyframe);
  } else if (recovery) {
    flags.insert(VideoFlags::recoveryPoint);
  }
  if (chroma444) flags.insert(VideoFlags::chroma444);

  const auto frameBytes = static_cast<int64_t>(frame.size());
  const FECShape shape = shapeLocked(frameBytes, keyframe);
  // The number is stored only after the drop checks below, so a dropped frame leaves no gap: if 42
  // is dropped after 41, the next frame is tried as 42 again.
  const uint32_t number = s.frameSeq + 1;
  auto packed = s.packetizer.packetize(frame, number, display, flags, static_cast<uint32_t>(now), shape.groupSize,
                                       shape.repairs, s.batch);
  if (!packed) return std::unexpected(SendError{packed.error()});

  const int64_t datagrams = s.batch.count;
  const int64_t bytes = s.batch.byteCount();
  int64_t dataCount = 0;
  for (int64_t i = 0; i < datagrams; ++i) dataCount += s.batch.isVideo(i) ? 1 : 0;

  if (s.frameBytes > 0 || s.inFlightLimitMicros != 0) {
    const std::optional<int64_t> queued = path_->queuedBytes();
    accountDepartures(queued, now);
    // Key and recovery frames ask for the raised limit, since they are what ends the wait for a
    // key frame.
    if (s.frameBytes >= 1 && queued && backlogLimitLocked(keyframe || recovery, now) < *queued) {
      s.statistics.framesSkipped += 1;
      s.statistics.framesSkippedForBacklog += 1;
      s.needsKeyframe = true;
      return false;
    }
  }
  // The whole frame must fit at once, so that a shortage of room drops it before any part is sent.
  if (path_->sendBufferSpace() < bytes) {
    s.statistics.framesSkipped += 1;
    s.needsKeyframe = true;
    return false;
  }

  // The largest recent size fades by a sixtieth with each accepted frame: after 60,000 bytes a
  // small frame leaves 59,000.
  s.recentLargest = std::max(bytes, s.recentLargest - s.recentLargest / 60);
  // Notes a key frame that follows a pause of 300 ms or more. sentAt is a ring of 256 entries, so
  // the stored number is checked before its time is trusted.
  if (keyframe && s.frameSeq != 0) {
    const SentAt& previous = s.sentAt[s.frameSeq % 256];
    if (previous.seq == s.frameSeq && now > previous.micros && now - previous.micros > 299'999) {
      s.resumeKeyframe = ResumeKeyframe{number, now};
    }
  }
  s.frameSeq = number;
  // Read before the flag is cleared: the frame that ends the wait opens 300 ms of raised backlog
  // limit, in which its own bytes can drain.
  if (s.needsKeyframe) s.graceUntilMicros = now + 300'000;
  s.needsKeyframe = false;
  s.lastSent = {number, datagrams};
  s.lastSentBytes = bytes;

  s.buffer.beginFrame(number, dataCount, now);
  for (int64_t i = 0; i < datagrams; ++i) {
    // Repair datagrams are left out of the buffer, which was told to expect only dataCount
    // entries.
    if (s.batch.isVideo(i)) s.buffer.append(s.batch.datagram(i));
  }
  s.sentAt[number % 256] = {number, now, bytes, 0};

  for (int64_t i = 0; i < datagrams; ++i) {
    if (auto sent = path_->send(s.batch.datagram(i)); !sent) {
      // Some of the frame may be out: without a key or recovery frame next,
      // the viewer would decode later deltas on top of the hole.
      s.needsKeyframe = true;
      return std::unexpected(SendError{sent.error()});
    }
  }

  // Reached only when every datagram went out. After a failed send the frame keeps its number and
  // its sentAt entry, but adds nothing to the loss tracking, budget or statistics.
  s.fec.noteSent(number, datagrams, now);
  // Each sent frame earns resend budget in proportion to its size: at a fraction of 0.1, 100,000
  // bytes add 10,000, up to the cap.
  s.tokens = std::min(s.tokens + config_.budgetFraction * static_cast<double>(bytes),
                      static_cast<double>(config_.budgetCapBytes));
  s.statistics.framesSent += 1;
  s.statistics.datagramsSent += datagrams;
  s.statistics.bytesSent += bytes;
  s.statistics.repairDatagramsSent += datagrams - dataCount;
  // What remains after the frame itself and 16 bytes per video datagram is repair: 11,344 bytes in
  // total for a 10,000-byte frame in 9 video datagrams leave 1,200.
  s.statistics.repairBytesSent += bytes - 16 * dataCount - frameBytes;
  return true;
}

}  // namespace halvern::media_transport
