#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "media-transport/DatagramPath.hpp"
#include "media-transport/PathError.hpp"
#include "media-transport/TransportClock.hpp"

namespace halvern::media_transport {

// Sits between one viewer's senders and its datagram path. Hands out three
// lanes, each itself a DatagramPath: input goes straight through; audio and
// video are queued in preallocated byte rings and leave paced at the target
// rate, taking turns, so that the path's own queue stays short. Stamps the
// departure time into video first sends, drops audio that waited too long,
// grants a burst when video resumes after a pause, and pads a probe with
// copies of recent video datagrams.
//
// Thread-safe: one lock guards the state; the path is called with it held,
// so the path must never call back into the scheduler or its lanes. The
// lanes share ownership of the scheduler's core and may outlive it.
class MediaScheduler {
 public:
  enum class Class { input, audio, video };
  static constexpr std::array<Class, 3> allClasses{Class::input, Class::audio, Class::video};

  struct Config {
    int64_t videoQueueBytes = 4'194'304;
    int64_t audioQueueBytes = 65'536;
    uint64_t audioMaxAgeMicros = 80'000;  // queued audio older than this is dropped
    double pathQueueMicros = 2'000;       // path queue allowed, in µs at the current rate
    int64_t minPathQueueDatagrams = 2;
    int64_t unratedPathQueueBytes = 65'536;  // path queue allowed while no rate is set
    double pacingGain = 1.5;
    double maxPacingCreditMicros = 20'000;                 // credit kept while backlogged, µs at pacing speed
    std::optional<double> maxPacingDelayMicros = 100'000;  // oldest queued datagram leaves within this
    uint64_t idleBurstAfterMicros = 100'000;
    double idleBurstMicros = 150'000;  // burst size in µs at the current rate
    int64_t idleBurstMaxBytes = 262'144;
    int64_t firstBurstMinBytes = 0;
    bool stampsSendTime = true;
  };

  struct Statistics {
    int64_t inputSent = 0;
    int64_t audioSent = 0;
    int64_t videoSent = 0;
    int64_t audioBytes = 0;
    int64_t videoBytes = 0;
    uint64_t audioMaxWaitMicros = 0;
    uint64_t videoMaxWaitMicros = 0;
    int64_t audioDroppedForAge = 0;
    int64_t audioDroppedForSpace = 0;
    int64_t pathErrors = 0;
    int64_t paddingSent = 0;
    int64_t paddingBytes = 0;
    bool operator==(const Statistics&) const = default;
  };

  // What a lane's send returns when its ring cannot take the datagram.
  [[nodiscard]] static PathError queueFull() { return {PathError::Kind::blocked, "queue full"}; }
  [[nodiscard]] static bool isQueueFull(const PathError& error) { return error == queueFull(); }

  // Reads the path's datagram size and the clock once here.
  explicit MediaScheduler(std::shared_ptr<DatagramPath> path);
  MediaScheduler(std::shared_ptr<DatagramPath> path, Config config, ClockFunction clock = clockMicros);

  [[nodiscard]] std::shared_ptr<DatagramPath> lane(Class kind) const;
  // bit/s; a negative rate counts as 0 (unpaced).
  void setRate(double bitsPerSecond);
  // Pads at this rate for this long once the rings are empty; 0 ends probing.
  void probe(double bitsPerSecond, uint64_t durationMicros);
  [[nodiscard]] Statistics statistics() const;
  // Bytes in the class's ring (0 for input).
  [[nodiscard]] int64_t queuedBytes(Class kind) const;
  // Sends what pacing allows now.
  void drain();
  void refreshDatagramSize();
  [[nodiscard]] const Config& config() const;
  [[nodiscard]] DatagramPath& path() const;

  struct Core;  // shared with the lanes

 private:
  std::shared_ptr<Core> core_;
  std::array<std::shared_ptr<DatagramPath>, 3> lanes_;
};

}  // namespace halvern::media_transport
