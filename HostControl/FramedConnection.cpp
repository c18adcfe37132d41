/*
 * Runs a socket as a chain of handlers on one strand, which is why the state has no lock. A
 * readable socket is read until drained, each whole body goes to the frame callback, and the wait
 * is armed again. Output queues in a deque and is written directly; only a full socket buffer
 * brings in a writability wait and a timer. Fatal errors and close requests end in the same
 * closing step, and handlers that run later see the closed flag and return.
 */
#include "HostControl/FramedConnection.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>
#include <vector>

namespace halvern::host_control {

namespace asio = boost::asio;

FramedConnection::FramedConnection(asio::io_context& io, int fd, OnFrame onFrame, OnClose onClose, Config config)
    : config_(config),
      strand_(asio::make_strand(io)),
      descriptor_(strand_),
      writeTimer_(strand_),
      fd_(fd),
      onFrame_(std::move(onFrame)),
      onClose_(std::move(onClose)) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  boost::system::error_code ignored;
  descriptor_.assign(fd, ignored);
}

std::shared_ptr<FramedConnection> FramedConnection::create(asio::io_context& io, int fd, OnFrame onFrame,
                                                           OnClose onClose, Config config) {
  // The constructor is private, so std::make_shared cannot be used. Reading is left to start()
  // because weak_from_this() yields nothing until a shared_ptr owns the object.
  return std::shared_ptr<FramedConnection>(
      new FramedConnection(io, fd, std::move(onFrame), std::move(onClose), config));
}

FramedConnection::~FramedConnection() {
  // A connection dropped unclosed still gives its descriptor back; the
  // descriptor member closes it.
}

void FramedConnection::start() {
  asio::post(strand_, [self = shared_from_this()] {
    if (!self->closed_) self->waitReadable();
  });
}

void FramedConnection::waitReadable() {
  // The wait holds the connection weakly: its owner decides its lifetime.
  descriptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                         asio::bind_executor(strand_, [weak = weak_from_this()](const boost::system::error_code& ec) {
                           auto self = weak.lock();
                           if (!self || self->closed_ || ec) return;
                           self->readNow();
                         }));
}

void FramedConnection::readNow() {
  // readBlock must be above zero: a zero-size read returns 0, which below counts as the peer
  // closing.
  std::vector<uint8_t> buffer(config_.readBlock);
  while (!closed_) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) {
      ++stats_.reads;
      reader_.append(base::ByteView(buffer.data(), static_cast<size_t>(n)));
      for (;;) {
        auto body = reader_.next();
        if (!body) {
          closeNow();
          return;
        }
        if (!*body) break;
        ++stats_.frames;
        // close() called in here is only queued, so bodies already buffered are still delivered
        // before it takes effect.
        onFrame_(std::move(**body));
        if (closed_) return;
      }
      if (static_cast<size_t>(n) < buffer.size()) break;
      continue;
    }
    if (n == 0) {
      closeNow();
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    closeNow();
    return;
  }
  if (!closed_) waitReadable();
}

void FramedConnection::send(base::Bytes framed) {
  // A queued write holds the connection until it has run.
  asio::post(strand_, [self = shared_from_this(), bytes = std::move(framed)]() mutable {
    if (self->closed_) return;
    self->outbox_.push_back(std::move(bytes));
    // While a writability wait is pending its handler will call flush(); flushing here too would
    // start a second wait and timer.
    if (!self->waitingWritable_) self->flush();
  });
}

void FramedConnection::flush() {
  while (!closed_ && !outbox_.empty()) {
    const base::Bytes& front = outbox_.front();
    const ssize_t n = ::send(fd_, front.data() + written_, front.size() - written_, MSG_NOSIGNAL);
    if (n > 0) {
      written_ += static_cast<size_t>(n);
      if (written_ == front.size()) {
        outbox_.pop_front();
        written_ = 0;
      }
      continue;
    }
    if (n == 0) {
      closeNow();
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      closeNow();
      return;
    }
    // Full socket buffer: wait until writable, at most writeTimeout.
    waitingWritable_ = true;
    // The period restarts at each stall, so it limits one wait and not a whole buffer: with the
    // default 2 s, a peer that makes room every 1.5 s is not cut off.
    writeTimer_.expires_after(config_.writeTimeout);
    // Unlike the read wait, these two handlers hold the connection strongly, so queued output
    // survives the owner letting go.
    writeTimer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->closed_ || !self->waitingWritable_) return;
      self->closeNow();
    }));
    descriptor_.async_wait(asio::posix::stream_descriptor::wait_write,
                           asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& ec) {
                             if (self->closed_) return;
                             self->waitingWritable_ = false;
                             self->writeTimer_.cancel();
                             if (ec) {
                               self->closeNow();
                               return;
                             }
                             self->flush();
                           }));
    return;
  }
}

void FramedConnection::close() {
  asio::post(strand_, [self = shared_from_this()] { self->closeNow(); });
}

void FramedConnection::closeNow() {
  if (closed_) return;
  closed_ = true;
  outbox_.clear();
  writeTimer_.cancel();
  boost::system::error_code ignored;
  descriptor_.close(ignored);
  fd_ = -1;
  // The owner may drop its last reference from onClose; keep this alive.
  auto keep = shared_from_this();
  // Both callbacks are released here, which also breaks a reference cycle if one of them captured
  // this connection.
  auto onClose = std::move(onClose_);
  onFrame_ = nullptr;
  if (onClose) onClose();
}

}  // namespace halvern::host_control
