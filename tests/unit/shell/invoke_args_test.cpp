/*
 * Tests how Invoke::arg turns one JSON argument into a C++ value, and how a Reply delivers at most
 * one answer. read_sayi builds an Invoke with null window and app handles and a reply that ignores
 * its answers, so arg works on the parsed JSON alone. The tables cover which JSON values an
 * unsigned 32-bit integer and a string accept, and the wording of refusals. The Reply tests race
 * two threads on one reply and check the refusal a dropped, unanswered reply sends unless it is
 * silenced.
 */
#include <thread>

#include "shell/invoke.hpp"
#include "test_support.hpp"

namespace shell::test {
namespace {

// One argument case. An empty expected value means arg must refuse it.
struct ArgCase {
  const char* args;  // JSON text of the call's arguments
  std::optional<std::uint32_t> expected;
};

// Reads `sayi` the way the `rozet` command does, outside any application.
result<std::uint32_t> read_sayi(const char* args_json) {
  // The fields are, in order: command, arguments, window, web view label, app handle and reply.
  // The reply's callback ignores whatever it is given, including the refusal sent when the call is
  // dropped.
  Invoke call{"rozet", Json::parse(args_json), Window(nullptr),
              "main",  AppHandle(nullptr),     Reply([](bool, Json) {})};
  return call.arg<std::uint32_t>("sayi");
}

// 4294967295 is the largest value accepted and 4294967296 the first refused. 1e3 and 7.0 are whole
// numbers but written as non-integers, and are refused. The key is case-sensitive, so "Sayi"
// counts as missing.
TEST(InvokeArgs, UnsignedThirtyTwoBitTakesOnlyIntegersInRange) {
  const ArgCase cases[] = {
      {R"({"sayi": 0})", 0u},
      {R"({"sayi": 7})", 7u},
      {R"({"sayi": 4294967295})", 4294967295u},
      {R"({"sayi": -1})", std::nullopt},
      {R"({"sayi": 4294967296})", std::nullopt},
      {R"({"sayi": 3.5})", std::nullopt},
      {R"({"sayi": 1e3})", std::nullopt},
      {R"({"sayi": 7.0})", std::nullopt},
      {R"({"sayi": "7"})", std::nullopt},
      {R"({"sayi": true})", std::nullopt},
      {R"({"sayi": null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"Sayi": 7})", std::nullopt},
  };
  for (const ArgCase& c : cases) {
    auto got = read_sayi(c.args);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.args << ": " << got.error().message;
      EXPECT_EQ(*got, *c.expected) << c.args;
    } else {
      ASSERT_FALSE(got.has_value()) << c.args;
      // Every refusal names both the command and the argument in backticks.
      EXPECT_NE(got.error().message.find("`rozet`"), std::string::npos) << got.error().message;
      EXPECT_NE(got.error().message.find("`sayi`"), std::string::npos) << got.error().message;
    }
  }
  EXPECT_EQ(read_sayi(R"({"sayi": 3.5})").error().message,
            "invalid args `sayi` for command `rozet`: expected an unsigned 32-bit integer");
}

// Only JSON strings are accepted, the empty string among them. A number, null, an array, or a
// missing key is refused with a message naming the argument and the command.
TEST(InvokeArgs, StringTakesOnlyJsonStrings) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"url": "https://x.test/"})", true},
      {R"({"url": ""})", true},
      {R"({"url": 7})", false},
      {R"({"url": null})", false},
      {R"({"url": ["a"]})", false},
      {R"({})", false},
  };
  for (const auto& [args, ok] : cases) {
    Invoke call{"tarayici", Json::parse(args),  Window(nullptr),
                "main",     AppHandle(nullptr), Reply([](bool, Json) {})};
    auto got = call.arg<std::string>("url");
    EXPECT_EQ(got.has_value(), ok) << args;
    if (!got) {
      EXPECT_NE(got.error().message.find("`url` for command `tarayici`"), std::string::npos);
    }
  }
}

TEST(Reply, TakesOneReplyWhenTwoThreadsRace) {
  // 200 rounds make it likely that the two threads really overlap in at least one round.
  for (int round = 0; round < 200; ++round) {
    // Atomic because the callback may run on either thread.
    std::atomic<int> calls = 0;
    bool first_ok = false;
    {
      Reply reply([&](bool ok, Json) {
        first_ok = ok;
        ++calls;
      });
      // Each thread holds its own copy of the reply. The single-answer rule holds across copies.
      std::thread resolver([reply] { reply.resolve(Json(true)); });
      std::thread rejecter([reply] { reply.reject("nope"); });
      resolver.join();
      rejecter.join();
      EXPECT_TRUE(reply.replied());
    }
    // Checked after the reply's scope ends, so dropping the last copy of an answered reply adds no
    // further call.
    EXPECT_EQ(calls.load(), 1) << "round " << round;
  }
}

// Three outcomes in turn. A reply dropped unanswered rejects with no_reply_text(). A silenced one
// sends nothing. An answered one delivers only its answer.
TEST(Reply, DroppedWithoutAnswerRejectsUnlessSilenced) {
  std::vector<std::pair<bool, Json>> got;
  {
    Reply reply([&](bool ok, Json value) { got.emplace_back(ok, value); });
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].first);
  EXPECT_EQ(got[0].second, Json(no_reply_text()));

  got.clear();
  {
    Reply reply([&](bool ok, Json value) { got.emplace_back(ok, value); });
    // The predicate returns true, so the drop sends no refusal and the callback is never called.
    reply.silence_drop_when([] { return true; });
  }
  EXPECT_TRUE(got.empty());

  {
    Reply reply([&](bool ok, Json value) { got.emplace_back(ok, value); });
    // Once resolved, dropping the reply adds no refusal, and exactly one call is seen.
    reply.resolve(Json(5));
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].first);
  EXPECT_EQ(got[0].second, Json(5));
}

}  // namespace
}  // namespace shell::test
