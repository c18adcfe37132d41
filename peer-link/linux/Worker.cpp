#include "peer-link/linux/Worker.hpp"

#include <pthread.h>

namespace halvern::peer_link::detail {

Worker::Worker() : guard_(boost::asio::make_work_guard(io_)) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "halvern.peer");
    for (;;) {
      try {
        io_.run();
        return;
      } catch (...) {
        // A handler threw: keep serving the others rather than lose the
        // thread every connection depends on.
      }
    }
  });
}

std::shared_ptr<Worker> Worker::start() {
  return std::shared_ptr<Worker>(new Worker(), [](Worker* worker) {
    if (worker->onWorkerThread()) {
      std::thread([worker] { delete worker; }).detach();
    } else {
      delete worker;
    }
  });
}

Worker::~Worker() {
  guard_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace halvern::peer_link::detail
