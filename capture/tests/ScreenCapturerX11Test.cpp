// The screen capturer over a real Xvfb with two RandR monitors, checked
// against ImageMagick's own view of the screen.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/ScreenCapturer.hpp"
#include "capture/linux/X11ScreenEnvironment.hpp"
#include "capture/linux/X11ScreenSystem.hpp"
#include "capture/tests/X11MonitorSplit.hpp"

namespace halvern::capture {
namespace {

using test_support::X11TestServer;
using namespace std::chrono_literals;

// Channels run from 0 to 255; importPixel() returns -1 in them when it could not read the pixel.
struct Rgb {
  int r, g, b;
};

// BT.709 video range, as the converter is set up.
constexpr double kKr = 0.2126;
constexpr double kKb = 0.0722;
// Weights the channel values as they are, with no gamma step, and gives 0 to 1. The green weight
// is what the other two leave of 1, so white gives exactly the full value.
double lumaLinear(Rgb c) { return (kKr * c.r + (1 - kKr - kKb) * c.g + kKb * c.b) / 255.0; }
// Maps 0…1 to 16…235; adding 0.5 before the cast rounds to nearest. Pure red: 16 + 219 × 0.2126 =
// 62.56, so 63.
int lumaOf(Rgb c) { return static_cast<int>(16 + 219 * lumaLinear(c) + 0.5); }
// The divisor brings blue minus luma into -0.5…0.5, which makes the result 16…240. Pure blue has
// luma 0.0722 and reaches the top: 0.9278 / 1.8556 = 0.5, so 128 + 112 = 240.
int cbOf(Rgb c) { return static_cast<int>(128 + 224 * (c.b / 255.0 - lumaLinear(c)) / (2 * (1 - kKb)) + 0.5); }
int crOf(Rgb c) { return static_cast<int>(128 + 224 * (c.r / 255.0 - lumaLinear(c)) / (2 * (1 - kKr)) + 0.5); }

int lumaAt(const PixelBuffer& image, int x, int y) {
  const PlaneView luma = image.plane(0);
  // Rows are `stride` bytes apart, which may be more than the width, so the width must not be used
  // to find a row.
  return luma.data[static_cast<size_t>(y * luma.stride + x)];
}

// The root window's pixel at (x, y) as ImageMagick reads it.
Rgb importPixel(const X11TestServer& server, int x, int y) {
  const std::string text =
      server.run("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:-");
  // These values survive if the tool fails or prints something else, so a caller can tell a failed
  // read from a black pixel.
  Rgb c{-1, -1, -1};
  // The cropped picture has a single pixel, which the text output lists at 0,0 whatever x and y
  // were.
  const auto at = text.find("0,0: (");
  if (at != std::string::npos) std::sscanf(text.c_str() + at, "0,0: (%d,%d,%d)", &c.r, &c.g, &c.b);
  return c;
}

// Collects what a stream delivers, for tests that wait on it.
struct Collector {
  // Guards the counts and `last`: samples arrive on the stream's thread while the test reads them
  // on its own.
  std::mutex mutex;
  std::condition_variable changed;
  int complete = 0;
  int idle = 0;
  std::shared_ptr<const PixelBuffer> last;

  StreamOutput output() {
    // The callback keeps a pointer to this Collector, so it must outlive the stream. The tests
    // declare it before the stream for that reason.
    return StreamOutput{[this](SampleStatus status, std::shared_ptr<const PixelBuffer> image) {
                          std::lock_guard lock(mutex);
                          if (status == SampleStatus::complete) {
                            ++complete;
                            last = std::move(image);
                          } else {
                            ++idle;
                          }
                          changed.notify_all();
                        },
                        [](const CaptureError&) {}};
  }
  template <typename Predicate>
  bool waitFor(Predicate predicate, std::chrono::seconds timeout = 10s) {
    std::unique_lock lock(mutex);
    // The predicate runs with the mutex held: it may read the fields directly but must not lock
    // again. The result is false if the time runs out first.
    return changed.wait_for(lock, timeout, [&] { return predicate(*this); });
  }
};

class ScreenCapturerX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs against a
    // server that is not there.
    ASSERT_TRUE(server_.ok()) << "Xvfb did not start";
    server_.splitIntoTwoMonitors(240);
    paint("red", "blue");
    system_ = std::make_shared<platform::X11ScreenSystem>(server_.display(), threads_.function());
  }

  void paint(const std::string& left, const std::string& right) {
    const std::string file = ::testing::TempDir() + "/capture-root-" + std::to_string(getpid()) + ".png";
    // Two 320×240 tiles side by side fill the 640×240 root window, one colour for each monitor.
    server_.run("convert -size 320x240 xc:" + left + " xc:" + right + " +append " + file);
    server_.run("display -window root " + file);
  }

  DisplayDescription monitorNamed(const std::string& name) {
    auto list = system_->listDisplays();
    // The ASSERT macros return without a value, so they cannot be used in a function that returns
    // a description. A missing name is recorded as a failure and the caller goes on with an empty
    // description.
    EXPECT_TRUE(list.has_value());
    for (const auto& display : *list) {
      if (display.name == name) return display;
    }
    ADD_FAILURE() << "no monitor " << name;
    return {};
  }

  X11TestServer server_{640, 240};
  base::ThreadSpawner threads_;  // streams, prefetches and mode changes
  // Declared last and so destroyed first, while the threads and the X server it works with still
  // exist.
  std::shared_ptr<platform::X11ScreenSystem> system_;
};

TEST_F(ScreenCapturerX11Test, MonitorsAreTheDisplays) {
  auto list = system_->listDisplays();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "left");
  EXPECT_EQ((*list)[1].name, "right");
  EXPECT_EQ((*list)[1].x, 320);
  EXPECT_EQ((*list)[1].pixelWidth, 320);
  EXPECT_EQ((*list)[1].pixelHeight, 240);
  EXPECT_NE((*list)[0].id, (*list)[1].id);
  // Exactly one monitor must be the main one; which of them is left open.
  EXPECT_EQ(((*list)[0].isMain ? 1 : 0) + ((*list)[1].isMain ? 1 : 0), 1);
  EXPECT_TRUE(system_->hasPermission());

  base::UptimeClock clock;
  ScreenCapturer::Environment env{system_, nullptr, &clock, nullptr, threads_.function()};
  EXPECT_EQ(ScreenCapturer::pixelSize(env, (*list)[1].id), std::make_pair(320, 240));
  // An id that is not in the list gives 0×0 rather than an error.
  EXPECT_EQ(ScreenCapturer::pixelSize(env, 12345), std::make_pair(0, 0));
}

TEST_F(ScreenCapturerX11Test, CapturedPixelsMatchTheScreen) {
  struct Case {
    const char* monitor;
    bool chroma444;
    int probeX;  // a root-window point inside the monitor
  };
  // The probe is in root coordinates: 500 lies 180 pixels into the right monitor. The captured
  // picture is read at (100, 100) instead, which is fine because a monitor shows one colour
  // throughout.
  const Case cases[] = {
      {"left", false, 100},
      {"right", false, 500},
      {"right", true, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.monitor) + (c.chroma444 ? " 4:4:4" : " 4:2:0"));
    const Rgb expected = importPixel(server_, c.probeX, 100);
    // Stops here if the reference pixel could not be read, since -1 values would make the expected
    // colours meaningless.
    ASSERT_GE(expected.r, 0);
    Collector collector;
    auto stream = system_->openStream(monitorNamed(c.monitor), StreamSettings{320, 240, 30, 3, c.chroma444},
                                      collector.output());
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE(collector.waitFor([](Collector& k) { return k.complete >= 1; }));
    (*stream)->stop();
    const auto image = collector.last;
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 320);
    EXPECT_EQ(image->height(), 240);
    EXPECT_EQ(image->format(), c.chroma444 ? PixelFormat::i444 : PixelFormat::nv12);
    const int x = 100;
    const int y = 100;
    // A tolerance of 2 leaves room for rounding in the converter.
    EXPECT_NEAR(image->plane(0).data[static_cast<size_t>(y * image->plane(0).stride + x)], lumaOf(expected), 2);
    int cb = 0;
    int cr = 0;
    if (c.chroma444) {
      cb = image->plane(1).data[static_cast<size_t>(y * image->plane(1).stride + x)];
      cr = image->plane(2).data[static_cast<size_t>(y * image->plane(2).stride + x)];
    } else {
      // NV12 keeps one Cb/Cr byte pair for a block of 2×2 pixels, in rows of half the picture's
      // height. For (100, 100) that is row 50, bytes 100 and 101.
      const size_t at = static_cast<size_t>((y / 2) * image->plane(1).stride + (x / 2) * 2);
      cb = image->plane(1).data[at];
      cr = image->plane(1).data[at + 1];
    }
    EXPECT_NEAR(cb, cbOf(expected), 2);
    EXPECT_NEAR(cr, crOf(expected), 2);
  }
}

TEST_F(ScreenCapturerX11Test, ScalesToTheConfiguredSize) {
  Collector collector;
  auto stream = system_->openStream(monitorNamed("left"), StreamSettings{160, 120, 30, 3, false}, collector.output());
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE(collector.waitFor([](Collector& k) { return k.complete >= 1; }));
  (*stream)->stop();
  EXPECT_EQ(collector.last->width(), 160);
  EXPECT_EQ(collector.last->height(), 120);
  // The centre of the scaled picture; the left monitor is all red, so scaling must not change the
  // colour.
  EXPECT_NEAR(lumaAt(*collector.last, 80, 60), lumaOf(Rgb{255, 0, 0}), 2);
}

// The frame callback may stop and destroy its own stream: the capture
// thread must leave without touching the stream again (AddressSanitizer
// reports it when it does).
TEST_F(ScreenCapturerX11Test, FrameCallbackMayDestroyItsStream) {
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_ptr<CaptureStream> stream;
  bool opened = false;
  bool destroyed = false;
  StreamOutput output{[&](SampleStatus, std::shared_ptr<const PixelBuffer>) {
                        std::unique_lock lock(mutex);
                        // The first sample can arrive before the test has stored the stream in
                        // `stream`. Without this wait the callback would find it empty and have
                        // nothing to destroy.
                        changed.wait(lock, [&] { return opened; });
                        if (!stream) return;
                        stream->stop();
                        stream.reset();
                        destroyed = true;
                        changed.notify_all();
                      },
                      [](const CaptureError&) {}};
  auto made = system_->openStream(monitorNamed("left"), StreamSettings{160, 120, 60, 3, false}, std::move(output));
  ASSERT_TRUE(made.has_value());
  {
    // The callback reads `stream` and `opened` on the capture thread, so both are set under the
    // mutex before the notification.
    std::lock_guard lock(mutex);
    stream = std::move(*made);
    opened = true;
  }
  changed.notify_all();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return destroyed; }));
  // Released before the pause, so a further callback could take the mutex and run instead of being
  // held up by the test.
  lock.unlock();
  // Gives a thread that went on after its callback the time to show it.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(stream);
}

TEST_F(ScreenCapturerX11Test, NothingChangedGivesIdleSamplesUntilTheScreenChanges) {
  Collector collector;
  auto stream = system_->openStream(monitorNamed("left"), StreamSettings{320, 240, 60, 3, false}, collector.output());
  ASSERT_TRUE(stream.has_value());
  // With the screen still, the timer keeps ticking with idle samples only.
  ASSERT_TRUE(collector.waitFor([](Collector& k) { return k.complete >= 1 && k.idle >= 10; }));
  int completeWhileStill = 0;
  {
    std::lock_guard lock(collector.mutex);
    completeWhileStill = collector.complete;
  }
  // At least ten idle samples went by with one complete one: a still screen is delivered once, not
  // again on later ticks.
  EXPECT_EQ(completeWhileStill, 1);
  paint("green", "blue");
  ASSERT_TRUE(collector.waitFor([](Collector& k) { return k.complete >= 2; }));
  (*stream)->stop();
  // The colour name "green" means (0, 128, 0) to ImageMagick, not full green; its luma is 16 + 219
  // × 0.359, about 95.
  EXPECT_NEAR(lumaAt(*collector.last, 100, 100), lumaOf(Rgb{0, 128, 0}), 2);
}

TEST_F(ScreenCapturerX11Test, ChangesOnTheOtherMonitorLeaveThisOneIdle) {
  Collector left;
  Collector right;
  auto leftStream = system_->openStream(monitorNamed("left"), StreamSettings{320, 240, 60, 3, false}, left.output());
  auto rightStream =
      system_->openStream(monitorNamed("right"), StreamSettings{320, 240, 60, 3, false}, right.output());
  ASSERT_TRUE(leftStream.has_value());
  ASSERT_TRUE(rightStream.has_value());
  ASSERT_TRUE(left.waitFor([](Collector& k) { return k.complete >= 1; }));
  ASSERT_TRUE(right.waitFor([](Collector& k) { return k.complete >= 1; }));

  // A white window mapped on the right monitor only.
  xcb_connection_t* c = xcb_connect(server_.display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  // The values must follow the order of the mask bits: first the background pixel, then
  // override-redirect, which keeps a window manager from moving the window.
  const uint32_t values[] = {screen->white_pixel, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 400, 50, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_map_window(c, window);
  // Requests wait in the client's buffer until it is flushed; without this the window might not
  // appear while the test waits for it.
  xcb_flush(c);

  ASSERT_TRUE(right.waitFor([](Collector& k) { return k.complete >= 2; }));
  {
    // Starts the count again after the right monitor has shown the change, so the ten idle samples
    // waited for next come from after it.
    std::lock_guard lock(left.mutex);
    left.idle = 0;
  }
  ASSERT_TRUE(left.waitFor([](Collector& k) { return k.idle >= 10; }));
  (*leftStream)->stop();
  (*rightStream)->stop();
  // Closing the connection also removes the window, which changes the screen, so both streams are
  // stopped first.
  xcb_disconnect(c);
  EXPECT_EQ(left.complete, 1);
  // The window sits at x 80…179 of the right monitor.
  EXPECT_NEAR(lumaAt(*right.last, 130, 100), lumaOf(Rgb{255, 255, 255}), 2);
}

TEST_F(ScreenCapturerX11Test, StandbyToActiveKeepsTheStream) {
  base::UptimeClock clock;
  PowerSaving power([] { return PowerSaving::Reading{}; });
  ScreenCapturer::Environment env{system_,
                                  std::make_shared<ScreenCapturer::DisplayPrefetch>(
                                      ScreenCapturer::DisplayPrefetch::contentFreshness, threads_.function()),
                                  &clock, &power, threads_.function()};
  const auto right = monitorNamed("right");
  // 30 frames a second when active and 5 in standby, so that activating must change the running
  // stream's settings.
  ScreenCapturer::Config config{right.id, 320, 240, 30, false, 5};
  std::mutex mutex;
  std::condition_variable arrived;
  int frames = 0;
  ScreenCapturer capturer(config, [](const std::optional<CaptureError>&) {}, env);
  // Taken before start(), because both counters are static and shared with other capturers in the
  // process.
  const int liveBefore = ScreenCapturer::liveStreams();
  const int shapesBefore = ScreenCapturer::shapeChanges();
  ASSERT_TRUE(capturer.start().has_value());
  EXPECT_EQ(ScreenCapturer::liveStreams(), liveBefore + 1);

  // In standby the newest frame is kept but nobody is called.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!capturer.latestFrame() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);  // polling an outcome, not timing one
  }
  ASSERT_TRUE(capturer.latestFrame().has_value());
  EXPECT_FALSE(capturer.isActive());

  capturer.activate(
      [&](const ScreenCapturer::Frame&) {
        std::lock_guard lock(mutex);
        ++frames;
        arrived.notify_all();
      },
      [](const std::optional<CaptureError>&) {});
  // Changes the right monitor from blue to white, which gives the still stream a new complete
  // frame to deliver.
  paint("red", "white");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return frames >= 1; }));
  }
  EXPECT_EQ(ScreenCapturer::liveStreams(), liveBefore + 1);  // the same stream
  // Going active counts as one shape change and, with the live count the same, did not open a
  // second stream.
  EXPECT_EQ(ScreenCapturer::shapeChanges(), shapesBefore + 1);
  const auto frame = capturer.latestFrame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_NEAR(lumaAt(*frame->pixelBuffer, 100, 100), lumaOf(Rgb{255, 255, 255}), 2);

  capturer.stop();
  EXPECT_EQ(ScreenCapturer::liveStreams(), liveBefore);
  EXPECT_FALSE(capturer.latestFrame().has_value());
}

TEST_F(ScreenCapturerX11Test, UnknownDisplayIsNotFound) {
  base::UptimeClock clock;
  ScreenCapturer::Environment env{system_, nullptr, &clock, nullptr, threads_.function()};
  // This constructor takes a frame callback as well as the stop callback; the lookup of an unknown
  // id fails here just as it does for a standby capturer.
  ScreenCapturer capturer({777, 320, 240, 30, false, std::nullopt}, [](const ScreenCapturer::Frame&) {},
                          [](const std::optional<CaptureError>&) {}, env);
  EXPECT_EQ(capturer.start().error(), CaptureError::displayNotFound(777));
}

TEST_F(ScreenCapturerX11Test, ProcessEnvironmentUsesTheDisplayVariable) {
  // Must come before the first use of the process environment below, which is meant to find this
  // test's server through the variable.
  setenv("DISPLAY", server_.display().c_str(), 1);
  const auto& env = platform::x11ScreenEnvironment();
  EXPECT_TRUE(ScreenCapturer::hasPermission(env));
  ScreenCapturer::prefetchDisplays(env);
  const auto right = monitorNamed("right");
  // The width is the tighter side: 160/320 halves the picture, so 240 becomes 120 and the height
  // limit of 1000 plays no part.
  EXPECT_EQ(ScreenCapturer::fit(env, right.id, 160, 1000), std::make_pair(160, 120));
}

TEST(ScreenCapturerX11NoServerTest, NoDisplayMeansNoPermission) {
  base::ThreadSpawner threads;
  // No X server is expected under this display number; creating the system object still works, and
  // the missing connection shows in hasPermission().
  platform::X11ScreenSystem system(":999", threads.function());
  EXPECT_FALSE(system.hasPermission());
  base::UptimeClock clock;
  ScreenCapturer::Environment env{std::make_shared<platform::X11ScreenSystem>(":999", threads.function()), nullptr,
                                  &clock, nullptr, threads.function()};
  ScreenCapturer capturer({1, 320, 240, 30, false, std::nullopt}, [](const std::optional<CaptureError>&) {}, env);
  // The permission check comes before the display lookup, so the error is not displayNotFound(1).
  EXPECT_EQ(capturer.start().error(), CaptureError::permissionMissing());
}

}  // namespace
}  // namespace halvern::capture
