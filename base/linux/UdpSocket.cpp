/*
 * Moves datagrams between one bound descriptor and its callers. After bind(), start() arms a
 * single asynchronous receive; its completion delivers that datagram, drains the kernel's queue
 * with recvmmsg, runs batchEnd and arms the next receive. Callers that poll use receiveFrom()
 * instead. sendBatch() cuts its list into chunks and hands each to a segmented or a plain
 * sendmmsg, as gso_ says. No lock guards the handlers, buffers or counters, so all of it relies on
 * running on one thread.
 */
#include "base/linux/UdpSocket.hpp"

#include <boost/asio/ip/v6_only.hpp>

#include <algorithm>
#include <cstring>
#include <boost/asio/socket_base.hpp>

#include <fcntl.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cerrno>

namespace halvern::base {
namespace {

// Enough for bursts of a few Mbit without drops; the kernel caps it at
// net.core.[rw]mem_max.
constexpr int kKernelBuffer = 4 * 1024 * 1024;
// Datagrams taken per wake-up before yielding to other handlers.
constexpr int kReceiveBatch = 64;

}  // namespace

SocketResult<std::shared_ptr<UdpSocket>> UdpSocket::bind(boost::asio::io_context& io,
                                                         const SocketAddress& address, size_t index) {
  // The constructor is private, which rules out make_shared. The object must be owned by a
  // shared_ptr all the same, because receiveNext() uses weak_from_this(). On an early return this
  // pointer is the last owner, so the descriptor is closed with it.
  std::shared_ptr<UdpSocket> socket(new UdpSocket(io, index));
  boost::system::error_code ec;
  // Reads ec by reference at the time of the call, so a failure outside Asio has to be stored in
  // ec first, as the fcntl step does with errno.
  auto fail = [&](const char* what) {
    return socketFailure(SocketError::Kind::bind,
                         std::string(what) + " " + formatSocketAddress(address) + ": " + ec.message(),
                         ec.value());
  };
  socket->socket_.open(address.protocol(), ec);
  if (ec) return fail("cannot open a socket for");
  // Children the process starts (test peers, browsers) must not hold it.
  if (::fcntl(socket->socket_.native_handle(), F_SETFD, FD_CLOEXEC) != 0) {
    ec = boost::system::error_code(errno, boost::system::system_category());
    return fail("cannot mark close-on-exec the socket for");
  }
  // This has to come before the bind, since Linux refuses to change the option on a bound socket.
  // With it, an IPv4 socket can hold the same port beside this one.
  if (address.address().is_v6()) {
    socket->socket_.set_option(boost::asio::ip::v6_only(true), ec);
    if (ec) return fail("cannot restrict to IPv6 at");
  }
  // Buffer sizes are best effort.
  boost::system::error_code ignored;
  socket->socket_.set_option(boost::asio::socket_base::receive_buffer_size(kKernelBuffer), ignored);
  socket->socket_.set_option(boost::asio::socket_base::send_buffer_size(kKernelBuffer), ignored);
  // Besides the asynchronous path, send() and receiveFrom() depend on this: Asio's synchronous
  // calls would otherwise wait until the socket is ready.
  socket->socket_.non_blocking(true, ec);
  if (ec) return fail("cannot make non-blocking the socket at");
  socket->socket_.bind(address, ec);
  if (ec) return fail("cannot bind");
  // For port 0 the kernel picks the port during the bind, so the address is read back rather than
  // copied from the argument.
  socket->local_ = socket->socket_.local_endpoint(ec);
  if (ec) return fail("cannot read the address of");
  return socket;
}

void UdpSocket::start(Handler handler, std::function<void()> batchEnd) {
  handler_ = std::move(handler);
  batchEnd_ = std::move(batchEnd);
  receiveNext();
}

// Closing cancels the pending receive, which then completes with operation_aborted and does not
// arm another. Clearing the handlers releases whatever they captured.
void UdpSocket::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
  handler_ = nullptr;
  batchEnd_ = nullptr;
}

void UdpSocket::receiveNext() {
  if (!socket_.is_open()) return;
  socket_.async_receive_from(
      boost::asio::buffer(buffer_), from_,
      [weak = weak_from_this()](const boost::system::error_code& ec, size_t size) {
        auto self = weak.lock();
        // A receive that had already completed when close() was called arrives without the aborted
        // code, so the open state is checked too.
        if (!self || ec == boost::asio::error::operation_aborted || !self->socket_.is_open()) {
          return;
        }
        if (!ec && self->handler_) {
          self->handler_(*self, self->from_, ByteView(self->buffer_.data(), size));
          self->drain();
          if (self->batchEnd_) self->batchEnd_();
        }
        // Errors such as ICMP-reported unreachable peers leave the socket
        // usable: keep receiving.
        self->receiveNext();
      });
}

void UdpSocket::drain() {
  // Whatever else is queued, without another round through the reactor.
  std::array<mmsghdr, kBatch> msgs{};
  std::array<iovec, kBatch> iovs{};
  std::array<sockaddr_storage, kBatch> names{};
  for (int round = 0; round < kReceiveBatch / static_cast<int>(kBatch) + 1; ++round) {
    // The headers are filled anew each round because recvmmsg overwrites the name length and flags
    // of the messages it fills.
    for (size_t i = 0; i < kBatch; ++i) {
      iovs[i] = iovec{batch_.data() + i * kBatchSlot, kBatchSlot};
      msgs[i].msg_hdr = msghdr{};
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &names[i];
      msgs[i].msg_hdr.msg_namelen = sizeof names[i];
    }
    int n = recvmmsg(socket_.native_handle(), msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
    // An empty queue and an error end the drain alike; receiveNext() then waits for the next
    // datagram.
    if (n <= 0) return;
    for (int i = 0; i < n && handler_ && socket_.is_open(); ++i) {
      // The flag means the datagram was longer than its slot of 2048 bytes and has lost its tail.
      if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) continue;  // not one of ours
      SocketAddress from;
      size_t nameLength = std::min<size_t>(msgs[i].msg_hdr.msg_namelen, from.capacity());
      std::memcpy(static_cast<void*>(from.data()), &names[i], nameLength);
      from.resize(nameLength);
      handler_(*this, from, ByteView(batch_.data() + static_cast<size_t>(i) * kBatchSlot, msgs[i].msg_len));
    }
    // A batch that is not full means the queue was empty at that moment, so another system call is
    // spared.
    if (static_cast<size_t>(n) < kBatch || !handler_ || !socket_.is_open()) return;
  }
}

// A chunk may be taken in part; the next round then starts at the first datagram not sent. With
// 150 datagrams, if the first chunk sends 64 and the second 40 of its 64, the third starts at 104
// with the remaining 46. A chunk that sends nothing ends the batch, and the whole remainder counts
// as dropped.
size_t UdpSocket::sendBatch(const SocketAddress& to, std::span<const ByteView> datagrams) {
  size_t sent = 0;
  while (sent < datagrams.size()) {
    size_t n = std::min(kSendChunk, datagrams.size() - sent);
    size_t done = gso_ ? sendSegmented(to, datagrams.subspan(sent, n))
                       : sendEach(to, datagrams.subspan(sent, n));
    sent += done;
    if (done == 0) {
      // Dropped (buffer full or an error); QUIC recovers what mattered.
      stats_.droppedOnSend += datagrams.size() - sent;
      return sent;
    }
  }
  return sent;
}

// Takes at most kSendChunk datagrams, the size of its arrays; sendBatch() keeps to that. The
// const_casts are needed by the C structs, and sendmmsg does not write through them.
size_t UdpSocket::sendEach(const SocketAddress& to, std::span<const ByteView> datagrams) {
  std::array<mmsghdr, kSendChunk> msgs{};
  std::array<iovec, kSendChunk> iovs{};
  for (size_t i = 0; i < datagrams.size(); ++i) {
    iovs[i] = iovec{const_cast<uint8_t*>(datagrams[i].data()), datagrams[i].size()};
    msgs[i].msg_hdr.msg_iov = &iovs[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = const_cast<sockaddr*>(to.data());
    msgs[i].msg_hdr.msg_namelen = static_cast<socklen_t>(to.size());
  }
  int r = sendmmsg(socket_.native_handle(), msgs.data(), static_cast<unsigned>(datagrams.size()),
                   MSG_DONTWAIT);
  if (r <= 0) return 0;
  stats_.sentDatagrams += static_cast<uint64_t>(r);
  return static_cast<size_t>(r);
}

// Runs of equally sized datagrams (the last of a run may be shorter) go as
// one segmented send each: the kernel then routes and queues each run once
// instead of once per datagram.
size_t UdpSocket::sendSegmented(const SocketAddress& to, std::span<const ByteView> datagrams) {
  constexpr size_t kControlSpace = CMSG_SPACE(sizeof(uint16_t));
  std::array<mmsghdr, kSendChunk> msgs{};
  std::array<iovec, kSendChunk> iovs{};
  // How many datagrams each message carries, to turn the kernel's count of messages back into
  // datagrams.
  std::array<size_t, kSendChunk> counts{};
  alignas(cmsghdr) std::array<uint8_t, kSendChunk * kControlSpace> control{};
  size_t groups = 0;
  for (size_t i = 0; i < datagrams.size();) {
    size_t segment = datagrams[i].size();
    size_t j = i;
    size_t bytes = 0;
    // Sizes 1200, 1200, 1200, 700, 1200 give a run of four, ended by the 700, and then a run of
    // one. A larger datagram ends a run without joining it. At 1200 bytes the byte limit comes
    // before the segment limit: 50 of them make exactly 60000.
    while (j < datagrams.size() && j - i < kMaxSegments &&
           bytes + datagrams[j].size() <= kMaxSegmentedBytes && datagrams[j].size() <= segment) {
      bytes += datagrams[j].size();
      // Indexed by datagram, not by run, so the pieces of a run lie side by side from iovs[i] on.
      iovs[j] = iovec{const_cast<uint8_t*>(datagrams[j].data()), datagrams[j].size()};
      ++j;
      if (datagrams[j - 1].size() < segment) break;  // a shorter one ends the run
    }
    mmsghdr& m = msgs[groups];
    m.msg_hdr.msg_iov = &iovs[i];
    m.msg_hdr.msg_iovlen = j - i;
    m.msg_hdr.msg_name = const_cast<sockaddr*>(to.data());
    m.msg_hdr.msg_namelen = static_cast<socklen_t>(to.size());
    // The kernel cuts the joined bytes every `segment` bytes, which restores the datagrams because
    // just the last may be shorter. A run of one needs no cutting and goes without the control
    // message.
    if (j - i > 1) {
      uint8_t* space = control.data() + groups * kControlSpace;
      m.msg_hdr.msg_control = space;
      m.msg_hdr.msg_controllen = kControlSpace;
      cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      auto size16 = static_cast<uint16_t>(segment);
      std::memcpy(CMSG_DATA(c), &size16, sizeof size16);
    }
    counts[groups++] = j - i;
    i = j;
  }
  int r = sendmmsg(socket_.native_handle(), msgs.data(), static_cast<unsigned>(groups), MSG_DONTWAIT);
  // A negative result means that not even the first message went out, so the fallbacks below can
  // send the whole chunk again without duplicates.
  if (r < 0) {
    int error = errno;
    if (error == EIO || error == ENOPROTOOPT || error == EOPNOTSUPP) {
      // No segmentation offload on this kernel or device: never again.
      gso_ = false;
      return sendEach(to, datagrams);
    }
    // A run this route cannot take as one (a segment above its MTU, say).
    if (error == EINVAL || error == EMSGSIZE) return sendEach(to, datagrams);
    return 0;
  }
  if (r == 0) return 0;
  size_t sent = 0;
  // If a run of four and a run of one were queued and r is 1, four datagrams went out and
  // sendBatch() resumes at the fifth.
  for (int g = 0; g < r; ++g) sent += counts[static_cast<size_t>(g)];
  stats_.sentDatagrams += sent;
  return sent;
}

SocketResult<UdpSocket::Received> UdpSocket::receiveFrom(std::span<uint8_t> buffer) {
  Received out;
  boost::system::error_code ec;
  out.length = socket_.receive_from(boost::asio::buffer(buffer.data(), buffer.size()), out.from, 0, ec);
  if (ec) {
    return socketFailure(SocketError::Kind::receive, "cannot receive at " + formatSocketAddress(local_) + ": " + ec.message(),
                         ec.value());
  }
  return out;
}

bool UdpSocket::send(const SocketAddress& to, ByteView datagram) {
  boost::system::error_code ec;
  socket_.send_to(boost::asio::buffer(datagram.data(), datagram.size()), to, 0, ec);
  if (ec) {
    ++stats_.droppedOnSend;
    return false;
  }
  ++stats_.sentDatagrams;
  return true;
}

}  // namespace halvern::base
