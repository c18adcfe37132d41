// The whole road in one process: Xvfb capture, x264, the frame sender and
// media scheduler, and an in-memory viewer that reassembles and decodes
// with libavcodec; the pictures are checked against ImageMagick's view of
// the screen.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "HalvernHost/engine/AsioTimerService.hpp"
#include "HalvernHost/engine/HostEngine.hpp"
#include "HalvernHost/engine/tests/MemoryViewer.hpp"
#include "base/ThreadSpawner.hpp"
#include "capture/linux/CodecPlatform.hpp"
#include "capture/linux/X11ScreenSystem.hpp"
#include "test-support/X11TestServer.hpp"

namespace halvern::halvern_host::engine::testing {
namespace {

using namespace std::chrono_literals;

// The server, the viewer's limits and the pixel loops share this size. lumaPsnr pairs screen and
// picture pixel by pixel, so both must have it.
constexpr int kWidth = 640;
constexpr int kHeight = 360;

// Waits up to `timeout` of real time for `predicate`, checking every few ms.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 10s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (predicate()) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return predicate();
}

// BT.709 video-range luma of an 8-bit RGB pixel.
double luma(uint8_t r, uint8_t g, uint8_t b) {
  // Black gives 16 and white 16 + 219 = 235, the range the decoded luma plane uses.
  return 16.0 + 219.0 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0;
}

// PSNR of the decoded picture's luma against the screen as ImageMagick reads it.
double lumaPsnr(const capture::PixelBuffer& decoded, const std::string& rgb) {
  // Plane 0 of the NV12 picture is luma, one byte per pixel. Its rows lie `stride` bytes apart,
  // which can be more than the width.
  const auto plane = decoded.plane(0);
  double squared = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The screen bytes are packed without row padding: pixel x = 1, y = 2 starts at (2 * 640 +
      // 1) * 3 = 3843.
      const size_t at = (static_cast<size_t>(y) * kWidth + x) * 3;
      // The casts matter where char is signed: a channel above 127 would otherwise enter the sum
      // as a negative number.
      const double expected = luma(static_cast<uint8_t>(rgb[at]), static_cast<uint8_t>(rgb[at + 1]),
                                   static_cast<uint8_t>(rgb[at + 2]));
      const double diff = expected - plane.data[static_cast<size_t>(y) * plane.stride + x];
      squared += diff * diff;
    }
  }
  const double mse = squared / (kWidth * kHeight);
  // Equal pictures would divide by zero, so they score a fixed 99. An error of 65.025 gives 10 *
  // log10(1000) = 30 dB, the limit the test uses.
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Mean luma of a square of the decoded picture.
double meanLuma(const capture::PixelBuffer& picture, int x0, int y0, int side) {
  // The square must lie wholly inside the picture; the coordinates are not checked here.
  const auto plane = picture.plane(0);
  double sum = 0;
  for (int y = y0; y < y0 + side; ++y) {
    for (int x = x0; x < x0 + side; ++x) {
      sum += plane.data[static_cast<size_t>(y) * plane.stride + x];
    }
  }
  return sum / (side * side);
}

// Runs the engine against a private X server, with one io_context thread serving the timers.
// Members are destroyed in reverse order, so loop_, declared last, is joined while io_, timers_
// and cache_ still exist.
class WholeRoadX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the test framework skip the test body, but TearDown still runs.
    ASSERT_TRUE(server_.ok()) << "Xvfb did not start";
    // The process id keeps test processes that share the temp directory from overwriting each
    // other's picture.
    const std::string file = ::testing::TempDir() + "/engine-root-" + std::to_string(getpid()) + ".png";
    server_.run("convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                " gradient:navy-orange -fill white -draw 'rectangle 40,40 200,120' -fill black -pointsize 36"
                " -draw \"text 260,220 'remote screen'\" " + file);
    // The root picture is drawn before any viewer attaches, so that the first frame can already be
    // compared with it.
    server_.run("display -window root " + file);
    system_ = std::make_shared<capture::platform::X11ScreenSystem>(server_.display(), threads_.function());
    captureEnv_ = capture::ScreenCapturer::Environment{system_, nullptr, &clock_, nullptr, threads_.function()};
    // work_ keeps run() from returning while no timer is pending.
    loop_ = std::jthread([this] { io_.run(); });

    HostEngine::Config config;
    config.audioSource = AudioSourceKind::none;
    config.frameRate = 30;
    HostEngine::Environment env;
    env.timers = &timers_;
    // Both timer roles use one service, so the liveTimers() check at the end of the test covers
    // both.
    env.sendTimers = &timers_;
    env.encoders = &cache_;
    // This callback and the next hold `this`, so the engine must not outlive the fixture.
    env.makeSource = [this](const capture::ScreenCapturer::Config& c, FrameSource::FrameCallback onFrame,
                            FrameSource::StopCallback onStop) -> std::shared_ptr<FrameSource> {
      return std::make_shared<ScreenFrameSource>(
          std::make_unique<capture::ScreenCapturer>(c, std::move(onFrame), std::move(onStop), captureEnv_));
    };
    env.listDisplays = [this] {
      std::vector<viewer_protocol::DisplayInfo> displays;
      if (auto list = system_->listDisplays()) {
        for (const auto& d : *list) {
          displays.push_back({d.id, d.name, d.pixelWidth, d.pixelHeight, 1.0, d.isMain});
        }
      }
      return displays;
    };
    env.logSink = log_;
    engine_ = std::make_unique<HostEngine>(config, std::move(env));
  }

  void TearDown() override {
    // The engine goes first, while the loop can still serve its timers. stop() then makes run()
    // return; without it the jthread's joining destructor would wait forever, as the loop ignores
    // the stop token.
    engine_.reset();
    work_.reset();
    io_.stop();
  }

  viewer_protocol::Hello hello() const {
    viewer_protocol::Hello h;
    h.clientKind = viewer_protocol::ClientKind::mac;
    h.capabilities.maxWidth = kWidth;
    h.capabilities.maxHeight = kHeight;
    h.capabilities.decodes = std::vector<std::string>{"h264"};
    return h;
  }

  test_support::X11TestServer server_{kWidth, kHeight};
  base::ThreadSpawner threads_;
  base::UptimeClock clock_;
  std::shared_ptr<capture::platform::X11ScreenSystem> system_;
  capture::ScreenCapturer::Environment captureEnv_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  AsioTimerService timers_{io_.get_executor()};
  std::shared_ptr<base::CapturingLogSink> log_ = std::make_shared<base::CapturingLogSink>();
  EncoderCache cache_{capture::systemVideoEncoderPlatform(), log_};
  std::unique_ptr<HostEngine> engine_;
  std::jthread loop_;
};

TEST_F(WholeRoadX11Test, DecodedPicturesMatchTheScreenAndFollowAMovedWindow) {
  auto viewer = std::make_shared<MemoryViewer>(capture::PixelFormat::nv12);
  auto ack = engine_->attach(viewer, hello(), HostEngine::SessionRole::owner(), std::nullopt, false,
                             "feedfacecafe", std::nullopt, std::nullopt);
  ASSERT_TRUE(ack.has_value());
  // Waits in real time, because the frames arrive through other threads.
  ASSERT_TRUE(eventually([&] { return viewer->frameCount() >= 1; }));
  auto frames = viewer->frames();
  // A decoder can start only at a keyframe, so the first frame sent to a new viewer must be one.
  ASSERT_TRUE(frames.front().encoded.isKeyframe);
  ASSERT_TRUE(frames.front().picture.has_value());
  EXPECT_EQ(frames.front().picture->width(), kWidth);
  EXPECT_EQ(frames.front().wire.display, 0);

  // Taking the reference after the frame is sound because nothing on the screen changes until the
  // window opens below.
  const std::string rgb = server_.run("import -window root -depth 8 rgb:-");
  ASSERT_EQ(rgb.size(), static_cast<size_t>(kWidth) * kHeight * 3);
  EXPECT_GT(lumaPsnr(*frames.front().picture, rgb), 30.0);

  // A white window moved over the dark corner shows within two frames.
  const auto before = viewer->frameCount();
  const std::string windowFile = ::testing::TempDir() + "/engine-window-" + std::to_string(getpid()) + ".png";
  server_.run("convert -size 80x80 xc:white " + windowFile);
  // The trailing & and the redirected output let run() return while the window stays open. In the
  // next command, --sync waits for the window to appear before moving it.
  server_.run("display -title enginewindow -geometry +400+20 " + windowFile + " >/dev/null 2>&1 &");
  server_.run("xdotool search --sync --name enginewindow windowmove 20 260");
  // A frame captured before the move may still be on its way, so frames[moved] may show the old
  // place and the one after it is checked. With moved = 3 the wait is for 5 frames and frames[4]
  // is read.
  const auto moved = viewer->frameCount();
  ASSERT_TRUE(eventually([&] { return viewer->frameCount() >= moved + 2; }));
  frames = viewer->frames();
  EXPECT_GT(before, 0U);
  const auto& second = frames[moved + 1];
  ASSERT_TRUE(second.picture.has_value());
  // The square lies 20 pixels inside the 80x80 window at 20,260. Pure orange has a luma of about
  // 164 and white 235, so a mean above 200 needs the window there.
  EXPECT_GT(meanLuma(*second.picture, 40, 280, 40), 200.0);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].wire.frameSeq, frames[i - 1].wire.frameSeq + 1);
  }
  EXPECT_EQ(viewer->decodeFailures(), 0);

  // The counts below are read without waiting, so detach() has to finish its cleanup before it
  // returns.
  engine_->detach(*viewer);
  EXPECT_EQ(engine_->liveSessions(), 0);
  EXPECT_EQ(timers_.liveTimers(), 0);
  EXPECT_EQ(capture::ScreenCapturer::liveStreams(), 0);
}

}  // namespace
}  // namespace halvern::halvern_host::engine::testing
