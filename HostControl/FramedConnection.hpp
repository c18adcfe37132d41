#pragma once

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "HostControl/FrameReader.hpp"
#include "base/Bytes.hpp"

namespace halvern::host_control {

// One connected control socket, used by both ends: reads without blocking,
// cuts the bytes into frame bodies, writes whole framed buffers in order and
// closes exactly once. Everything runs on the connection's own strand of the
// injected io_context.
//
// `onFrame` and `onClose` run on that strand; they MAY call send() and
// close() (both only queue work). `onClose` runs once, after the descriptor
// was closed. send() and close() may be called from any thread.
//
// Closing causes: the peer closed, a read or write error other than EAGAIN
// and EINTR, a write that returns 0, a socket that stays unwritable for
// `Config::writeTimeout`, or a length header above the frame limit.
class FramedConnection : public std::enable_shared_from_this<FramedConnection> {
 public:
  using OnFrame = std::function<void(base::Bytes body)>;
  using OnClose = std::function<void()>;

  struct Config {
    size_t readBlock = 16'384;
    std::chrono::milliseconds writeTimeout{2'000};
  };

  // Takes ownership of the connected socket and makes it non-blocking.
  [[nodiscard]] static std::shared_ptr<FramedConnection> create(boost::asio::io_context& io, int fd, OnFrame onFrame,
                                                                OnClose onClose, Config config);
  [[nodiscard]] static std::shared_ptr<FramedConnection> create(boost::asio::io_context& io, int fd, OnFrame onFrame,
                                                                OnClose onClose) {
    return create(io, fd, std::move(onFrame), std::move(onClose), Config{});
  }
  ~FramedConnection();

  void start();
  // Queues one framed buffer (the output of FrameCodec::encode).
  void send(base::Bytes framed);
  void close();

  // The socket, for asking the kernel about the peer; −1 once closed. Read
  // it only before start() or on the strand.
  [[nodiscard]] int fd() const { return fd_; }

  struct Stats {
    size_t reads = 0;  // read calls that returned bytes
    size_t frames = 0;
  };
  // Read on the strand only.
  [[nodiscard]] const Stats& stats() const { return stats_; }

 private:
  FramedConnection(boost::asio::io_context& io, int fd, OnFrame onFrame, OnClose onClose, Config config);

  void waitReadable();
  void readNow();
  void flush();
  void closeNow();

  Config config_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::posix::stream_descriptor descriptor_;
  boost::asio::steady_timer writeTimer_;
  int fd_;
  FrameReader reader_;
  std::deque<base::Bytes> outbox_;
  size_t written_ = 0;  // of outbox_.front()
  bool waitingWritable_ = false;
  bool closed_ = false;
  OnFrame onFrame_;
  OnClose onClose_;
  Stats stats_;
};

}  // namespace halvern::host_control
