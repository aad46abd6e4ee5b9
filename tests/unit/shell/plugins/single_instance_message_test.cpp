// The hand-over message and the socket's name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/plugins/single_instance.hpp"

namespace shell::plugins {
namespace {

using namespace std::string_literals;
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Encoding {
  const char* what;
  std::string cwd;
  std::vector<std::string> args;
  std::string bytes;
};

// The encoding is the cwd, a double NUL, then the arguments joined by single NULs with no trailing
// NUL. Ill-formed UTF-8 in either part becomes U+FFFD. For example, cwd / with a, empty, b gives
// /, NUL, NUL, a, NUL, NUL, b, so an empty middle argument produces a second double NUL.
const Encoding kEncodings[] = {
    {"typical",
     "/home/u",
     {"/usr/bin/korvanta", "korvanta://a"},
     "/home/u\0\0/usr/bin/korvanta\0korvanta://a"s},
    {"no cwd, no args", "", {}, "\0\0"s},
    {"one empty argument", "/", {""}, "/\0\0"s},
    {"empty argument in the middle", "/", {"a", "", "b"}, "/\0\0a\0\0b"s},
    {"non-ASCII kept", "/home/\xC3\xBC", {"\xC4\x9F"}, "/home/\xC3\xBC\0\0\xC4\x9F"s},
    {"ill-formed cwd repaired", "/h\xFFx", {"p"}, "/h" + R + "x\0\0p"s},
    {"ill-formed argument repaired", "/", {"p", "a\xC3"}, "/\0\0p\0a"s + R},
};

TEST(InstanceMessage, Encodes) {
  for (const auto& c : kEncodings) EXPECT_EQ(encode_message(c.cwd, c.args), c.bytes) << c.what;
}

struct Decoding {
  const char* what;
  std::string bytes;
  std::optional<InstanceMessage> message;
};

// Decoding splits at the first double NUL, and the rest splits at each NUL, so an empty rest gives
// one empty argument. Without a double NUL the text is discarded, giving an empty cwd and one
// empty argument. Ill-formed UTF-8 anywhere makes decoding fail.
const Decoding kDecodings[] = {
    {"typical", "/home/u\0\0/usr/bin/korvanta\0korvanta://a"s,
     InstanceMessage{"/home/u", {"/usr/bin/korvanta", "korvanta://a"}}},
    {"empty connection", "", InstanceMessage{"", {""}}},
    {"no NUL at all", "/home/u", InstanceMessage{"", {""}}},
    {"single NUL is no pair", "/home/u\0prog"s, InstanceMessage{"", {""}}},
    {"only the pair", "\0\0"s, InstanceMessage{"", {""}}},
    {"cwd and nothing after", "/x\0\0"s, InstanceMessage{"/x", {""}}},
    {"split at the first pair", "/x\0\0\0\0a"s, InstanceMessage{"/x", {"", "", "a"}}},
    {"empty argument between", "/x\0\0a\0\0b"s, InstanceMessage{"/x", {"a", "", "b"}}},
    {"trailing NUL gives a last empty argument", "/x\0\0a\0"s, InstanceMessage{"/x", {"a", ""}}},
    {"non-ASCII", "/\xC3\xA7\0\0\xC4\x9F"s, InstanceMessage{"/\xC3\xA7", {"\xC4\x9F"}}},
    {"ill-formed cwd dropped", "\xFF\0\0a"s, std::nullopt},
    {"ill-formed argument dropped", "/x\0\0a\0\xC3"s, std::nullopt},
    {"ill-formed without pair dropped", "\xED\xA0\x80", std::nullopt},
};

TEST(InstanceMessage, Decodes) {
  for (const auto& c : kDecodings) EXPECT_EQ(decode_message(c.bytes), c.message) << c.what;
}

TEST(InstanceMessage, RoundTripsWhatASecondCopySends) {
  // Empty arguments, including an empty last one, survive because the encoding adds no trailing
  // NUL. An empty list is left out: it would decode as one empty argument.
  const std::vector<std::vector<std::string>> lists = {
      {"/usr/bin/korvanta"}, {"p", "korvanta://x?y#z", ""}, {"", ""}, {"p", "\xC3\xA7"}};
  for (const auto& args : lists) {
    const auto decoded = decode_message(encode_message("/some/dir", args));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->cwd, "/some/dir");
    EXPECT_EQ(decoded->args, args);
  }
}

// Encoding repairs ill-formed bytes first, so the decoder, which refuses ill-formed input, accepts
// the result. The three-byte argument becomes three replacement characters.
TEST(InstanceMessage, RepairedTextsDecode) {
  const std::vector<std::string> args = {"p\xFF", "\xE0\x80\x80"};
  const auto decoded = decode_message(encode_message("/\xC0", args));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->cwd, "/" + R);
  EXPECT_EQ(decoded->args, (std::vector<std::string>{"p" + R, R + R + R}));
}

TEST(InstanceEndpoint, NamesFromTheIdentifier) {
  // Each dot and hyphen becomes an underscore, then _si.sock is appended under /tmp. For example,
  // ..-- gives four underscores plus _si.sock, and the empty identifier gives /tmp/_si.sock.
  const std::pair<const char*, const char*> cases[] = {
      {"com.quendar.korvanta", "/tmp/com_quendar_korvanta_si.sock"},
      {"a-b.c", "/tmp/a_b_c_si.sock"},
      {"x_y", "/tmp/x_y_si.sock"},
      {"..--", "/tmp/_____si.sock"},
      {"", "/tmp/_si.sock"},
  };
  for (const auto& [identifier, path] : cases) EXPECT_EQ(socket_path(identifier), path);
  // The lock file uses the same name with the suffix _si.lock.
  EXPECT_EQ(lock_path("com.quendar.korvanta"), "/tmp/com_quendar_korvanta_si.lock");
}

}  // namespace
}  // namespace shell::plugins
