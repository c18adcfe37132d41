/*
 * Works out what each permission row shows by combining the latest report with two maps of times,
 * one for opening the settings and one for coming back. Events change the maps, while state, rows
 * and nextChange only read them against a time from the caller.
 */
#include "HostControl/PermissionGuide.hpp"

namespace halvern::host_control {

void PermissionGuide::update(PermissionReport report) {
  report_ = report;
  for (PermissionKind kind : kAllPermissionKinds) {
    if (report_[kind] == PermissionStatus::granted) {
      opened_.erase(kind);
      returned_.erase(kind);
    }
  }
}

void PermissionGuide::openedSettings(PermissionKind kind, Date at) { opened_[kind] = at; }

void PermissionGuide::becameActive(Date at) {
  // try_emplace keeps the first return, so switching away and back again doesn't restart the
  // delay.
  for (const auto& [kind, when] : opened_) returned_.try_emplace(kind, at);
}

void PermissionGuide::restartRequested(PermissionKind kind) {
  // With both times gone, a permission still not granted drops back to missing or unknown.
  opened_.erase(kind);
  returned_.erase(kind);
}

PermissionGuide::RowState PermissionGuide::state(PermissionKind kind, Date now) const {
  const PermissionStatus status = report_[kind];
  if (status == PermissionStatus::granted) return RowState::granted;
  const bool opened = opened_.contains(kind);
  if (status == PermissionStatus::unknown && !opened) return RowState::unknown;
  if (!opened) return RowState::missing;
  if (kind != PermissionKind::screenRecording) return RowState::waiting;
  const auto back = returned_.find(kind);
  if (back == returned_.end()) return RowState::waiting;
  // With a return at 100 and a delay of 3, the row waits at 102 and needs a restart from 103 on.
  return now - back->second >= restartHintDelay ? RowState::needsRestart : RowState::waiting;
}

std::vector<PermissionGuide::Row> PermissionGuide::rows(Date now) const {
  std::vector<Row> out;
  for (PermissionKind kind : kAllPermissionKinds) out.push_back({kind, state(kind, now)});
  return out;
}

std::optional<Date> PermissionGuide::nextChange(Date after) const {
  constexpr PermissionKind k = PermissionKind::screenRecording;
  if (report_[k] == PermissionStatus::granted || !opened_.contains(k)) return std::nullopt;
  const auto back = returned_.find(k);
  if (back == returned_.end()) return std::nullopt;
  const Date candidate = back->second + restartHintDelay;
  // In that example nextChange(102) gives 103 and nextChange(103) gives none, so a caller that
  // wakes at the returned time isn't sent back to the same moment.
  if (candidate > after) return candidate;
  return std::nullopt;
}

}  // namespace halvern::host_control
