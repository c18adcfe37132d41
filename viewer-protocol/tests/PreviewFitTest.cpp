#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "viewer-protocol/ControlCodec.hpp"
#include "viewer-protocol/PreviewFit.hpp"
#include "viewer-protocol/PreviewLimits.hpp"

namespace halvern::viewer_protocol {
namespace {

// A marker first byte that makes the builder produce an unwritable message.
constexpr uint8_t kUnwritable = 0xEE;

PreviewImage stillFor(const base::Bytes& image) {
  // Invalid UTF-8 in the format: the JSON writer refuses the message.
  std::string format = !image.empty() && image[0] == kUnwritable ? std::string("jp\xC3") : std::string("jpeg");
  return PreviewImage::still(7, std::move(format), 640, 400, 69'733'632, 2, 150, image);
}

int64_t measure(const base::Bytes& image) {
  auto n = PreviewFit::messageBytes(stillFor(image));
  EXPECT_TRUE(n);
  return n.value_or(-1);
}

// An image of `size` bytes whose message measures exactly `target` bytes: a
// 3-byte group of 0xFF becomes "////" in base64, which the writer escapes to
// eight bytes, so each group tunes the length by up to four.
base::Bytes imageMeasuring(std::size_t size, int64_t target) {
  base::Bytes image(size, 0);
  int64_t delta = target - measure(image);
  EXPECT_GE(delta, 0);
  static const uint8_t partial[4][3] = {{0, 0, 0}, {0xFC, 0, 0}, {0xFF, 0xF0, 0}, {0xFF, 0xFF, 0xC0}};
  for (std::size_t at = 0; at + 3 <= size && delta > 0; at += 3) {
    const int64_t add = std::min<int64_t>(delta, 4);
    for (int k = 0; k < 3; ++k) image[at + k] = add == 4 ? 0xFF : partial[add][k];
    delta -= add;
  }
  EXPECT_EQ(delta, 0);
  EXPECT_EQ(measure(image), target);
  return image;
}

TEST(PreviewFitTest, MessageBytesIsTheCodecBodyLength) {
  const PreviewImage still = stillFor(base::Bytes(1000, 0x42));
  auto measured = PreviewFit::messageBytes(still);
  auto frame = ControlCodec::encode(ControlMessage::previewImage{still});
  ASSERT_TRUE(measured && frame);
  EXPECT_EQ(*measured + 4, static_cast<int64_t>(frame->size()));
  // A "/" of the base64 text counts twice, since the writer escapes it.
  EXPECT_EQ(measure(base::Bytes{0xFF, 0xFF, 0xFF}) - measure(base::Bytes{0, 0, 0}), 4);
  auto unwritable = PreviewFit::messageBytes(stillFor(base::Bytes{kUnwritable}));
  ASSERT_FALSE(unwritable);
  ASSERT_TRUE(unwritable.error().json());
  EXPECT_EQ(unwritable.error().json()->kind, base::JsonError::Kind::unwritable);
}

TEST(PreviewFitTest, FirstFittingQuality) {
  const int64_t maxMessage = PreviewLimits::maxMessageBytes;
  const auto maxImage = static_cast<std::size_t>(PreviewLimits::maxImageBytes);
  struct Case {
    const char* name;
    std::map<double, std::optional<base::Bytes>> encodings;  // by quality; missing: nothing
    std::optional<double> quality;                     // expected result
    std::vector<double> built;                         // qualities whose message was built
  };
  const Case cases[] = {
      {"0.6 too large an image, 0.45 fits",
       {{0.6, base::Bytes(50'000, 1)}, {0.45, base::Bytes(40'000, 1)}, {0.3, base::Bytes(10, 1)}},
       0.45,
       {0.45}},
      {"first quality fits", {{0.6, base::Bytes(100, 1)}, {0.45, base::Bytes(50, 1)}}, 0.6, {0.6}},
      {"message of exactly the limit fits", {{0.6, imageMeasuring(42'000, maxMessage)}}, 0.6, {0.6}},
      {"message one over the limit skipped",
       {{0.6, imageMeasuring(42'000, maxMessage + 1)}, {0.45, base::Bytes(30'000, 3)}},
       0.45,
       {0.6, 0.45}},
      {"every message too large",
       {{0.6, imageMeasuring(maxImage, maxMessage + 1)},
        {0.45, imageMeasuring(maxImage - 3, maxMessage + 200)},
        {0.3, imageMeasuring(maxImage - 300, maxMessage + 50)}},
       std::nullopt,
       {0.6, 0.45, 0.3}},
      // The image limit is checked before the message is built.
      {"image of exactly the limit measured", {{0.6, base::Bytes(maxImage, 0)}}, 0.6, {0.6}},
      {"image one over the limit never built",
       {{0.6, base::Bytes(maxImage + 1, 0)}, {0.45, base::Bytes(maxImage, 0)}},
       0.45,
       {0.45}},
      {"nothing and empty skipped", {{0.6, std::nullopt}, {0.45, base::Bytes{}}, {0.3, base::Bytes(9, 9)}}, 0.3, {0.3}},
      {"no encoding at all", {}, std::nullopt, {}},
      {"unwritable message counts as not fitting", {{0.6, base::Bytes{kUnwritable, 1}}, {0.45, base::Bytes{2}}}, 0.45, {0.6, 0.45}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> asked, built;
    const auto encode = [&](double q) -> std::optional<base::Bytes> {
      asked.push_back(q);
      auto it = c.encodings.find(q);
      return it == c.encodings.end() ? std::nullopt : it->second;
    };
    const auto message = [&](const base::Bytes& image) {
      built.push_back(asked.back());
      return stillFor(image);
    };
    const auto fit = PreviewFit::firstFitting(encode, message);
    ASSERT_EQ(fit.has_value(), c.quality.has_value());
    if (fit) {
      EXPECT_EQ(fit->quality, *c.quality);
      EXPECT_EQ(fit->image, *c.encodings.at(*c.quality));
    }
    EXPECT_EQ(built, c.built);
    // Qualities are tried in ladder order and not past the first fit.
    const std::vector<double> ladder(PreviewLimits::jpegQualities.begin(), PreviewLimits::jpegQualities.end());
    ASSERT_LE(asked.size(), ladder.size());
    EXPECT_EQ(asked, std::vector<double>(ladder.begin(), ladder.begin() + static_cast<std::ptrdiff_t>(asked.size())));
    if (!fit) {
      EXPECT_EQ(asked.size(), ladder.size());
    }
  }
}

TEST(PreviewFitTest, ExampleMeasuresBelowTheLimit) {
  // 40,000 image bytes make a message of about 54,000 bytes: under the limit.
  const int64_t n = measure(base::Bytes(40'000, 1));
  EXPECT_GT(n, 53'000);
  EXPECT_LT(n, PreviewLimits::maxMessageBytes);
}

}  // namespace
}  // namespace halvern::viewer_protocol
