/*
 * Runs the parsers for STUN and TURN server lists, and the lossy UTF-8 decoder, over tables of
 * input and expected output. Parsed addresses are formatted back to text before comparing, so a
 * failure prints readable servers. The tables fix which faults cost one item and which are
 * repaired.
 */
#include "browser-webrtc/src/lib/IceServerLists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser-webrtc/src/lib/detail/Utf8Lossy.hpp"

namespace halvern::browser_webrtc {
namespace {

std::vector<std::string> strings(const std::vector<base::SocketAddress>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(base::formatSocketAddress(a));
  return out;
}

TEST(IceServerListsTest, StunList) {
  struct Case {
    const char* name;
    std::optional<std::string_view> text;
    std::vector<std::string> servers;
  };
  // A bad item is dropped alone and the rest keep their order. Trimming covers Unicode spaces,
  // here U+00A0 and U+3000. The literals are split after an escape because a hex escape would
  // otherwise swallow the digits that follow.
  const Case cases[] = {
      {"no text", std::nullopt, {}},
      {"empty text", "", {}},
      {"spaces, a host name and a trailing comma",
       " 192.0.2.1:3478 ,stun.example.org:3478,\t[2001:db8::1]:19302 ,",
       {"192.0.2.1:3478", "[2001:db8::1]:19302"}},
      {"order kept", "198.51.100.2:1,192.0.2.1:2", {"198.51.100.2:1", "192.0.2.1:2"}},
      {"empty items", ",,192.0.2.1:3478,,", {"192.0.2.1:3478"}},
      {"no port", "192.0.2.1", {}},
      {"port out of range", "192.0.2.1:65536,192.0.2.1:65535", {"192.0.2.1:65535"}},
      {"IPv6 without brackets", "2001:db8::1:3478", {}},
      {"signed port", "192.0.2.1:+5", {}},
      {"leading zero in an octet", "192.0.02.1:5", {}},
      {"non-breaking spaces trimmed", "\xC2\xA0" "192.0.2.1:7\xE3\x80\x80", {"192.0.2.1:7"}},
      {"invalid UTF-8 spoils only its item", "\xFF" "192.0.2.1:7,192.0.2.1:8", {"192.0.2.1:8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strings(parseStunList(c.text)), c.servers);
  }
}

TEST(IceServerListsTest, TurnLines) {
  // A TURN server with its address as text, comparable as a whole.
  struct Entry {
    std::string server, username, credential;
    bool operator==(const Entry&) const = default;
  };
  struct Case {
    const char* name;
    std::optional<std::string_view> text;
    std::vector<Entry> entries;
  };
  // A line counts only with exactly three fields, none empty, and a numeric address. Just the
  // address is trimmed; user name and credential keep their spaces. A CR is removed only as part
  // of a line end, and an invalid byte in a user name becomes U+FFFD without costing the line.
  const Case cases[] = {
      {"no text", std::nullopt, {}},
      {"one line", "127.0.0.1:3478\tu\tp", {{"127.0.0.1:3478", "u", "p"}}},
      {"line feed at the end", "127.0.0.1:3478\tu\tp\n", {{"127.0.0.1:3478", "u", "p"}}},
      {"CR LF like LF", "127.0.0.1:1\tu\tp\r\n[::1]:2\tv\tq\r\n",
       {{"127.0.0.1:1", "u", "p"}, {"[::1]:2", "v", "q"}}},
      {"a fourth field, an empty user name, a host name",
       "127.0.0.1:1\tu\tp\tx\n127.0.0.1:2\t\tp\nturn.example.org:3\tu\tp\n127.0.0.1:4\tu\tp",
       {{"127.0.0.1:4", "u", "p"}}},
      {"empty credential", "127.0.0.1:1\tu\t", {}},
      {"two fields", "127.0.0.1:1\tu", {}},
      {"credential keeps its spaces", " 127.0.0.1:1 \t u \t p \n", {{"127.0.0.1:1", " u ", " p "}}},
      {"a CR inside a credential stays", "127.0.0.1:1\tu\tp\rq\n", {{"127.0.0.1:1", "u", "p\rq"}}},
      {"blank lines skipped", "\n\n127.0.0.1:1\tu\tp\n\n", {{"127.0.0.1:1", "u", "p"}}},
      {"invalid UTF-8 replaced", "127.0.0.1:1\tu\xFF\tp", {{"127.0.0.1:1", "u\xEF\xBF\xBD", "p"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Entry> got;
    for (const auto& e : parseTurnLines(c.text)) got.push_back({base::formatSocketAddress(e.server), e.username, e.credential});
    EXPECT_EQ(got, c.entries);
  }
}

TEST(Utf8LossyTest, ReplacesMaximalSubparts) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  // A cut-off but valid start such as E2 82 is replaced once as a whole. C0 starts no sequence,
  // and neither A0 after ED nor 90 after F4 is allowed, so there each byte gets its own
  // replacement: two, three and four.
  const Case cases[] = {
      {"ascii", "abc", "abc"},
      {"two-byte", "\xC3\xA9", "\xC3\xA9"},
      {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
      {"overlong C0", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A truncated three-byte sequence is one replacement.
      {"truncated", "\xE2\x82" "a", "\xEF\xBF\xBD" "a"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut at the end", "\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::decodeUtf8Lossy(c.in), c.out);
  }
}

}  // namespace
}  // namespace halvern::browser_webrtc
