#pragma once

#include <utility>  // before Asio, for g++ 12
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/Bytes.hpp"
#include "base/SocketError.hpp"
#include "base/SocketAddress.hpp"

namespace halvern::base {

// One bound UDP socket. Lives on the thread that runs its io_context: every
// member is called there, and the receive handler is called from there. The
// handler may call send() and sendBatch(), not start() or close(): those
// replace the handler while it runs.
class UdpSocket : public std::enable_shared_from_this<UdpSocket> {
 public:
  using Handler = std::function<void(UdpSocket& socket, const SocketAddress& from,
                                     ByteView datagram)>;

  struct Stats {
    uint64_t sentDatagrams = 0;
    uint64_t droppedOnSend = 0;  // kernel buffer full or send error
  };

  // Binds at the address (port 0 picks a free one; an IPv6 socket takes
  // IPv6 only) with large kernel buffers, non-blocking and closed on exec.
  // Fails with the bind kind and the system's text.
  // `index` is the caller's number for the socket, handed back by index().
  [[nodiscard]] static SocketResult<std::shared_ptr<UdpSocket>> bind(
      boost::asio::io_context& io, const SocketAddress& address, size_t index = 0);

  // Starts delivering datagrams to the handler until close(); batchEnd runs
  // after each run of datagrams taken at once.
  void start(Handler handler, std::function<void()> batchEnd = nullptr);
  void close();

  // Sends without waiting; false when the datagram was dropped (UDP may lose
  // it anyway; QUIC recovers).
  bool send(const SocketAddress& to, ByteView datagram);
  // The same for several datagrams to one address, in one system call where
  // possible, runs of equal size as one segmented send; answers how many
  // were sent.
  size_t sendBatch(const SocketAddress& to, std::span<const ByteView> datagrams);

  struct Received {
    size_t length = 0;
    SocketAddress from;
  };
  // One datagram into `buffer` without waiting, for callers that poll
  // nativeHandle() themselves instead of start(). Fails with the receive
  // kind and EAGAIN when nothing is waiting; a datagram longer than the
  // buffer is cut short.
  [[nodiscard]] SocketResult<Received> receiveFrom(std::span<uint8_t> buffer);

  [[nodiscard]] const SocketAddress& localEndpoint() const { return local_; }
  [[nodiscard]] bool isOpen() const { return socket_.is_open(); }
  // The descriptor, to poll; -1 once closed. The socket keeps owning it.
  [[nodiscard]] int nativeHandle() { return socket_.is_open() ? socket_.native_handle() : -1; }
  [[nodiscard]] size_t index() const { return index_; }
  [[nodiscard]] bool isV6() const { return local_.address().is_v6(); }
  [[nodiscard]] const Stats& stats() const { return stats_; }

 private:
  UdpSocket(boost::asio::io_context& io, size_t index) : socket_(io), index_(index) {}
  void receiveNext();
  // Takes what the kernel has queued, many datagrams per system call.
  void drain();

  size_t sendEach(const SocketAddress& to, std::span<const ByteView> datagrams);
  size_t sendSegmented(const SocketAddress& to, std::span<const ByteView> datagrams);
  static constexpr size_t kSendChunk = 64;
  static constexpr size_t kMaxSegments = 64;            // the kernel's limit per send
  static constexpr size_t kMaxSegmentedBytes = 60'000;  // below the largest UDP payload

  boost::asio::ip::udp::socket socket_;
  bool gso_ = true;  // until the kernel refuses segmentation offload
  size_t index_;
  SocketAddress local_;
  SocketAddress from_;
  Handler handler_;
  std::function<void()> batchEnd_;
  Stats stats_;
  std::array<uint8_t, 65536> buffer_{};
  static constexpr size_t kBatch = 32;
  static constexpr size_t kBatchSlot = 2048;  // QUIC packets stay below this
  std::vector<uint8_t> batch_ = std::vector<uint8_t>(kBatch * kBatchSlot);
};

}  // namespace halvern::base
