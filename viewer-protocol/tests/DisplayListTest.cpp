/*
 * Checks the JSON of three display messages: the list, the request to select a display and the
 * answer to it. Texts are parsed, compared with the expected record or outcome, and for the list
 * and the answer also written and read again. Identifiers must fit 32 unsigned bits.
 */
#include <gtest/gtest.h>

#include "viewer-protocol/DisplayList.hpp"
#include "viewer-protocol/DisplaySwitched.hpp"
#include "viewer-protocol/SelectDisplay.hpp"
#include "viewer-protocol/tests/JsonTestSupport.hpp"

namespace halvern::viewer_protocol {
namespace {

using testing_support::parsed;
using testing_support::written;

TEST(DisplayListTest, Reading) {
  struct Case {
    const char* json;
    bool ok;
  };
  // selectedID isn't looked up in the list, so 99 with no displays is accepted, as are a size and
  // scale of 0. One incomplete display fails the whole list, and 4294967296, which is 2^32, is
  // refused rather than wrapped to 0.
  const Case cases[] = {
      {R"({"displays":[],"selectedID":99})", true},
      {R"({"displays":[{"id":1,"name":"","pixelWidth":0,"pixelHeight":0,"scale":0,"isMain":false}],"selectedID":0})",
       true},
      {R"({"selectedID":1})", false},
      {R"({"displays":[],"selectedID":4294967296})", false},
      {R"({"displays":[{"id":1}],"selectedID":1})", false},
      {R"({"displays":{},"selectedID":1})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto list = DisplayList::fromJson(parsed(c.json));
    EXPECT_EQ(list.has_value(), c.ok);
    if (list) {
      EXPECT_EQ(DisplayList::fromJson(parsed(written(list->toJson()))), list);
    }
  }
}

TEST(DisplayListTest, SelectDisplayIdentifiers) {
  struct Case {
    const char* json;
    std::optional<SelectDisplay> select;
  };
  const Case cases[] = {
      {R"({"displayID":1,"requestID":4294967295})", SelectDisplay{1, 4294967295u}},
      {R"({"displayID":1,"requestID":4294967296})", std::nullopt},
      {R"({"displayID":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto select = SelectDisplay::fromJson(parsed(c.json));
    // Stops on a mismatch, because the comparison below dereferences both optionals.
    ASSERT_EQ(select.has_value(), c.select.has_value());
    if (select) {
      EXPECT_EQ(*select, *c.select);
    }
  }
}

TEST(DisplayListTest, DisplaySwitchedStatus) {
  for (auto status : allCases<DisplaySwitched::Status>) {
    // The request comes first here, so 5 is requestID and 6 is displayID. SelectDisplay has the
    // opposite order, and since both are numbers the compiler can't catch a swap.
    const DisplaySwitched answer{5, 6, status};
    EXPECT_EQ(DisplaySwitched::fromJson(parsed(written(answer.toJson()))), answer);
  }
  EXPECT_EQ(written(DisplaySwitched{5, 6, DisplaySwitched::Status::notFound}.toJson()),
            R"({"displayID":6,"requestID":5,"status":"notFound"})");
  EXPECT_FALSE(DisplaySwitched::fromJson(parsed(R"({"displayID":6,"requestID":5,"status":"lost"})")));
  EXPECT_FALSE(DisplaySwitched::fromJson(parsed(R"({"displayID":6,"requestID":5,"status":"Failed"})")));
}

}  // namespace
}  // namespace halvern::viewer_protocol
