#pragma once

#include <utility>  // before Asio, for g++ 12
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <thread>

namespace halvern::peer_link::detail {

// The transport's one worker thread: an Asio I/O context run until the last
// owner lets go. Every socket, timer and QUIC state change happens on it, and
// every completion callback is called from it.
class Worker {
 public:
  // A running worker. When the last owner lets go on the worker thread
  // itself, the worker is stopped and joined from a short-lived helper
  // thread, since a context cannot be destroyed from inside its own run().
  [[nodiscard]] static std::shared_ptr<Worker> start();

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Stops the context and joins the thread.
  ~Worker();

  [[nodiscard]] boost::asio::io_context& io() { return io_; }
  [[nodiscard]] bool onWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  template <typename F>
  void post(F&& f) {
    boost::asio::post(io_, std::forward<F>(f));
  }

 private:
  Worker();
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace halvern::peer_link::detail
