/*
 * Listens for raw XInput2 events on its own thread and stamps the time of each one that does not
 * come from an XTEST device. start() does all the setup and checks on the caller's thread, and
 * only a fully working connection is handed to run(). The thread sleeps in poll on two
 * descriptors, the X socket and an eventfd, and stop() wakes it through the latter before joining.
 * The time stamp is a lone atomic, so it can be read from other threads without the lock.
 */
#include "agent/access/linux/LocalInputMonitor.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string_view>

#include "agent/access/LocalInput.hpp"

namespace halvern::agent::access {

namespace {

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Monotonic time, so setting the wall clock does not distort the measured idle time.
uint64_t uptimeNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// The XTEST slave devices: where XTestFake* input (ours) comes from.
std::set<uint16_t> xtestDevices(xcb_connection_t* c) {
  std::set<uint16_t> ids;
  Reply<xcb_input_xi_query_device_reply_t> reply(
      xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
  if (!reply) return ids;
  for (auto it = xcb_input_xi_query_device_infos_iterator(reply.get()); it.rem > 0;
       xcb_input_xi_device_info_next(&it)) {
    const std::string_view name(xcb_input_xi_device_info_name(it.data),
                                static_cast<size_t>(xcb_input_xi_device_info_name_length(it.data)));
    // The server puts "XTEST" inside longer device names, so a substring is searched for, not an
    // exact name.
    if (name.find("XTEST") != std::string_view::npos) ids.insert(it.data->deviceid);
  }
  return ids;
}

}  // namespace

// Everything the thread works on. run() holds a plain reference to it, so it must outlive the
// thread: stop() joins before its local owner is destroyed.
struct LocalInputMonitor::Connection {
  std::unique_ptr<xcb_connection_t, XcbDisconnect> xcb;
  uint8_t xiOpcode = 0;
  std::set<uint16_t> xtest;  // touched only by the monitor's thread once it runs
  int wake = -1;             // eventfd that stop() writes
  ~Connection() {
    if (wake >= 0) ::close(wake);
  }
};

LocalInputMonitor::LocalInputMonitor(std::function<void()> onLocal, std::string display)
    : onLocal_(std::move(onLocal)), display_(std::move(display)) {}

LocalInputMonitor::~LocalInputMonitor() { stop(); }

bool LocalInputMonitor::running() const {
  std::lock_guard guard(lock_);
  return connection_ != nullptr;
}

void LocalInputMonitor::start() {
  {
    std::lock_guard guard(lock_);
    if (connection_) return;
  }
  // Built outside the lock so running() does not wait for the server. The check above is not
  // repeated later, which holds because a single owner calls start() and stop().
  auto connection = std::make_unique<Connection>();
  connection->xcb.reset(xcb_connect(display_.empty() ? nullptr : display_.c_str(), nullptr));
  xcb_connection_t* c = connection->xcb.get();
  // This pointer belongs to xcb's own cache, so unlike the replies it is not wrapped for freeing.
  const xcb_query_extension_reply_t* xi =
      xcb_connection_has_error(c) ? nullptr : xcb_get_extension_data(c, &xcb_input_id);
  Reply<xcb_input_xi_query_version_reply_t> version;
  if (xi && xi->present) {
    version.reset(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
  }
  // Version 2.1 is refused, while 2.2 and 3.0 pass. The query also announces this client's version
  // to the server.
  if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2)) {
    log_.error("local input listener unavailable");
    return;
  }
  connection->xiOpcode = xi->major_opcode;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // Raw events of the master devices tell their slave source; hierarchy
  // events say when devices come and go.
  struct {
    // The request expects each header directly followed by its mask words; the 1 in each header
    // counts one 32-bit word.
    xcb_input_event_mask_t head;
    uint32_t mask;
  } masks[2] = {
      {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
       XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
           XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
           XCB_INPUT_XI_EVENT_MASK_RAW_MOTION},
      {{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY},
  };
  // The checked form brings a refusal back here instead of as an error in the event queue.
  Reply<xcb_generic_error_t> error(
      xcb_request_check(c, xcb_input_xi_select_events_checked(c, root, 2, &masks[0].head)));
  connection->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (error || connection->wake < 0) {
    log_.error("local input listener unavailable");
    return;
  }
  // Read after the events were selected: a device added in between then raises a hierarchy event,
  // and run() reads the list again.
  connection->xtest = xtestDevices(c);
  std::lock_guard guard(lock_);
  connection_ = std::move(connection);
  // Started under the lock so that connection_ and thread_ change together. The raw pointer stays
  // valid because moving the unique_ptr does not move the object.
  thread_ = std::thread([this, raw = connection_.get()] { run(*raw); });
}

void LocalInputMonitor::stop() {
  std::unique_ptr<Connection> connection;
  std::thread thread;
  {
    std::lock_guard guard(lock_);
    // Both are taken out under the lock but joined outside it, so running() turns false at once
    // and never waits for the thread.
    connection = std::move(connection_);
    thread = std::move(thread_);
  }
  if (!connection) return;
  const uint64_t one = 1;
  (void)::write(connection->wake, &one, sizeof one);
  if (thread.joinable()) thread.join();
}

std::optional<double> LocalInputMonitor::secondsSinceLocalInput() const {
  const uint64_t last = lastLocalNanos_.load(std::memory_order_relaxed);
  // Zero means that no local event has been seen yet.
  if (last == 0) return std::nullopt;
  return static_cast<double>(uptimeNanos() - last) / 1e9;
}

void LocalInputMonitor::run(Connection& connection) {
  pthread_setname_np(pthread_self(), "halvern-localin");
  xcb_connection_t* c = connection.xcb.get();
  const int32_t ownPID = static_cast<int32_t>(::getpid());
  pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {connection.wake, POLLIN, 0}};
  for (;;) {
    // Queued events are drained before sleeping: xcb may already have read them from the socket
    // while waiting for a reply, and poll would not report those.
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
      Reply<xcb_generic_event_t> event(raw);
      // The mask strips the top bit, which marks events sent by another client.
      if ((event->response_type & 0x7f) != XCB_GE_GENERIC) continue;
      const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event.get());
      if (ge->extension != connection.xiOpcode) continue;
      if (ge->event_type == XCB_INPUT_HIERARCHY) {
        connection.xtest = xtestDevices(c);
        continue;
      }
      // The raw event numbers are consecutive from key press to motion, so one range check covers
      // all five.
      if (ge->event_type < XCB_INPUT_RAW_KEY_PRESS || ge->event_type > XCB_INPUT_RAW_MOTION) continue;
      // Every raw event shares this layout up to its source device.
      const auto* input = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event.get());
      // X does not say which process sent an event: only the device tells.
      const int64_t userData = connection.xtest.contains(input->sourceid) ? LocalInput::injectorMarker : 0;
      if (!LocalInput::isLocal(userData, -1, ownPID)) continue;
      // Stored before the callback, so a callback that asks for the idle time already sees this
      // event.
      lastLocalNanos_.store(uptimeNanos(), std::memory_order_relaxed);
      if (onLocal_) onLocal_();
    }
    if (xcb_connection_has_error(c)) return;
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
  }
}

}  // namespace halvern::agent::access
