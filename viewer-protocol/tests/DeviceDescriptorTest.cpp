/*
 * Checks how a device descriptor is read from JSON, written back, compared and hashed. The
 * decoding and encoding tables go through the shared expectDecoding and expectEncoding helpers,
 * where a failing row gives nullopt and the key that the error must name. Reading is more lenient
 * than the canonical binary form, so some descriptors accepted here would be refused there. The
 * last test ties equality to std::hash, which unordered containers need to agree.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "viewer-protocol/DeviceDescriptor.hpp"
#include "viewer-protocol/tests/RecordJsonCases.hpp"

namespace halvern::viewer_protocol {
namespace {

using namespace testing_support;
using K = DeviceKind;
using P = DevicePlatform;
using B = BrowserFamily;

TEST(DeviceDescriptorTest, Decoding) {
  const std::string model40(40, 'm');
  // An unknown platform or browser text becomes other, and matching is case-sensitive, so "Chrome"
  // is other too. The leniency covers only texts: a number in the same place is an error. An
  // unknown kind is refused outright, so "tv" fails where "blackberry" passes. For optional keys
  // null means absent, while for the required kind it is an error. A value that isn't an object
  // has no key to blame, so its expected key is empty.
  const DecodeCase<DeviceDescriptor> cases[] = {
      {"kind and platform only", R"({"kind":"browser","platform":"linux"})", DeviceDescriptor{K::browser, P::linux}},
      {"every field", R"({"kind":"browser","platform":"iphone","browser":"safari","model":"iPhone15,2"})",
       DeviceDescriptor{K::browser, P::iphone, B::safari, "iPhone15,2"}},
      {"null browser and model are absent", R"({"kind":"app","platform":"mac","browser":null,"model":null})",
       DeviceDescriptor{K::app, P::mac}},
      {"unknown keys ignored", R"({"zz":[1,{"a":2}],"kind":"app","platform":"ipad","extra":null})",
       DeviceDescriptor{K::app, P::ipad}},
      // Tolerant enumerations.
      {"platform blackberry", R"({"kind":"app","platform":"blackberry"})", DeviceDescriptor{K::app, P::other}},
      {"browser opera", R"({"kind":"browser","platform":"windows","browser":"opera"})",
       DeviceDescriptor{K::browser, P::windows, B::other}},
      {"browser Chrome capitalised", R"({"kind":"browser","platform":"windows","browser":"Chrome"})",
       DeviceDescriptor{K::browser, P::windows, B::other}},
      // What only the canonical binary form refuses passes here.
      {"browser on an app", R"({"kind":"app","platform":"android","browser":"chrome"})",
       DeviceDescriptor{K::app, P::android, B::chrome}},
      {"model of 40 bytes", R"({"kind":"app","platform":"mac","model":"mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"})",
       DeviceDescriptor{K::app, P::mac, std::nullopt, model40}},
      {"empty model stays present", R"({"kind":"app","platform":"mac","model":""})",
       DeviceDescriptor{K::app, P::mac, std::nullopt, ""}},
      // Failures.
      {"kind tv", R"({"kind":"tv","platform":"mac"})", std::nullopt, "kind"},
      {"platform as a number", R"({"kind":"app","platform":7})", std::nullopt, "platform"},
      {"missing kind", R"({"platform":"mac"})", std::nullopt, "kind"},
      {"missing platform", R"({"kind":"app"})", std::nullopt, "platform"},
      {"null kind", R"({"kind":null,"platform":"mac"})", std::nullopt, "kind"},
      {"browser as a number", R"({"kind":"browser","platform":"mac","browser":1})", std::nullopt, "browser"},
      {"model as a number", R"({"kind":"app","platform":"mac","model":12})", std::nullopt, "model"},
      {"not an object", R"(["app","mac"])", std::nullopt, ""},
  };
  expectDecoding<DeviceDescriptor>(cases);
}

TEST(DeviceDescriptorTest, Encoding) {
  // Keys come out in alphabetical order whatever the order of the fields, so equal descriptors
  // give equal text. An empty model is still a present one and must be written, or it would read
  // back as absent.
  const EncodeCase<DeviceDescriptor> cases[] = {
      // Absent optionals are left out, never written as null; keys sorted.
      {"safari on an iphone without model",
       {K::browser, P::iphone, B::safari},
       R"({"browser":"safari","kind":"browser","platform":"iphone"})"},
      {"browser without family", {K::browser, P::linux}, R"({"kind":"browser","platform":"linux"})"},
      {"app with model",
       {K::app, P::mac, std::nullopt, "Mac14,2"},
       R"({"kind":"app","model":"Mac14,2","platform":"mac"})"},
      {"empty model written",
       {K::app, P::chromeos, std::nullopt, ""},
       R"({"kind":"app","model":"","platform":"chromeos"})"},
      {"solidus escaped",
       {K::app, P::other, B::edge, "a/b"},
       R"({"browser":"edge","kind":"app","model":"a\/b","platform":"other"})"},
  };
  expectEncoding<DeviceDescriptor>(cases);
}

TEST(DeviceDescriptorTest, ModelOverTheCanonicalLimitRoundTripsUnchanged) {
  const DeviceDescriptor d{K::app, P::mac, std::nullopt, std::string(40, 'x')};
  // Guards the point of the test: if the limit were raised to 40 or more, the round trip would no
  // longer show that JSON ignores it.
  ASSERT_GT(d.model->size(), DeviceDescriptor::maxModelBytes);
  EXPECT_EQ(DeviceDescriptor::fromJson(parsed(written(d.toJson()))), d);
}

TEST(DeviceDescriptorTest, EqualityAndHashingOverAllFourFields) {
  const DeviceDescriptor base{K::browser, P::windows, B::firefox, "x"};
  struct Case {
    const char* name;
    DeviceDescriptor other;
  };
  // Each entry differs from base in exactly one field, so a field left out of the comparison fails
  // EXPECT_NE for its own row. The two absent rows check that a missing optional differs from a
  // present one.
  const Case differing[] = {
      {"kind", {K::app, P::windows, B::firefox, "x"}},
      {"platform", {K::browser, P::linux, B::firefox, "x"}},
      {"browser family", {K::browser, P::windows, B::chrome, "x"}},
      {"browser absent", {K::browser, P::windows, std::nullopt, "x"}},
      {"model text", {K::browser, P::windows, B::firefox, "y"}},
      {"model absent", {K::browser, P::windows, B::firefox, std::nullopt}},
  };
  const std::hash<DeviceDescriptor> hash;
  // Starts with the hash of base, so each variant must differ from base and from the other
  // variants: 6 variants and base make 7 distinct values.
  std::unordered_set<std::size_t> hashes{hash(base)};
  for (const auto& c : differing) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(base, c.other);
    hashes.insert(hash(c.other));
  }
  // Not guaranteed in general, but these few must not collide with a sane mix.
  EXPECT_EQ(hashes.size(), std::size(differing) + 1);
  const DeviceDescriptor copy = base;
  EXPECT_EQ(copy, base);
  // Equal values must hash alike, or a set would hold duplicates and lookups would miss.
  EXPECT_EQ(hash(copy), hash(base));

  // Absent versus empty model: not equal, and the presence mark keeps the hashes apart.
  const DeviceDescriptor absent{K::app, P::mac};
  const DeviceDescriptor empty{K::app, P::mac, std::nullopt, ""};
  EXPECT_NE(absent, empty);
  EXPECT_NE(hash(absent), hash(empty));
  // The repeated absent is dropped, while empty is kept as a separate element, leaving 2.
  std::unordered_set<DeviceDescriptor> set{absent, empty, absent};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace halvern::viewer_protocol
