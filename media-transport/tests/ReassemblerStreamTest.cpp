// A real H.264 stream, made by the ffmpeg command, sent frame by frame
// through FrameSender over an in-memory channel that drops, reorders and
// duplicates datagrams, into a Reassembler whose NACKs and feedback travel
// back over the same kind of channel. Every delivered frame must be the
// source frame bit for bit, and decode (ffmpeg framemd5) to the same
// picture.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "media-transport/DatagramPath.hpp"
#include "media-transport/FeedbackBuilder.hpp"
#include "media-transport/FrameSender.hpp"
#include "media-transport/Reassembler.hpp"
#include "test-support/ChildProcess.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::media_transport {
namespace {

namespace fs = std::filesystem;
using base::Bytes;
using viewer_protocol::Datagram;
using viewer_protocol::VideoFlags;

// Five seconds of video at 30 frames per second. With -g 30 there is a key frame at least every 30
// frames, so a loss costs at most the rest of one such stretch before delivery can start again.
constexpr int kFrames = 150;
constexpr uint64_t kFrameMicros = 33'333;

// A failed command is marked by the FAILED: prefix instead of an exception. Callers add 2>&1 to
// the command because stderr is not captured separately, so ffmpeg's error text lands in the
// output.
std::string run(const std::string& command) {
  test_support::RunOptions options;
  options.captureStderr = false;
  const auto result = test_support::runShell(command, options);
  return result.ok() ? result.output : "FAILED:" + result.output;
}

// The md5 column of each line of ffmpeg's framemd5 output.
std::vector<std::string> frameMd5s(const fs::path& file) {
  // The path is quoted because the case names, with their spaces, commas and percent signs, become
  // file names.
  const std::string out = run("ffmpeg -hide_banner -loglevel error -f h264 -i '" + file.string() +
                              "' -f framemd5 - 2>&1");
  std::vector<std::string> md5s;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last column, after a comma and one space, hence + 2. On a line without a
    // comma, npos + 2 wraps to 1, which is still a valid position in a non-empty line.
    md5s.push_back(line.substr(line.rfind(',') + 2));
  }
  return md5s;
}

// One coded picture with its start codes and delimiter left in, so that joining units gives a
// playable Annex-B stream again.
struct AccessUnit {
  Bytes bytes;
  bool keyframe = false;
};

// Cuts Annex-B at each access unit delimiter (NAL type 9).
std::vector<AccessUnit> accessUnits(const Bytes& stream) {
  // Writing the bound as i + 4 < size keeps stream[i + 4] in range and avoids unsigned underflow
  // on short input. H.264 escapes such zero runs inside NAL units, so a match is a real start
  // code.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
        (stream[i + 4] & 0x1F) == 9) {
      starts.push_back(i);
    }
  }
  // The stream's end closes the last unit: starts {0, 900} in 1,500 bytes become {0, 900, 1500},
  // which cuts [0, 900) and [900, 1500). Without any delimiter only the end is listed and the
  // result is empty.
  starts.push_back(stream.size());
  std::vector<AccessUnit> units;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    AccessUnit unit;
    unit.bytes.assign(stream.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                      stream.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]));
    // Looks for an IDR slice (NAL type 5). The three-byte start code is enough here, because it is
    // also the tail of the four-byte form.
    for (size_t i = 0; i + 3 < unit.bytes.size(); ++i) {
      if (unit.bytes[i] == 0 && unit.bytes[i + 1] == 0 && unit.bytes[i + 2] == 1 && (unit.bytes[i + 3] & 0x1F) == 5) {
        unit.keyframe = true;
      }
    }
    units.push_back(std::move(unit));
  }
  return units;
}

// Loss models of one direction of the channel.
struct LossModel {
  // Also serves as the trace label and as the name of the file that checkDecodes writes.
  const char* name;
  // Ignored when bursts is set; dropped() then uses its own fixed rates.
  double randomLoss;
  bool bursts;  // Gilbert-Elliott: bursts of about three datagrams
};

// One direction of the link: each datagram is dropped by the loss model,
// delayed by 10 ms plus up to 4 ms of jitter (which reorders), and
// sometimes duplicated.
class Link {
 public:
  // The seed fixes the sequence of draws, so a run with the same traffic meets the same losses and
  // delays.
  Link(LossModel model, uint32_t seed) : model_(model), random_(seed) {}

  struct Arrival {
    uint64_t at;
    uint64_t order;
    Bytes bytes;
    // Turns the priority queue into a min-heap with the earliest arrival on top. Equal times fall
    // back to the order of scheduling, which keeps runs repeatable.
    bool operator>(const Arrival& o) const { return at != o.at ? at > o.at : order > o.order; }
  };

  // False when the datagram was dropped.
  bool carry(Bytes bytes, uint64_t now) {
    if (dropped()) return false;
    // The copy draws its own jitter, so either of the two may arrive first. This comes after the
    // loss check: a dropped datagram is never duplicated.
    if (uniform_(random_) < 0.01) schedule(bytes, now);
    schedule(std::move(bytes), now);
    return true;
  }
  [[nodiscard]] bool due(uint64_t until) const { return !queue_.empty() && queue_.top().at <= until; }
  // UINT64_MAX for an empty link lets the caller take the minimum over several sources without a
  // special case.
  [[nodiscard]] uint64_t next() const { return queue_.empty() ? UINT64_MAX : queue_.top().at; }
  // The queue must not be empty. top() gives a const reference, so the arrival is copied before it
  // is removed.
  Arrival pop() {
    Arrival a = queue_.top();
    queue_.pop();
    return a;
  }

 private:
  bool dropped() {
    if (!model_.bursts) return uniform_(random_) < model_.randomLoss;
    // The state moves first, then the loss is drawn from the new state. A bad spell ends with
    // probability 0.3 per datagram, so it lasts 1 / 0.3, about 3.3 datagrams, of which 80% are
    // lost. In the good state 0.2% are lost.
    bad_ = bad_ ? uniform_(random_) >= 0.3 : uniform_(random_) < 0.01;
    return uniform_(random_) < (bad_ ? 0.8 : 0.002);
  }
  void schedule(Bytes bytes, uint64_t now) {
    // Gives 0 to 3,999 microseconds. Datagrams sent at the same instant can therefore arrive in
    // any order within 4 ms.
    const auto jitter = static_cast<uint64_t>(uniform_(random_) * 4'000);
    queue_.push(Arrival{now + 10'000 + jitter, order_++, std::move(bytes)});
  }

  LossModel model_;
  std::mt19937 random_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
  bool bad_ = false;
  uint64_t order_ = 0;
  std::priority_queue<Arrival, std::vector<Arrival>, std::greater<>> queue_;
};

// The sender's path: every datagram enters the forward link at the
// current virtual time. Notes which first sends of each frame were lost.
class LinkPath final : public DatagramPath {
 public:
  using DatagramPath::send;
  // Keeps references, so the link and the clock variable must outlive the path. In return each
  // send sees the virtual time of that moment.
  LinkPath(Link& link, const uint64_t& now) : link_(link), now_(now) {}

  int64_t maxDatagramSize() const override { return 1200; }
  // Room for 1 GiB here and an empty queue below mean that the path reports no back pressure; only
  // the link's loss and delay shape the traffic.
  int64_t sendBufferSpace() override { return int64_t{1} << 30; }
  std::optional<int64_t> queuedBytes() override { return 0; }
  PathResult send(Bytes datagram) override {
    // The header fields are read from the raw bytes before the datagram is moved into the link.
    // The frame number is big-endian in bytes 2 to 5: 0, 0, 1, 2 reads as 258.
    const bool video = datagram[0] == 1;
    const bool resent = video && (datagram[10] & VideoFlags::retransmission.rawValue) != 0;
    const uint32_t seq = uint32_t{datagram[2]} << 24 | uint32_t{datagram[3]} << 16 | uint32_t{datagram[4]} << 8 |
                         uint32_t{datagram[5]};
    // carry() stands first in the condition because it must run for every datagram, whatever its
    // type. Lost retransmissions are left out, so the count reflects first sends alone.
    if (!link_.carry(std::move(datagram), now_) && video && !resent) ++lostFirstSends[seq];
    return {};
  }
  // Frame number to count of lost first sends. A frame that lost none has no entry.
  std::map<uint32_t, int64_t> lostFirstSends;

 private:
  Link& link_;
  const uint64_t& now_;
};

// Each delivered frame is counted in exactly one of clean, repairedByFec and
// repairedByRetransmission.
struct Outcome {
  int64_t delivered = 0;
  int64_t clean = 0;
  int64_t repairedByFec = 0;
  int64_t repairedByRetransmission = 0;
  int64_t lost = 0;
  int64_t undecodable = 0;  // complete, but after a loss and before the next key frame
  // Holds indexes into units_, not the sender's frame numbers, in order of delivery.
  std::vector<uint32_t> deliveredSeqs;
};

// The source stream is encoded and decoded once for the whole suite and shared through the static
// pointers, since running ffmpeg for each test would be slow.
class ReassemblerStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = new fs::path(fs::temp_directory_path() / ("reassembler-stream-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    const fs::path source = *dir_ / "source.h264";
    // aud=1 writes the delimiters that accessUnits cuts at. repeat-headers=1 puts the parameter
    // sets before each key frame, so a decoder can resume there. zerolatency turns B-frames off,
    // so coding order equals display order.
    const std::string made = run(
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=30 -frames:v " +
        std::to_string(kFrames) +
        " -c:v libx264 -preset veryfast -tune zerolatency -g 30 -b:v 1500k -x264-params aud=1:repeat-headers=1"
        " -bsf:v h264_mp4toannexb -f h264 '" +
        source.string() + "' 2>&1");
    // rfind at position 0 is a starts-with test.
    ASSERT_EQ(made.rfind("FAILED:", 0), std::string::npos) << made;
    std::ifstream in(source, std::ios::binary);
    // The extra parentheses stop the compiler from reading this line as a function declaration.
    const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    units_ = new std::vector<AccessUnit>(accessUnits(stream));
    sourceMd5s_ = new std::vector<std::string>(frameMd5s(source));
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*dir_, ignored);
    delete dir_;
    delete units_;
    delete sourceMd5s_;
  }

  static Outcome sendStream(LossModel model, uint32_t seed);
  void checkDecodes(const Outcome& outcome, const std::vector<Bytes>& frames, const std::string& name);

  static fs::path* dir_;
  static std::vector<AccessUnit>* units_;
  static std::vector<std::string>* sourceMd5s_;
};

fs::path* ReassemblerStreamTest::dir_ = nullptr;
std::vector<AccessUnit>* ReassemblerStreamTest::units_ = nullptr;
std::vector<std::string>* ReassemblerStreamTest::sourceMd5s_ = nullptr;

// Checks what the delivery test builds on: the splitter and ffmpeg agree on 150 frames, so index k
// means the same picture in units_ and sourceMd5s_.
TEST_F(ReassemblerStreamTest, SourceIsAWholeStream) {
  ASSERT_EQ(units_->size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(sourceMd5s_->size(), static_cast<size_t>(kFrames));
  EXPECT_TRUE(units_->front().keyframe);
  EXPECT_TRUE((*units_)[30].keyframe);
  EXPECT_FALSE((*units_)[1].keyframe);
}

TEST_F(ReassemblerStreamTest, DeliveredFramesAreBitIdentical) {
  ASSERT_EQ(units_->size(), static_cast<size_t>(kFrames));
  struct Case {
    LossModel model;
    double minDelivered;  // share of the frames
    std::optional<int64_t> fixedGroup;  // none: adaptive FEC; 0: no repair datagrams
  };
  // The shares are lower bounds, not expected values: 0.9 means at least 135 of the 150 frames.
  const Case cases[] = {
      {{"no loss", 0.0, false}, 1.0, std::nullopt},
      {{"2% random loss", 0.02, false}, 0.9, std::nullopt},
      {{"10% random loss", 0.10, false}, 0.7, std::nullopt},
      {{"bursts", 0.0, true}, 0.7, std::nullopt},
      // Without repair datagrams every hole is filled by retransmission.
      {{"10% loss, no FEC", 0.10, false}, 0.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model.name);
    uint64_t now = 1'000'000;
    // The two directions get different seeds, so they do not lose in step. Every case starts again
    // from the same seeds.
    Link forward(c.model, 1234);
    Link backward(c.model, 5678);
    auto path = std::make_shared<LinkPath>(forward, now);
    // The sender's clock reads the same variable that runUntil moves, so no real time enters the
    // test.
    FrameSender sender(path, c.fixedGroup, true, {}, [&now] { return now; });
    Reassembler reassembler(32);
    FeedbackBuilder feedback;

    std::map<uint32_t, size_t> sourceOf;  // frame number -> access unit
    std::vector<Bytes> deliveredFrames;
    Outcome out;
    // Returns nothing because the ASSERT macros need a void function. A failed one ends only this
    // call, not the test.
    const auto handle = [&](const std::vector<ReassemblyEvent>& events) {
      for (const auto& e : events) {
        if (const auto* lost = e.lost()) {
          feedback.noteLost(lost->frameSeq);
          continue;
        }
        const ReassembledFrame& f = *e.frame();
        ASSERT_TRUE(sourceOf.count(f.frameSeq));
        const size_t unit = sourceOf[f.frameSeq];
        ASSERT_EQ(f.data, (*units_)[unit].bytes) << "frame " << f.frameSeq;
        ++out.delivered;
        out.deliveredSeqs.push_back(static_cast<uint32_t>(unit));
        deliveredFrames.push_back(f.data);
        // If the reassembler rebuilt at least as many fragments as were dropped, the repair is
        // credited to FEC. With 3 dropped, 3 rebuilt counts as FEC, while 1 rebuilt counts as
        // retransmission.
        const int64_t dropped = path->lostFirstSends.count(f.frameSeq) ? path->lostFirstSends[f.frameSeq] : 0;
        if (dropped == 0) {
          ++out.clean;
        } else if (f.recoveredFragments >= dropped) {
          ++out.repairedByFec;
        } else {
          ++out.repairedByRetransmission;
        }
      }
    };
    // Runs everything that happens up to `until`: arrivals on both links
    // and the viewer's 20 ms tick.
    uint64_t nextTick = now + 20'000;
    // A small event loop: it jumps the clock to the earliest pending event, handles that one, and
    // looks again, because handling it may have scheduled new arrivals.
    const auto runUntil = [&](uint64_t until) {
      for (;;) {
        const uint64_t at = std::min({forward.next(), backward.next(), nextTick});
        if (at > until) break;
        now = at;
        // On equal times the tick goes first, then the forward link, then the backward one.
        // nextTick has to advance, or the loop would stay at this instant.
        if (at == nextTick) {
          nextTick += 20'000;
          handle(reassembler.expire(now));
          // Requests cross the lossy link too. A dropped one is not noticed here; a later round
          // has to ask again.
          if (auto nack = reassembler.makeNack(now)) (void)backward.carry(*Datagram{*nack}.encoded(), now);
          (void)reassembler.keyframeRequestDue(now);
          // The cast to 32 bits loses nothing: the virtual clock ends near 7,000,000, far below
          // the wrap at about 4.29 billion microseconds.
          if (auto report = feedback.makeReport(static_cast<uint32_t>(now), 0, 0, reassembler.acknowledgedFrameSeq())) {
            (void)backward.carry(*Datagram{*report}.encoded(), now);
          }
        } else if (forward.next() == at) {
          const auto arrival = forward.pop();
          auto d = Datagram::decode(arrival.bytes);
          ASSERT_TRUE(d.has_value());
          // Must come before receive(), which is given the datagram by move.
          feedback.observe(*d, static_cast<uint32_t>(now), static_cast<int64_t>(arrival.bytes.size()));
          handle(reassembler.receive(std::move(*d), now));
          // Asking after each arrival as well as on the tick means a newly seen hole need not wait
          // up to 20 ms.
          if (auto nack = reassembler.makeNack(now)) (void)backward.carry(*Datagram{*nack}.encoded(), now);
        } else {
          const auto arrival = backward.pop();
          auto d = Datagram::decode(arrival.bytes);
          ASSERT_TRUE(d.has_value());
          if (const auto* nack = std::get_if<viewer_protocol::Nack>(&d->value)) sender.retransmit(*nack);
          if (const auto* fb = std::get_if<viewer_protocol::TransportFeedback>(&d->value)) sender.onFeedback(*fb);
        }
      }
      // The last event may lie before `until`; moving the clock on makes the next frame leave at
      // its exact time.
      now = until;
    };

    for (size_t k = 0; k < units_->size(); ++k) {
      // Frame 3, for example, leaves at 1,099,999, after everything due up to then has been
      // handled.
      runUntil(1'000'000 + k * kFrameMicros);
      const auto sent = sender.send((*units_)[k].bytes, (*units_)[k].keyframe, false, 0, false);
      ASSERT_TRUE(sent.has_value());
      ASSERT_TRUE(*sent) << "frame " << k << " skipped";
      // The frame number is known only after sending. The entry is still in time, because the link
      // delays every datagram by at least 10 ms.
      sourceOf[sender.lastSent().frameSeq] = k;
    }
    // One more virtual second lets late retransmissions arrive and the ticks give up what is still
    // missing, so that nothing stays pending.
    runUntil(now + 1'000'000);
    ASSERT_EQ(reassembler.pendingFrames(), 0);

    const auto& stats = reassembler.statistics();
    out.lost = stats.framesLost;
    out.undecodable = stats.framesDroppedAwaitingKeyframe;
    std::printf(
        "[ stream   ] %-17s frames %d: delivered %lld (clean %lld, repaired by FEC %lld, by retransmission %lld), "
        "lost %lld, undecodable after loss %lld; fragments rebuilt %lld, retransmissions received %lld, "
        "NACKs %lld\n",
        c.model.name, kFrames, static_cast<long long>(out.delivered), static_cast<long long>(out.clean),
        static_cast<long long>(out.repairedByFec), static_cast<long long>(out.repairedByRetransmission),
        static_cast<long long>(out.lost), static_cast<long long>(out.undecodable),
        static_cast<long long>(stats.fragmentsRecovered), static_cast<long long>(stats.retransmissionsReceived),
        static_cast<long long>(stats.nacksSent));
    // Every source frame must end in exactly one of the three counts; a frame that vanished
    // silently or was reported twice breaks the sum.
    EXPECT_EQ(out.delivered + out.lost + out.undecodable, kFrames);
    EXPECT_GE(out.delivered, static_cast<int64_t>(c.minDelivered * kFrames));
    checkDecodes(out, deliveredFrames, c.model.name);
  }
}

// Joins the delivered frames into one stream and decodes it, which also shows that no delivered
// frame depends on one that was left out.
void ReassemblerStreamTest::checkDecodes(const Outcome& outcome, const std::vector<Bytes>& frames,
                                         const std::string& name) {
  const fs::path file = *dir_ / (name + ".h264");
  {
    // The inner block closes and flushes the file before ffmpeg opens it.
    std::ofstream o(file, std::ios::binary);
    for (const Bytes& f : frames) o.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  }
  const auto md5s = frameMd5s(file);
  // Stops on a mismatch, because the loop below uses the same index for both lists.
  ASSERT_EQ(md5s.size(), outcome.deliveredSeqs.size());
  for (size_t i = 0; i < md5s.size(); ++i) {
    // Positions shift after a loss, so the source picture is looked up by unit: if units 5 to 29
    // are missing, delivered frame 5 is compared with source picture 30.
    EXPECT_EQ(md5s[i], (*sourceMd5s_)[outcome.deliveredSeqs[i]]) << "delivered frame " << i;
  }
}

}  // namespace
}  // namespace halvern::media_transport
