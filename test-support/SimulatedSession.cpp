
/*
 * Drives a video sender, an audio lane, a scheduler and a rate controller over a simulated link on
 * one virtual clock, now_, which only runUntil() advances. Each step takes in link feedback, ticks
 * the controller when due, handles probes, sets the pacing rate, offers due audio and video, and
 * drains the scheduler. The link's passage records and the samples taken at ticks are what the
 * measuring methods read afterwards.
 */
#include "test-support/SimulatedSession.hpp"

#include <algorithm>
#include <cmath>

#include "viewer-protocol/AudioDatagram.hpp"
#include "viewer-protocol/ByteWriter.hpp"

namespace halvern::test_support {

using namespace media_transport;

namespace {

constexpr uint64_t kStepMicros = 1'000;
constexpr uint64_t kTickMicros = 100'000;
constexpr uint64_t kAudioMicros = 20'000;
// Virtual time starts at 1 s and time arguments are absolute: on a new session runUntil(1'500'000)
// runs for half a second.
constexpr uint64_t kStartMicros = 1'000'000;

double millis(uint64_t micros) { return static_cast<double>(micros) / 1000.0; }

}  // namespace

SimulatedSession::SimulatedSession(Config config)
    : config_(std::move(config)),
      now_(kStartMicros),
      link_(std::make_shared<LinkSimulator>(config_.link, kStartMicros)),
      controller_(config_.controller),
      nextFrame_(kStartMicros),
      nextAudio_(kStartMicros),
      nextTick_(kStartMicros + kTickMicros) {
  // Captures this, so the scheduler and sender see the loop's own now_. The session must stay at
  // its address while they live.
  const ClockFunction clock = [this] { return now_; };
  scheduler_ = std::make_unique<MediaScheduler>(link_, config_.scheduler, clock);
  sender_ = std::make_unique<FrameSender>(scheduler_->lane(MediaScheduler::Class::video), std::nullopt, false,
                                          FrameSender::RetransmitConfig{}, clock);
  controller_.setRoute(TransportRoute::direct, millis(now_), static_cast<uint32_t>(now_));
  controller_.reserveAudio(config_.audioBitsPerSecond);
  scheduler_->setRate(controller_.targetBitrate());
}

void SimulatedSession::sendFrame(double nowMillis) {
  // At 6 Mbit/s and 60 fps a frame gets 100,000 bits, or 12,500 bytes, and a key frame at the
  // default scale 50,000 bytes. The demand cap applies before that scaling, so key frames may
  // exceed it.
  double bits = controller_.videoBitrate() / config_.fps;
  if (config_.demandBitsPerSecond) bits = std::min(bits, *config_.demandBitsPerSecond / config_.fps);
  const bool keyframe = sender_->needsKeyframe() || frameCount_ == 0 ||
                        (config_.keyframeInterval > 0 && frameCount_ % config_.keyframeInterval == 0);
  if (keyframe) bits *= config_.keyframeScale;
  frameCount_ += 1;
  framesOffered_ += 1;
  const auto bytes = std::max<int64_t>(static_cast<int64_t>(bits / 8), 64);
  frame_.assign(static_cast<size_t>(bytes), 0x5a);
  auto sent = sender_->send(frame_, keyframe, false, 0, false);
  // No result and a false one both count as a refusal. Refused frames are included in
  // framesOffered_.
  if (sent && *sent) {
    const auto last = sender_->lastSent();
    controller_.noteSent(last.frameSeq, last.datagrams, sender_->lastSentBytes(), nowMillis);
  } else {
    framesRefused_ += 1;
    controller_.noteSkipped(bytes);
  }
}

void SimulatedSession::sendAudio() {
  viewer_protocol::AudioDatagram audio;
  audio.header.frameUnits = 8;
  audio.header.seq = audioSeq_++;
  audio.header.captureMicros = static_cast<uint32_t>(now_);
  // 20 ms of audio: 64,000 bit/s gives 160 bytes. Very low rates are raised to 16 bytes below.
  const auto size = static_cast<size_t>(config_.audioBitsPerSecond * 0.02 / 8);
  audio.packets.push_back(Bytes(std::max<size_t>(size, 16), 0x11));
  viewer_protocol::ByteWriter writer;
  if (!audio.encode(writer)) return;
  (void)scheduler_->lane(MediaScheduler::Class::audio)->send(writer.bytes());
}

double SimulatedSession::utilisation(uint64_t from, uint64_t to) const {
  double bits = 0;
  for (const auto& p : link_->passages()) {
    if (p.departedMicros >= from && p.departedMicros < to) bits += static_cast<double>(p.bytes) * 8;
  }
  double capacity = 0;
  // One 1 ms step at 10 Mbit/s adds 10,000 bits of capacity.
  for (uint64_t t = from; t < to; t += kStepMicros) capacity += link_->rateAt(t) * 1e-3;
  return capacity > 0 ? bits / capacity : 0.0;
}

double SimulatedSession::queueDelayMillis(uint64_t from, uint64_t to, double p) const {
  std::vector<uint64_t> waits;
  for (const auto& passage : link_->passages()) {
    if (passage.enteredMicros >= from && passage.enteredMicros < to) {
      waits.push_back(passage.serviceMicros - passage.enteredMicros);
    }
  }
  // 0 also means that nothing entered the queue in the window.
  if (waits.empty()) return 0;
  // The rank is rounded down: with 11 waits, p = 0.95 gives 9.5 and so index 9. nth_element then
  // puts the right value there without a full sort.
  const auto index = static_cast<size_t>(std::clamp(p, 0.0, 1.0) * static_cast<double>(waits.size() - 1));
  std::nth_element(waits.begin(), waits.begin() + static_cast<ptrdiff_t>(index), waits.end());
  return static_cast<double>(waits[index]) / 1000.0;
}

void SimulatedSession::runUntil(uint64_t t) {
  // Whole steps only: a t 500 µs ahead still runs 1 ms and leaves now_ past t, while a t already
  // reached does nothing.
  while (now_ < t) {
    now_ += kStepMicros;
    const double nowMillis = millis(now_);
    for (const auto& feedback : link_->advanceTo(now_)) {
      controller_.onFeedback(feedback, nowMillis);
      sender_->onFeedback(feedback);
    }
    if (now_ >= nextTick_) {
      // The repair share of the last tick's video, as the host engine
      // reports it before each tick.
      const auto stats = sender_->statistics();
      // bytesSent includes repairs. If it grew by 110,000 since the last tick, 10,000 of them
      // repairs, the overhead is 10,000 / 100,000 = 0.1. Without new data the division is skipped
      // and no overhead is reported.
      const double repair = static_cast<double>(stats.repairBytesSent - repairBytesAtTick_);
      const double data = static_cast<double>(stats.bytesSent - bytesAtTick_) - repair;
      if (data > 0) controller_.setRepairOverhead(repair / data);
      repairBytesAtTick_ = stats.repairBytesSent;
      bytesAtTick_ = stats.bytesSent;
      controller_.tick(nowMillis);
      samples_.push_back(Sample{now_, controller_.targetBitrate(), link_->rateAt(now_)});
      nextTick_ += kTickMicros;
    }
    if (config_.probes) {
      // A finished probe is cleared first, so the next one can start in the same step.
      if (probing_ && !controller_.probeRate(nowMillis)) {
        scheduler_->probe(0, 0);
        probing_ = false;
      }
      if (!probing_) {
        if (auto probe = controller_.startProbe(nowMillis, true, 400'000)) {
          scheduler_->probe(probe->bitsPerSecond, static_cast<uint64_t>(probe->millis * 1000));
          probing_ = true;
        }
      }
    }
    // Set in every step, not just at ticks, so a target changed in between reaches the pacing
    // within 1 ms.
    scheduler_->setRate(controller_.targetBitrate());
    if (config_.audioBitsPerSecond > 0 && now_ >= nextAudio_) {
      sendAudio();
      nextAudio_ += kAudioMicros;
    }
    if (now_ >= nextFrame_) {
      sendFrame(nowMillis);
      // Counted from the due time, not from now_, so rounding to steps does not add up: at 60 fps
      // frames go out 1, 17, 34 and 50 ms after the start.
      nextFrame_ += static_cast<uint64_t>(1e6 / config_.fps);
    }
    // Comes last, so that what was queued in this step can already leave in it.
    scheduler_->drain();
  }
}

}  // namespace halvern::test_support
