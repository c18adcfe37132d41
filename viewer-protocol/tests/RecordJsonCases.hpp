#pragma once

// Test support: tables of JSON texts a record must read (or refuse, naming
// the member at fault) and of records with the exact text they must write.

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "viewer-protocol/tests/JsonTestSupport.hpp"

namespace halvern::viewer_protocol::testing_support {

template <typename Record>
struct DecodeCase {
  const char* name;
  std::string json;
  std::optional<Record> expected;  // none: reading fails
  const char* errorKey = "";       // the member a failure names
};

template <typename Record>
void expectDecoding(std::span<const DecodeCase<Record>> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Record::fromJson(parsed(c.json));
    if (c.expected) {
      ASSERT_TRUE(r) << r.error().describe();
      EXPECT_EQ(*r, *c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().key, c.errorKey);
    }
  }
}

template <typename Record>
struct EncodeCase {
  const char* name;
  Record record;
  const char* json;
};

// Writes each record, compares the text, and reads the text back.
template <typename Record>
void expectEncoding(std::span<const EncodeCase<Record>> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = written(c.record.toJson());
    EXPECT_EQ(text, c.json);
    EXPECT_EQ(Record::fromJson(parsed(text)), c.record);
  }
}

}  // namespace halvern::viewer_protocol::testing_support
