#pragma once

#include <utility>  // before Asio, for g++ 12
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <optional>
#include <thread>

namespace halvern::peer_link::detail {

// The serial executor the transport runs on: an Asio I/O context that one
// thread serves. Every socket, timer and connection call of an endpoint
// happens there, and every completion callback is called from there.
//
// Either the caller injects its own context (it keeps running it on one
// thread while the endpoint and its connections are in use), or start()
// makes one with a thread of its own, joined when the last owner lets go.
class Worker {
 public:
  // A worker with its own thread, named "halvern.peer".
  [[nodiscard]] static std::shared_ptr<Worker> start();
  // A worker over the caller's context; starts no thread.
  [[nodiscard]] static std::shared_ptr<Worker> on(boost::asio::io_context& io);

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Own thread: stops the context and joins the thread.
  ~Worker();

  [[nodiscard]] boost::asio::io_context& io() { return *io_; }
  [[nodiscard]] bool onWorkerThread() const { return io_->get_executor().running_in_this_thread(); }

  template <typename F>
  void post(F&& f) {
    boost::asio::post(*io_, std::forward<F>(f));
  }

 private:
  Worker() = default;

  std::unique_ptr<boost::asio::io_context> owned_;  // own thread only
  boost::asio::io_context* io_ = nullptr;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::thread thread_;
};

}  // namespace halvern::peer_link::detail
