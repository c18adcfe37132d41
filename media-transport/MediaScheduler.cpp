/*
 * Queues audio and video datagrams in two rings and moves them to one path under a token bucket,
 * while input skips the rings. An audio or video send, a probe and a drain each read the clock,
 * take the lock, advance `now` and run drainLocked. That loop sends until the rings are empty or
 * until the path's queue, the credit or the buffer space stops it. No timer runs here, so whatever
 * stays queued waits for the next such call.
 */
#include "media-transport/MediaScheduler.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "media-transport/detail/ByteRing.hpp"
#include "media-transport/detail/PaddingCopies.hpp"
#include "viewer-protocol/VideoFlags.hpp"

namespace halvern::media_transport {

// The shared state of a scheduler and its lanes.
struct MediaScheduler::Core {
  struct State {
    State(const Config& config, int64_t maxRecord)
        : audio(config.audioQueueBytes, maxRecord), video(config.videoQueueBytes, maxRecord) {}
    detail::ByteRing audio;
    detail::ByteRing video;
    bool videoTurn = false;
    double rate = 0;    // bit/s; 0 = unpaced
    double tokens = 0;  // pacing credit, bytes
    std::optional<uint64_t> lastRefill;
    // True when the last drain stopped with records still queued; the next refill may then build
    // up more credit.
    bool backlogged = false;
    std::optional<uint64_t> lastVideoSent;
    double burst = 0;  // bytes
    uint64_t burstUntil = 0;
    uint64_t now = 0;  // never goes back
    double probeRate = 0;
    uint64_t probeUntil = 0;
    // A bucket of its own for probing, separate from `tokens`.
    double probeTokens = 0;
    uint64_t probeRefill = 0;
    Statistics statistics;
  };

  Core(std::shared_ptr<DatagramPath> path, Config config, ClockFunction clock);

  // Takes the clock into `now`; call with the lock held.
  uint64_t advance(uint64_t clockValue);
  int64_t datagramSize();
  [[nodiscard]] int64_t pathQueueLimit(double rate, int64_t size) const;
  void drainLocked();
  void considerIdleBurst();
  void sendPadding(int64_t size);

  // Member order matters, as initialisers run in it: path comes before maxRecord, which state,
  // padding and cachedSize need, and clock comes before sizeReadAt.
  std::shared_ptr<DatagramPath> path;
  Config config;
  ClockFunction clock;
  std::mutex mutex;
  int64_t maxRecord;
  State state;
  detail::PaddingCopies padding;
  // Atomic because refreshDatagramSize sets it without the lock.
  std::atomic<bool> sizeStale{false};
  int64_t cachedSize;
  uint64_t sizeReadAt;
};

namespace {

using Class = MediaScheduler::Class;
using State = MediaScheduler::Core::State;

constexpr uint64_t kSizeRefreshMicros = 250'000;
// Burst credit not used within this time is dropped.
constexpr uint64_t kBurstWindowMicros = 4'000;
// Byte positions in a video record: the flags at 10, then four bytes of send time at 11 to 14.
constexpr size_t kFlagsOffset = 10;
constexpr size_t kSendTimeOffset = 11;

bool isRetransmission(uint8_t flags) { return (flags & viewer_protocol::VideoFlags::retransmission.rawValue) != 0; }

// One class's face of the scheduler.
class Lane final : public DatagramPath {
 public:
  using DatagramPath::send;

  Lane(std::shared_ptr<MediaScheduler::Core> core, Class kind) : core_(std::move(core)), kind_(kind) {}

  int64_t maxDatagramSize() const override { return core_->path->maxDatagramSize(); }

  // Audio and video report the room in their own ring; the path's room is checked in drainLocked.
  int64_t sendBufferSpace() override {
    if (kind_ == Class::input) return core_->path->sendBufferSpace();
    std::lock_guard lock(core_->mutex);
    return ring(core_->state).space();
  }

  PathResult send(Bytes datagram) override { return send(ByteView(datagram)); }

  // For audio and video, success means queued, not sent. A later path failure shows up in
  // pathErrors and not in this result.
  PathResult send(ByteView datagram) override {
    const uint64_t clockValue = core_->clock();
    std::lock_guard lock(core_->mutex);
    core_->advance(clockValue);
    State& s = core_->state;
    switch (kind_) {
      case Class::input: {
        auto result = core_->path->send(datagram);
        if (result) s.statistics.inputSent += 1;
        return result;
      }
      case Class::video: {
        // Taken before the push, because a burst may open only when a datagram ends an empty spell
        // of the ring. The drain below can spend it at once.
        const bool wasEmpty = s.video.empty();
        if (!s.video.push(datagram, s.now)) return std::unexpected(MediaScheduler::queueFull());
        if (wasEmpty) core_->considerIdleBurst();
        break;
      }
      case Class::audio:
        // A datagram the ring could never hold is refused before anything
        // queued is dropped for it.
        if (static_cast<int64_t>(datagram.size()) > s.audio.capacity()) {
          return std::unexpected(MediaScheduler::queueFull());
        }
        // Fresh audio beats old audio: make room by dropping the oldest.
        while (!s.audio.push(datagram, s.now)) {
          if (s.audio.empty()) return std::unexpected(MediaScheduler::queueFull());
          s.audio.pop();
          s.statistics.audioDroppedForSpace += 1;
        }
        break;
    }
    core_->drainLocked();
    return {};
  }

  std::optional<int64_t> queuedBytes() override {
    if (kind_ == Class::input) return core_->path->queuedBytes();
    std::lock_guard lock(core_->mutex);
    // A path that cannot tell its queue length counts as 0, so the lane still reports its ring.
    return core_->path->queuedBytes().value_or(0) + ring(core_->state).bytes();
  }

 private:
  detail::ByteRing& ring(State& s) const { return kind_ == Class::audio ? s.audio : s.video; }

  std::shared_ptr<MediaScheduler::Core> core_;
  Class kind_;
};

}  // namespace

MediaScheduler::Core::Core(std::shared_ptr<DatagramPath> p, Config c, ClockFunction k)
    : path(std::move(p)),
      config(c),
      clock(std::move(k)),
      maxRecord(path->maxDatagramSize()),
      state(config, maxRecord),
      padding(maxRecord),
      cachedSize(maxRecord),
      sizeReadAt(clock()) {
  // Starting from the same reading as sizeReadAt keeps `now - sizeReadAt` from wrapping below
  // zero.
  state.now = sizeReadAt;
}

// Callers read the clock before they take the lock, so a thread can arrive with an older value:
// after 1005, a late 1000 leaves `now` at 1005. The unsigned time differences rely on this.
uint64_t MediaScheduler::Core::advance(uint64_t clockValue) {
  state.now = std::max(state.now, clockValue);
  return state.now;
}

int64_t MediaScheduler::Core::datagramSize() {
  const uint64_t now = state.now;
  // Reading and clearing the flag in one step keeps a refresh requested just afterwards for the
  // next drain.
  const bool stale = sizeStale.exchange(false, std::memory_order_acq_rel);
  if (stale || now - sizeReadAt >= kSizeRefreshMicros) {
    cachedSize = path->maxDatagramSize();
    sizeReadAt = now;
  }
  return cachedSize;
}

// Bytes allowed to wait in the path's own queue. With the defaults and 1200-byte datagrams, 20
// Mbit/s gives 5000 bytes; 5 Mbit/s gives 1250, which the floor of two datagrams raises to 2400.
int64_t MediaScheduler::Core::pathQueueLimit(double rate, int64_t size) const {
  const int64_t floor = config.minPathQueueDatagrams * size;
  if (rate > 0) {
    const double bytes = rate * 0.125 * config.pathQueueMicros / 1'000'000.0;
    // Saturate instead of overflowing on absurd rates.
    const int64_t limit = bytes >= 9.0e18 ? INT64_MAX : static_cast<int64_t>(bytes);
    return std::max(limit, floor);
  }
  return std::max(floor, config.unratedPathQueueBytes);
}

// Opens a burst when video starts or resumes after a pause and a rate is set. With the defaults,
// 10 Mbit/s gives 187500 bytes, while 20 Mbit/s would give 375000 and is cut to 262144.
void MediaScheduler::Core::considerIdleBurst() {
  State& s = state;
  if (!(s.rate > 0 && config.idleBurstMicros > 0 && config.idleBurstMaxBytes > 0)) return;
  // A send time in the future also counts as recent.
  if (s.lastVideoSent && (*s.lastVideoSent > s.now || s.now - *s.lastVideoSent < config.idleBurstAfterMicros)) return;
  // Bytes still waiting in the path mean it is not idle. An unknown queue length does not prevent
  // the burst.
  const auto queued = path->queuedBytes();
  if (queued && *queued >= 1) return;
  s.burst =
      std::min(s.rate * 0.125 * config.idleBurstMicros / 1'000'000.0, static_cast<double>(config.idleBurstMaxBytes));
  // Applied after the cap, so the very first burst may exceed idleBurstMaxBytes.
  if (!s.lastVideoSent) s.burst = std::max(s.burst, static_cast<double>(config.firstBurstMinBytes));
  s.burstUntil = s.now + kBurstWindowMicros;
}

// Refills the credit, then sends record by record. Call it with the lock held and after advance,
// since it uses one fixed `now` throughout.
void MediaScheduler::Core::drainLocked() {
  State& s = state;
  const uint64_t now = s.now;
  const int64_t size = datagramSize();
  const auto q = static_cast<double>(pathQueueLimit(s.rate, size));

  if (s.rate > 0) {
    // For example, 8 Mbit/s with a gain of 1.5 is 1.5 bytes per µs.
    double speed = s.rate * config.pacingGain * 0.125 / 1'000'000.0;  // bytes per µs
    if (config.maxPacingDelayMicros && *config.maxPacingDelayMicros > 0 && (!s.audio.empty() || !s.video.empty())) {
      uint64_t oldest = UINT64_MAX;
      if (!s.audio.empty()) oldest = std::min(oldest, s.audio.frontTime());
      if (!s.video.empty()) oldest = std::min(oldest, s.video.frontTime());
      const double age = now > oldest ? static_cast<double>(now - oldest) : 0.0;
      const auto held = static_cast<double>(s.audio.bytes() + s.video.bytes());
      // Speeds up so that the queue empties before its oldest record is due: 200000 bytes held
      // with an age of 60000 out of 100000 µs need 5 bytes per µs. The floor of 1000 µs keeps the
      // divisor positive once a record is late.
      speed = std::max(speed, held / std::max(*config.maxPacingDelayMicros - age, 1000.0));
    }
    if (!s.lastRefill) {
      s.tokens = q;
    } else {
      // A backlog may save credit across a longer gap between drains, which the small q would cut
      // off. At 1.5 bytes per µs the default allows 30000 bytes.
      const double cap = s.backlogged ? std::max(q, speed * config.maxPacingCreditMicros) : q;
      s.tokens = std::min(s.tokens + speed * static_cast<double>(now - *s.lastRefill), cap);
    }
  }
  s.lastRefill = now;

  const bool probing = now < s.probeUntil && s.probeRate > 0;
  if (probing) {
    const double elapsed = now > s.probeRefill ? static_cast<double>(now - s.probeRefill) : 0.0;
    s.probeTokens = std::min(s.probeTokens + s.probeRate * 0.125 / 1'000'000.0 * elapsed,
                             static_cast<double>(pathQueueLimit(s.probeRate, size) + size));
    s.probeRefill = now;
  }

  for (;;) {
    // Repeated on each pass because popping a record exposes another front that may be too old as
    // well.
    while (!s.audio.empty() && now - std::min(now, s.audio.frontTime()) > config.audioMaxAgeMicros) {
      s.audio.pop();
      s.statistics.audioDroppedForAge += 1;
    }
    if (s.audio.empty() && s.video.empty()) break;
    // After a send the other class has the turn, but a class with an empty ring gives way.
    const bool isVideo = s.audio.empty() || (!s.video.empty() && s.videoTurn);
    detail::ByteRing& ring = isVideo ? s.video : s.audio;
    const std::span<uint8_t> record = ring.front();
    const auto length = static_cast<int64_t>(record.size());

    const auto queued = path->queuedBytes();
    // An empty path queue, or one of unknown length, accepts a record of any size, so a record
    // larger than q cannot block the ring for good.
    if (queued && *queued > 0 && q < static_cast<double>(*queued + length)) {
      s.backlogged = true;
      return;
    }
    if (s.burst > 0 && now >= s.burstUntil) s.burst = 0;
    // Positive credit lets a whole record out even when it is larger.
    if (!(s.rate <= 0 || s.burst > 0 || s.tokens > 0)) {
      s.backlogged = true;
      return;
    }
    // Checked before the send so that a full path leaves the record at the front for the next
    // drain.
    if (path->sendBufferSpace() < length) {
      s.backlogged = true;
      return;
    }

    // Stamped in place at departure, high byte first, so time spent in the ring is not counted as
    // travel. Retransmissions keep the bytes they were queued with. The stamp holds the low 32
    // bits of `now` and wraps after about 71.6 minutes.
    if (isVideo && config.stampsSendTime && length >= 16 && record[0] == 1 && !isRetransmission(record[kFlagsOffset])) {
      const auto stamp = static_cast<uint32_t>(now);
      record[kSendTimeOffset] = static_cast<uint8_t>(stamp >> 24);
      record[kSendTimeOffset + 1] = static_cast<uint8_t>(stamp >> 16);
      record[kSendTimeOffset + 2] = static_cast<uint8_t>(stamp >> 8);
      record[kSendTimeOffset + 3] = static_cast<uint8_t>(stamp);
    }
    const uint64_t enqueued = ring.frontTime();
    const bool sent = path->send(ByteView(record.data(), record.size())).has_value();
    uint64_t wait = now > enqueued ? now - enqueued : 0;
    // A failed record is not retried. It is popped and charged below like a sent one, but it is
    // not offered as padding and adds no wait.
    if (!sent) {
      s.statistics.pathErrors += 1;
      wait = 0;
    } else if (isVideo) {
      padding.offer(ByteView(record.data(), record.size()));
    }
    if (isVideo) s.lastVideoSent = now;
    // Popped only now because `record` points into the ring and its bytes were needed until here.
    ring.pop();

    // The burst pays first and the tokens pay the rest: with 800 bytes of burst left, a 1200-byte
    // record takes 400 from the tokens. These may go below zero, and later refills make up the
    // debt.
    const double fromBurst = std::min(s.burst, static_cast<double>(length));
    s.burst -= fromBurst;
    s.tokens -= static_cast<double>(length) - fromBurst;
    // Real traffic counts towards the probe rate, so padding fills just the remainder.
    if (probing) s.probeTokens -= static_cast<double>(length);
    s.videoTurn = !isVideo;
    Statistics& st = s.statistics;
    if (isVideo) {
      st.videoSent += 1;
      st.videoBytes += length;
      st.videoMaxWaitMicros = std::max(st.videoMaxWaitMicros, wait);
    } else {
      st.audioSent += 1;
      st.audioBytes += length;
      st.audioMaxWaitMicros = std::max(st.audioMaxWaitMicros, wait);
    }
  }

  // With the rings empty, credit saved up during a backlog is cut back to q, so it cannot turn
  // into a large burst later.
  s.tokens = std::min(s.tokens, q);
  // Reached only with both rings empty; the early returns above keep padding from delaying real
  // media.
  if (probing) sendPadding(size);
  s.backlogged = false;
}

// Spends what is left of the probe credit on copies of earlier video. Padding is not charged to
// the pacing tokens, and it stops at the queue limit for the probe rate.
void MediaScheduler::Core::sendPadding(int64_t size) {
  State& s = state;
  const auto limit = pathQueueLimit(s.probeRate, size);
  while (s.probeTokens > 0 && padding.stored() > 0) {
    const ByteView copy = padding.peek();
    const auto length = static_cast<int64_t>(copy.size());
    const auto queued = path->queuedBytes();
    if (queued && *queued > 0 && limit < *queued + length) return;
    if (path->sendBufferSpace() < length) return;
    padding.advance();
    if (!path->send(copy)) {
      s.statistics.pathErrors += 1;
      return;
    }
    s.probeTokens -= static_cast<double>(length);
    s.statistics.paddingSent += 1;
    s.statistics.paddingBytes += length;
  }
}

MediaScheduler::MediaScheduler(std::shared_ptr<DatagramPath> path, Config config, ClockFunction clock)
    : core_(std::make_shared<Core>(std::move(path), config, std::move(clock))) {
  // The enum value serves as the array index. Lanes own the core but the core does not own the
  // lanes, so no ownership cycle arises.
  for (const Class kind : allClasses) lanes_[static_cast<size_t>(kind)] = std::make_shared<Lane>(core_, kind);
}

MediaScheduler::MediaScheduler(std::shared_ptr<DatagramPath> path) : MediaScheduler(std::move(path), Config{}) {}

std::shared_ptr<DatagramPath> MediaScheduler::lane(Class kind) const { return lanes_[static_cast<size_t>(kind)]; }

// Does not drain; the new rate takes effect at the next one.
void MediaScheduler::setRate(double bitsPerSecond) {
  const uint64_t clockValue = core_->clock();
  std::lock_guard lock(core_->mutex);
  core_->advance(clockValue);
  // NaN fails the comparison and counts as unpaced too.
  core_->state.rate = bitsPerSecond >= 0 ? bitsPerSecond : 0.0;
}

void MediaScheduler::probe(double bitsPerSecond, uint64_t durationMicros) {
  const uint64_t clockValue = core_->clock();
  std::lock_guard lock(core_->mutex);
  State& s = core_->state;
  const uint64_t now = core_->advance(clockValue);
  s.probeRate = bitsPerSecond > 0 ? bitsPerSecond : 0.0;
  // Saturates, so a huge duration means a probe without end instead of a wrapped time in the past.
  s.probeUntil = durationMicros > UINT64_MAX - now ? UINT64_MAX : now + durationMicros;
  // The bucket starts empty and no time has passed since probeRefill, so the drain below sends no
  // padding yet. Padding starts with a later drain.
  s.probeTokens = 0;
  s.probeRefill = now;
  core_->drainLocked();
}

MediaScheduler::Statistics MediaScheduler::statistics() const {
  std::lock_guard lock(core_->mutex);
  return core_->state.statistics;
}

int64_t MediaScheduler::queuedBytes(Class kind) const {
  std::lock_guard lock(core_->mutex);
  switch (kind) {
    case Class::audio:
      return core_->state.audio.bytes();
    case Class::video:
      return core_->state.video.bytes();
    case Class::input:
      break;
  }
  return 0;
}

// Call this again while records remain queued, or they wait until another send or probe.
void MediaScheduler::drain() {
  const uint64_t clockValue = core_->clock();
  std::lock_guard lock(core_->mutex);
  core_->advance(clockValue);
  core_->drainLocked();
}

// The path is asked for its size at the next drain, not here.
void MediaScheduler::refreshDatagramSize() { core_->sizeStale.store(true, std::memory_order_release); }

const MediaScheduler::Config& MediaScheduler::config() const { return core_->config; }

// Calls made through this reference are not covered by the scheduler's lock.
DatagramPath& MediaScheduler::path() const { return *core_->path; }

}  // namespace halvern::media_transport
