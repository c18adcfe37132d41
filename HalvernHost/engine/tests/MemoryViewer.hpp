/*
 * Stands in for a remote viewer and records what the engine sends it. Datagrams enter through the
 * path, are decoded, and are either counted as cursor positions or put together into frames, which
 * are then decoded to pictures. Control calls bypass the path and are stored directly. One mutex
 * guards the records, and the accessors return copies taken under it, so a test may read while the
 * engine sends.
 */
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "HalvernHost/engine/ViewerLink.hpp"
#include "capture/EncodedVideoFrame.hpp"
#include "capture/VideoDecoder.hpp"
#include "capture/linux/AvDecompressionSession.hpp"
#include "media-transport/Reassembler.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::halvern_host::engine::testing {

// A viewer in the same process: its datagram path feeds the real
// Reassembler and decodes each delivered frame with libavcodec; control
// messages, close reasons and bitrates are recorded.
class MemoryViewer final : public ViewerLink {
 public:
  struct Frame {
    media_transport::ReassembledFrame wire;
    capture::EncodedVideoFrame encoded;
    std::optional<capture::PixelBuffer> picture;  // the decoded picture
  };

  class Path final : public media_transport::DatagramPath {
   public:
    using media_transport::DatagramPath::send;
    // The path is handed out as a shared pointer but holds a plain reference, so whoever keeps it
    // must not send once the viewer is gone.
    explicit Path(MemoryViewer& viewer) : viewer_(viewer) {}
    [[nodiscard]] int64_t maxDatagramSize() const override { return 1'200; }
    // With 1 MiB free and nothing queued at any time, the path never reports back pressure.
    [[nodiscard]] int64_t sendBufferSpace() override { return 1 << 20; }
    [[nodiscard]] std::optional<int64_t> queuedBytes() override { return 0; }
    // Runs on the sender's thread: when it returns, a frame completed by this datagram is already
    // decoded and recorded. The override alone would hide other send overloads of the base, hence
    // the using declaration.
    [[nodiscard]] media_transport::PathResult send(base::Bytes datagram) override {
      viewer_.receive(datagram);
      return {};
    }

   private:
    MemoryViewer& viewer_;
  };

  explicit MemoryViewer(capture::PixelFormat output = capture::PixelFormat::nv12)
      : decoder_(capture::systemDecompressionSessionFactory(output), true) {}

  [[nodiscard]] std::shared_ptr<media_transport::DatagramPath> path() override { return path_; }
  void send(const viewer_protocol::ControlMessage& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
  }
  void close(viewer_protocol::SessionEndReason reason) override {
    std::lock_guard lock(mutex_);
    closed_ = reason;
  }
  void noteBitrate(double bitsPerSecond) override {
    std::lock_guard lock(mutex_);
    bitrate_ = bitsPerSecond;
  }

  [[nodiscard]] std::vector<viewer_protocol::ControlMessage> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  [[nodiscard]] std::optional<viewer_protocol::SessionEndReason> closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  [[nodiscard]] std::vector<Frame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  [[nodiscard]] size_t frameCount() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }
  [[nodiscard]] int64_t cursorDatagrams() const {
    std::lock_guard lock(mutex_);
    return cursors_;
  }
  [[nodiscard]] int64_t decodeFailures() const {
    std::lock_guard lock(mutex_);
    return decodeFailures_;
  }

 private:
  void receive(const base::Bytes& bytes) {
    auto datagram = viewer_protocol::Datagram::decode(bytes);
    // Held through reassembly and decoding, because both keep state between calls and frames must
    // be stored in the order they complete.
    std::lock_guard lock(mutex_);
    if (!datagram) {
      ++malformed_;
      return;
    }
    if (std::holds_alternative<viewer_protocol::CursorPosition>(datagram->value)) {
      ++cursors_;
      return;
    }
    // One datagram may yield no event or several, and events that carry no frame are skipped.
    for (auto& event : reassembler_.receive(std::move(*datagram))) {
      const auto* frame = event.frame();
      if (frame == nullptr) {
        continue;
      }
      auto encoded = capture::EncodedVideoFrame::decode(frame->data);
      if (!encoded) {
        // Without a readable encoded frame nothing is stored, so frameCount() does not rise.
        ++decodeFailures_;
        continue;
      }
      Frame out{*frame, *encoded, std::nullopt};
      if (auto picture = decoder_.decode(*encoded)) {
        out.picture = std::move(*picture);
      } else {
        // Here the frame is still stored, with an empty picture. It therefore counts both in
        // frameCount() and in decodeFailures().
        ++decodeFailures_;
      }
      frames_.push_back(std::move(out));
    }
  }

  mutable std::mutex mutex_;
  // Made while later members are not yet constructed; this works because Path's constructor merely
  // binds the reference.
  std::shared_ptr<Path> path_ = std::make_shared<Path>(*this);
  media_transport::Reassembler reassembler_{media_transport::Reassembler::Config{}};
  capture::VideoDecoder decoder_;
  std::vector<viewer_protocol::ControlMessage> messages_;
  std::optional<viewer_protocol::SessionEndReason> closed_;
  std::optional<double> bitrate_;
  std::vector<Frame> frames_;
  int64_t cursors_ = 0;
  int64_t malformed_ = 0;
  int64_t decodeFailures_ = 0;
};

}  // namespace halvern::halvern_host::engine::testing
