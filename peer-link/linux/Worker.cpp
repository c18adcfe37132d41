#include "peer-link/linux/Worker.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace halvern::peer_link::detail {
namespace {

// Deletes workers whose last owner let go on the worker's own thread, which
// cannot join itself. One joinable thread for the process, started on first
// use and joined at exit. The object itself is never destroyed, so that a
// worker let go while the process exits still finds it: that one is left to
// the exit.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* reaper = [] {
      auto* r = new Reaper();
      // OpenSSL (the relay client's TLS) tears itself down at exit; set up
      // before our exit handler, it is torn down after it, once the workers
      // handed to us are joined.
      OPENSSL_init_ssl(0, nullptr);
      std::atexit([] { instance().stop(); });
      return r;
    }();
    return *reaper;
  }

  void take(Worker* worker) {
    std::lock_guard lock(mu_);
    queue_.push_back(worker);
    if (stopping_) return;  // the process is ending: kept, not deleted
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
  }

 private:
  Reaper() = default;

  void stop() {
    std::thread thread;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      wake_.notify_one();
      thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
  }

  void run() {
    pthread_setname_np(pthread_self(), "halvern.reaper");
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and all taken so far deleted
      Worker* worker = queue_.front();
      queue_.pop_front();
      lock.unlock();
      delete worker;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Worker*> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<Worker> Worker::start() {
  Reaper& reaper = Reaper::instance();
  std::shared_ptr<Worker> worker(new Worker(), [&reaper](Worker* w) {
    if (w->onWorkerThread()) {
      reaper.take(w);
    } else {
      delete w;
    }
  });
  worker->owned_ = std::make_unique<boost::asio::io_context>();
  worker->io_ = worker->owned_.get();
  worker->guard_.emplace(boost::asio::make_work_guard(*worker->io_));
  boost::asio::io_context* io = worker->io_;
  worker->thread_ = std::thread([io] {
    pthread_setname_np(pthread_self(), "halvern.peer");
    for (;;) {
      try {
        io->run();
        // The relay client's TLS left per-thread state in OpenSSL: freed
        // here, while the library is surely still up.
        OPENSSL_thread_stop();
        return;
      } catch (...) {
        // A handler threw: keep serving the others rather than lose the
        // thread every connection depends on.
      }
    }
  });
  return worker;
}

std::shared_ptr<Worker> Worker::on(boost::asio::io_context& io) {
  std::shared_ptr<Worker> worker(new Worker());
  worker->io_ = &io;
  return worker;
}

Worker::~Worker() {
  if (!owned_) return;
  guard_.reset();
  owned_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace halvern::peer_link::detail
