// Frames through FrameSender into a path that drops a share of datagrams at
// random; each frame is rebuilt from what arrived, with repairs alone, and
// the share restored is compared with the binomial figure of its FEC shape.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media-transport/FrameSender.hpp"
#include "media-transport/ReedSolomon.hpp"
#include "media-transport/tests/Binomial.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::media_transport {
namespace {

using base::Bytes;
using base::ByteView;
using viewer_protocol::Datagram;
using viewer_protocol::TransportFeedback;

class LossyPath final : public DatagramPath {
 public:
  using DatagramPath::send;
  LossyPath(double loss, uint32_t seed) : loss_(loss), rng_(seed) {}

  std::vector<Bytes> arrived;
  int64_t sentCount = 0;

  int64_t maxDatagramSize() const override { return 1200; }
  int64_t sendBufferSpace() override { return int64_t{1} << 40; }
  PathResult send(Bytes d) override {
    sentCount += 1;
    if (std::uniform_real_distribution<double>(0, 1)(rng_) >= loss_) arrived.push_back(std::move(d));
    return {};
  }
  std::optional<int64_t> queuedBytes() override { return std::nullopt; }

 private:
  double loss_;
  std::mt19937 rng_;
};

struct Group {
  int first = 0, size = 0;
  std::map<int, Bytes> repairs;  // row -> parity
};

// The chance that every group of a frame of `bytes` bytes cut with `shape`
// keeps at least as many of its datagrams as it has fragments.
double frameSuccess(const FECShape& shape, int64_t bytes, double loss) {
  const int64_t payload = shape.repairs < 2 ? 1184 : 1182;
  const int64_t n = std::max<int64_t>(1, (bytes + payload - 1) / payload);
  const int64_t g = std::max(shape.groupSize, (n + 255) / 256);
  const int64_t r = g >= 225 ? 1 : std::min<int64_t>(std::max<int64_t>(shape.repairs, 1), 32);
  double success = 1;
  for (int64_t first = 0; first < n; first += g) {
    const int64_t size = std::min(g, n - first);
    success *= 1 - testing::moreThanLost(size + r, r, loss);
  }
  return success;
}

// Rebuilds the frame from the datagrams that arrived; true when every
// fragment is present or rebuilt and the bytes equal the frame.
bool restore(const std::vector<Bytes>& arrived, const Bytes& frame) {
  std::map<int, Bytes> fragments;
  std::map<int, Group> groups;
  int fragmentCount = 0;
  int payload = 0;
  for (const Bytes& bytes : arrived) {
    auto d = Datagram::decode(bytes);
    if (!d) return false;
    if (const auto* v = std::get_if<Datagram::Video>(&d->value)) {
      fragments[v->header.fragmentIndex] = v->payload;
      fragmentCount = v->header.fragmentCount;
    } else {
      const auto& f = std::get<Datagram::Fec>(d->value);
      Group& g = groups[f.header.fecGroup];
      g.first = f.header.firstFragment;
      g.size = f.header.groupSize;
      g.repairs[f.header.repairIndex] = f.parity;
      fragmentCount = f.header.frameFragmentCount;
    }
  }
  for (auto& [index, g] : groups) {
    std::vector<const uint8_t*> present(static_cast<size_t>(g.size), nullptr);
    std::vector<Bytes> padded(static_cast<size_t>(g.size));
    std::vector<Bytes> rebuilt(static_cast<size_t>(g.size));
    std::vector<uint8_t*> outs(static_cast<size_t>(g.size), nullptr);
    const int length = static_cast<int>(g.repairs.begin()->second.size());
    for (int c = 0; c < g.size; ++c) {
      auto it = fragments.find(g.first + c);
      if (it != fragments.end()) {
        padded[static_cast<size_t>(c)] = it->second;
        padded[static_cast<size_t>(c)].resize(static_cast<size_t>(length), 0);
        present[static_cast<size_t>(c)] = padded[static_cast<size_t>(c)].data();
      } else {
        rebuilt[static_cast<size_t>(c)].assign(static_cast<size_t>(length), 0);
        outs[static_cast<size_t>(c)] = rebuilt[static_cast<size_t>(c)].data();
      }
    }
    std::vector<ReedSolomon::Repair> repairs;
    for (const auto& [row, parity] : g.repairs) repairs.push_back({row, parity.data()});
    if (!ReedSolomon::rebuild(present, repairs, outs, length)) continue;
    for (int c = 0; c < g.size; ++c) {
      if (outs[static_cast<size_t>(c)]) fragments[g.first + c] = rebuilt[static_cast<size_t>(c)];
    }
  }
  if (static_cast<int>(fragments.size()) != fragmentCount) return false;
  // Every fragment but the last is a full payload (a rebuilt last one is padded).
  payload = static_cast<int>(fragments.begin()->second.size());
  for (const auto& [j, bytes] : fragments) {
    const size_t at = static_cast<size_t>(j) * static_cast<size_t>(payload);
    const size_t n = std::min(frame.size() - at, static_cast<size_t>(payload));
    if (!std::equal(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.begin() + static_cast<std::ptrdiff_t>(at + n),
                    bytes.begin())) {
      return false;
    }
  }
  return true;
}

TEST(FrameSenderLossTest, RepairRestoresWhatTheShapePromises) {
  struct Case {
    double loss;
  };
  const Case cases[] = {{0.02}, {0.05}, {0.10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loss);
    auto path = std::make_shared<LossyPath>(c.loss, 99);
    uint64_t now = 1'000'000;
    FrameSender sender(path, std::nullopt, true, {}, [&] { return now; });
    std::mt19937 rng(5);
    Bytes frame(40 * 1182);
    uint32_t lastSeq = 0;
    const auto sendOne = [&] {
      for (auto& b : frame) b = static_cast<uint8_t>(rng());
      path->arrived.clear();
      const int64_t before = path->sentCount;
      auto sent = sender.send(frame, false, false, 0, false);
      EXPECT_TRUE(sent.has_value() && *sent);
      lastSeq = sender.lastSent().frameSeq;
      now += 50'000;
      TransportFeedback fb;
      fb.highestFrameSeq = lastSeq;
      fb.receivedDatagrams = static_cast<uint16_t>(path->arrived.size());
      fb.intervalMillis = 50;
      sender.onFeedback(fb);
      return path->sentCount - before;
    };
    // Let the loss estimate settle on what the path does.
    for (int i = 0; i < 100; ++i) sendOne();
    EXPECT_NEAR(sender.lossEstimate(), c.loss, c.loss * 0.6 + 0.01);

    const int frames = 800;
    int restored = 0;
    double expected = 0;
    for (int i = 0; i < frames; ++i) {
      expected += frameSuccess(sender.fecShape(static_cast<int64_t>(frame.size()), false),
                               static_cast<int64_t>(frame.size()), c.loss);
      sendOne();
      if (restore(path->arrived, frame)) restored += 1;
    }
    const double want = expected / frames;
    const double got = static_cast<double>(restored) / frames;
    ::testing::Test::RecordProperty("loss_" + std::to_string(c.loss) + "_restored_vs_binomial",
                                    std::to_string(got) + " / " + std::to_string(want));
    const double sigma = std::sqrt(std::max(want * (1 - want), 1e-4) / frames);
    EXPECT_NEAR(got, want, 4 * sigma + 0.01) << "restored " << restored << " of " << frames;
    // The shape aims below the failure target with a safety margin on the loss.
    EXPECT_GE(got, 0.95);
  }
}

}  // namespace
}  // namespace halvern::media_transport
