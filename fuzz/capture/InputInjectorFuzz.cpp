// Viewer input, decoded as the input stream carries it, driven through the
// injector into an in-memory system that checks what comes out: pointer
// positions inside the display, text pieces of whole characters.

#include <cstdint>
#include <cstdlib>

#include "capture/InputInjector.hpp"

namespace {

using halvern::capture::InputSystem;

class CheckingSystem final : public InputSystem {
 public:
  bool hasPermission() override { return true; }
  std::optional<Rect> displayBounds(uint32_t) override { return Rect{100, 50, 1920, 1080}; }
  std::optional<Point> pointerLocation() override { return Point{0, 0}; }
  void post(const KeyEvent&) override {}
  void post(const TextEvent& e) override {
    if (e.units.empty() || e.units.size() > 20) std::abort();
    const char16_t last = e.units.back();
    if (last >= 0xD800 && last <= 0xDBFF) std::abort();  // a pair cut in two
  }
  void post(const MouseEvent& e) override {
    if (e.type == moved || e.type == leftDragged || e.type == rightDragged || e.type == otherDragged) {
      // Moves keep the pointer on the display (the first may come from outside it).
      if (e.location.x < 100 || e.location.x > 2019 || e.location.y < 50 || e.location.y > 1129) std::abort();
    }
  }
  void post(const ScrollEvent& e) override {
    if (e.dx < -16384 || e.dx > 16384 || e.dy < -16384 || e.dy > 16384) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto events = halvern::viewer_protocol::InputEvent::decodeBatch(halvern::base::ByteView(data, size));
  if (!events) return 0;
  CheckingSystem system;
  halvern::base::FixedClock clock(1'000'000);
  halvern::capture::InputInjector injector(1, system, clock);
  injector.setRestrictsSystemKeys(size % 2 == 1);
  for (const auto& event : *events) {
    injector.handle(event);
    clock.advance(100'000);
  }
  injector.releaseAll();
  return 0;
}
