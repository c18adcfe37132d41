/*
 * Rebuilds lost fragments of a frame from the repair datagrams that cover them. addRepair files a
 * repair under its group and returns an index, which tryRepair takes to rebuild once the group
 * holds as many repairs as it has holes; isRepairable reads the same records without changing
 * them. They share the caller's PendingFrame, where groupSlot maps a fragment to its group and
 * group.missing counts the group's holes. Both rebuild paths check lengths before storing, so a
 * failed attempt leaves the frame as it was.
 */
#include "media-transport/detail/RepairGroups.hpp"

#include <algorithm>
#include <vector>

#include "media-transport/ReedSolomon.hpp"

namespace halvern::media_transport::detail {
namespace {

using base::Bytes;

size_t at(int64_t i) { return static_cast<size_t>(i); }

// Leaves group.missing alone: the callers set it to 0 once their last hole is stored. The size is
// added before the move empties the payload.
void storeRebuilt(PendingFrame& frame, const RepairGroup& group, int64_t i, Bytes payload) {
  frame.payloadBytes += static_cast<int64_t>(payload.size());
  frame.fragments[at(i)] = std::move(payload);
  frame.groups[at(i)] = group.fecGroup;
  ++frame.received;
  ++frame.recovered;
}

// One hole, the XOR repair at hand: the hole is the XOR of the repair and
// every other fragment, its length the XOR of lengthXor and theirs.
void rebuildXor(PendingFrame& frame, RepairGroup& group) {
  Bytes buffer = *group.xorParity;
  // With fragments of 1200, 1200 and 700 bytes lengthXor is 700; if the last is lost, 700 ^ 1200 ^
  // 1200 gives back 700.
  uint16_t length = group.lengthXor;
  int64_t hole = -1;
  for (int64_t i = group.first; i < group.first + group.size; ++i) {
    if (!frame.hasPayload(i)) {
      hole = i;
      continue;
    }
    const Bytes& payload = *frame.fragments[at(i)];
    if (payload.size() > buffer.size()) buffer.resize(payload.size(), 0);
    for (size_t p = 0; p < payload.size(); ++p) buffer[p] ^= payload[p];
    length ^= static_cast<uint16_t>(payload.size());
  }
  if (hole < 0 || buffer.size() < length) return;
  buffer.resize(length);
  storeRebuilt(frame, group, hole, std::move(buffer));
  group.missing = 0;
}

// Any m of a group's repairs determine its m missing fragments; the XOR
// repair is code row 0. The arithmetic is ReedSolomon::rebuild's.
bool rebuildReedSolomon(PendingFrame& frame, RepairGroup& group) {
  const int64_t m = group.missing;
  // Only Reed-Solomon repairs bring lastLength, so a group holding just the XOR repair stops here;
  // the length below also comes from the first parity.
  if (!group.lastLength || group.parities.empty()) return false;
  if (m > ReedSolomon::maxRepairs || group.size > ReedSolomon::maxGroup) return false;
  const size_t length = group.parities.front().size();
  if (length < static_cast<size_t>(*group.lastLength)) return false;
  for (const Bytes& parity : group.parities) {
    if (parity.size() != length) return false;
  }
  if (group.xorParity && group.xorParity->size() != length) return false;

  // Exactly m code rows: the XOR repair first when held, then the
  // Reed-Solomon repairs in order of arrival.
  std::vector<ReedSolomon::Repair> rows;
  if (group.xorParity) rows.push_back({0, group.xorParity->data()});
  for (size_t r = 0; static_cast<int64_t>(rows.size()) < m && r < group.parities.size(); ++r) {
    if (group.rows[r] < 1 || group.rows[r] >= ReedSolomon::maxRepairs) return false;
    rows.push_back({static_cast<int>(group.rows[r]), group.parities[r].data()});
  }
  if (static_cast<int64_t>(rows.size()) < m) return false;

  // Held fragments shorter than the parities count as padded with zeros.
  const auto size = static_cast<size_t>(group.size);
  std::vector<const uint8_t*> columns(size, nullptr);
  std::vector<Bytes> padded;
  // Reserved for the whole group so that growth never relocates the elements whose data pointers
  // columns already holds.
  padded.reserve(size);
  std::vector<Bytes> rebuilt;
  rebuilt.reserve(static_cast<size_t>(m));
  std::vector<uint8_t*> out(size, nullptr);
  for (size_t c = 0; c < size; ++c) {
    const int64_t i = group.first + static_cast<int64_t>(c);
    if (!frame.hasPayload(i)) {
      rebuilt.emplace_back(length, 0);
      out[c] = rebuilt.back().data();
      continue;
    }
    const Bytes& payload = *frame.fragments[at(i)];
    if (payload.size() > length) return false;
    if (payload.size() < length) {
      padded.push_back(payload);
      padded.back().resize(length, 0);
      columns[c] = padded.back().data();
    } else {
      columns[c] = payload.data();
    }
  }
  // The holes found must match group.missing, since that count decided how many code rows were
  // gathered.
  if (static_cast<int64_t>(rebuilt.size()) != m) return false;
  if (!ReedSolomon::rebuild(columns, rows, out, static_cast<int>(length))) return false;

  const int64_t last = group.first + group.size - 1;
  size_t next = 0;
  for (int64_t i = group.first; i <= last; ++i) {
    if (frame.hasPayload(i)) continue;
    Bytes fragment = std::move(rebuilt[next++]);
    // Reed-Solomon yields every hole at the full parity length; only the group's last fragment may
    // be shorter, so only it is cut back.
    if (i == last) fragment.resize(static_cast<size_t>(*group.lastLength));
    storeRebuilt(frame, group, i, std::move(fragment));
  }
  group.missing = 0;
  return true;
}

}  // namespace

std::optional<int32_t> addRepair(PendingFrame& frame, const viewer_protocol::FECRepairHeader& header, Bytes parity) {
  const int64_t a = header.firstFragment;
  const int64_t s = header.groupSize;
  // With s at least 1, this bound also makes a a valid index into groupSlot.
  if (s == 0 || frame.fragmentCount < a + s) return std::nullopt;

  int32_t index = frame.groupSlot[at(a)];
  if (index < 0) {
    // The budget must cover the whole group before the scan starts, and each fragment looked at
    // costs one, even when an overlap then rejects the repair. This bounds the work repairs can
    // cause on one frame.
    if (frame.groupScanBudget < s) return std::nullopt;
    int64_t missing = 0;
    for (int64_t j = a; j < a + s; ++j) {
      --frame.groupScanBudget;
      if (frame.groupSlot[at(j)] >= 0) return std::nullopt;
      if (!frame.hasPayload(j)) ++missing;
    }
    index = static_cast<int32_t>(frame.repairs.size());
    std::fill(frame.groupSlot.begin() + a, frame.groupSlot.begin() + a + s, index);
    RepairGroup group;
    group.first = a;
    group.size = s;
    group.fecGroup = header.fecGroup;
    group.missing = missing;
    frame.repairs.push_back(std::move(group));
  } else {
    const RepairGroup& group = frame.repairs[at(index)];
    if (group.first != a || group.size != s) return std::nullopt;
  }

  RepairGroup& group = frame.repairs[at(index)];
  const int64_t k = header.repairIndex;
  if (k >= 1) {
    // Duplicates are turned away before payloadBytes grows; a row held twice would also count as
    // two repairs while adding no new equation.
    if (std::find(group.rows.begin(), group.rows.end(), k) != group.rows.end()) return std::nullopt;
    frame.payloadBytes += static_cast<int64_t>(parity.size());
    group.rows.push_back(k);
    group.parities.push_back(std::move(parity));
    group.lastLength = header.lastLength;
  } else {
    if (group.xorParity) return std::nullopt;
    frame.payloadBytes += static_cast<int64_t>(parity.size());
    group.xorParity = std::move(parity);
    group.lengthXor = header.lengthXor;
  }
  return index;
}

void tryRepair(PendingFrame& frame, int32_t index) {
  if (!frame.headerKnown() || frame.complete()) return;
  RepairGroup& group = frame.repairs[at(index)];
  const int64_t m = group.missing;
  if (m < 1 || group.repairsHeld() < m) return;
  if (m == 1 && group.xorParity) {
    rebuildXor(frame, group);
    return;
  }
  (void)rebuildReedSolomon(frame, group);
}

bool isRepairable(const PendingFrame& frame, int64_t i) {
  const int32_t index = frame.groupSlot[at(i)];
  if (index < 0) return false;
  const RepairGroup& group = frame.repairs[at(index)];
  int64_t below = 0;
  for (int64_t j = group.first; j < i; ++j) {
    if (!frame.hasPayload(j)) ++below;
  }
  // Counts the holes above i: held repairs are credited to the group's last holes, and the earlier
  // ones must arrive by themselves. With holes at 2, 5 and 7 and one repair, 7 passes (0 < 1)
  // while 5 (1 < 1) and 2 (2 < 1) do not. i must itself be missing.
  return group.missing - below - 1 < group.repairsHeld();
}

}  // namespace halvern::media_transport::detail
