#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "HostControl/Date.hpp"
#include "HostControl/PermissionReport.hpp"

namespace halvern::host_control {

// One state per permission row of the setup checklist, from the agent's
// report and what the user did meanwhile: opened the settings pane for a
// permission, came back, asked for a restart. Plain value; the caller passes
// the time.
class PermissionGuide {
 public:
  enum class RowState { granted, missing, waiting, needsRestart, unknown };
  struct Row {
    PermissionKind kind;
    RowState state;
    bool operator==(const Row&) const = default;
  };

  // Seconds after coming back from the settings pane before the screen
  // recording row asks for a restart.
  static constexpr double restartHintDelay = 3;

  explicit PermissionGuide(PermissionReport report) : report_(report) {}

  // Takes a new report and forgets the times of every permission now granted.
  void update(PermissionReport report);
  void openedSettings(PermissionKind kind, Date at);
  // Records the return for every opened permission that has none yet.
  void becameActive(Date at);
  void restartRequested(PermissionKind kind);

  [[nodiscard]] RowState state(PermissionKind kind, Date now) const;
  // Screen recording, input control, local network.
  [[nodiscard]] std::vector<Row> rows(Date now) const;
  // When a row next changes by itself (only screen recording does), if later than `after`.
  [[nodiscard]] std::optional<Date> nextChange(Date after) const;
  [[nodiscard]] bool requiredGranted() const { return report_.requiredGranted(); }
  [[nodiscard]] const PermissionReport& report() const { return report_; }

  bool operator==(const PermissionGuide&) const = default;

 private:
  PermissionReport report_;
  std::map<PermissionKind, Date> opened_;
  std::map<PermissionKind, Date> returned_;
};

}  // namespace halvern::host_control
