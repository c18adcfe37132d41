#pragma once

// Test helpers for the host library behind its C interface: an event
// recorder for the callback, a static offer, thread names of this process,
// and the descendants of a child process (to make a browser vanish).

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <poll.h>

#include "browser-webrtc/src/lib/halvern_webrtc.h"
#include "browser-webrtc/tests/stack/PeerHarness.hpp"

namespace halvern::browser_webrtc::testing {

struct RecordedEvent {
  int32_t type = 0;
  uint64_t session = 0;
  uint32_t channel = 0;
  std::vector<uint8_t> bytes;
};

// Collects the host's events; `onEvent` runs on the I/O thread, inside the
// callback, after the event was recorded (it may call back into the host).
class EventRecorder {
 public:
  static void callback(void* user, int32_t type, uint64_t session, uint32_t channel, const uint8_t* data,
                       size_t length) {
    auto* self = static_cast<EventRecorder*>(user);
    RecordedEvent e{type, session, channel, {}};
    if (type == HVW_EVENT_MESSAGE && length > 0) e.bytes.assign(data, data + length);
    {
      std::lock_guard lock(self->mutex_);
      self->events_.push_back(e);
      self->threads_.insert(threadName());
    }
    self->changed_.notify_all();
    if (self->onEvent) self->onEvent(e);
    {
      std::lock_guard lock(self->mutex_);
      ++self->handled_;
    }
    self->changed_.notify_all();
  }

  std::function<void(const RecordedEvent&)> onEvent;

  // Waits (bounded) until `test` holds over the events so far.
  bool waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& test, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return test(events_); });
  }
  // Waits (bounded) until `onEvent` has returned for `n` events.
  bool waitHandled(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return handled_ >= n; });
  }
  [[nodiscard]] std::vector<RecordedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  [[nodiscard]] size_t count(int32_t type, uint64_t session) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& e : events_) n += e.type == type && e.session == session;
    return n;
  }
  // Names of the threads that delivered events.
  [[nodiscard]] std::set<std::string> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

  static std::string threadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::set<std::string> threads_;
  size_t handled_ = 0;
};

// The names of this process's threads.
inline std::multiset<std::string> threadNames() {
  std::multiset<std::string> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(in, name);
    out.insert(name);
  }
  closedir(dir);
  return out;
}

inline size_t threadsNamed(const std::string& name) { return threadNames().count(name); }

// Every live descendant of `root`.
inline std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  DIR* dir = opendir("/proc");
  if (!dir) return {};
  while (dirent* e = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    parent[pid] = static_cast<pid_t>(std::atoi(text.c_str() + close + 4));
  }
  closedir(dir);
  std::vector<pid_t> out;
  std::set<pid_t> frontier{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (frontier.contains(ppid) && !frontier.contains(pid)) {
        frontier.insert(pid);
        out.push_back(pid);
        grew = true;
      }
    }
  }
  return out;
}

// A data-channel offer as a browser makes it, with a fixed fingerprint.
inline std::string offerText(const std::string& setup = "actpass",
                             const std::string& fingerprint = "6B:8B:5D:EA:59:04:20:23:29:C8:87:1C:CC:87:32:BE:DD:8C:"
                                                              "66:A5:8E:50:55:EA:8C:D3:B6:5C:09:5E:D6:BC",
                             const std::string& pwd = "gKgm9n0HL2dPzGsKM1kfQbWu") {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:Wq8d\r\na=ice-pwd:" +
         pwd + "\r\na=fingerprint:sha-256 " + fingerprint + "\r\na=setup:" + setup +
         "\r\na=mid:0\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
}

// Owns a text returned by the library.
struct OwnedText {
  char* text = nullptr;
  ~OwnedText() { hvw_string_free(text); }
  [[nodiscard]] std::string str() const { return text ? std::string(text) : std::string(); }
};

// Reads the child's JSON lines, handing each to `onLine`, until `done` or
// the time limit; true when `done` ended it.
inline bool pumpChild(stack::harness::ChildProcess& child, const std::function<void(const nlohmann::json&)>& onLine,
                      const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  bool open = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    pollfd p{open ? child.stdoutFd() : -1, POLLIN, 0};
    ::poll(&p, 1, 50);
    if (!open || !(p.revents & (POLLIN | POLLHUP))) continue;
    std::vector<std::string> lines;
    open = child.readAvailable(lines);
    for (const auto& line : lines) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object()) onLine(j);
    }
  }
  return true;
}

// The fingerprint value ("AB:CD:…") of an SDP text's first fingerprint line.
inline std::string sdpFingerprint(const std::string& sdp) {
  const std::string key = "a=fingerprint:sha-256 ";
  const auto at = sdp.find(key);
  if (at == std::string::npos) return {};
  const auto end = sdp.find_first_of("\r\n", at);
  return sdp.substr(at + key.size(), end - at - key.size());
}

}  // namespace halvern::browser_webrtc::testing
