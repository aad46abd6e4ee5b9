// The window-state file: what the reader accepts, the writer's exact form, and where it lives.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/plugins/window_state.hpp"

namespace shell::plugins {
namespace {

// All four flags are the opposite of the default record's (false, true, true, false in the written
// form below), and every number is nonzero. A parser that drops or swaps a member therefore fails
// the comparison.
const char* const kMain = R"({"main": {"width": 1024, "height": 700, "x": -1920, "y": 40,
  "prev_x": 10, "prev_y": 20, "maximized": true, "visible": false, "decorated": false,
  "fullscreen": true}})";

// Fields in the order width, height, x, y, prev_x, prev_y, maximized, visible, decorated,
// fullscreen. The x of -1920 checks that signed values survive.
const WindowRecord kMainRecord{1024, 700, -1920, 40, 10, 20, true, false, false, true};

// A record text with one member replaced (or removed when `value` is empty).
std::string with_member(const std::string& key, const std::string& value) {
  // Starts from the good record so that each faulty case differs from it in one member only.
  Json record = Json::parse(kMain)["main"];
  if (value.empty()) {
    // An empty value means removal, so this helper cannot put an empty JSON string into a member.
    record.erase(key);
  } else {
    // The value is JSON text. For example, R"("800")" stores the string "800" and "800.0" stores a
    // float, not the integer 800.
    record[key] = Json::parse(value);
  }
  // Wraps the record back under "main"; the result is compact text for the parser under test.
  return Json{{"main", record}}.dump();
}

TEST(WindowStateFile, ReadsAGoodFile) {
  const auto table = parse_window_state(kMain);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at("main"), kMainRecord);
}

// what names the case in the failure message; text is what the parser gets.
struct Faulty {
  const char* what;
  std::string text;
};

TEST(WindowStateFile, AnyFaultEmptiesTheWholeTable) {
  // A complete record without its enclosing braces, spliced into two cases to show that a valid
  // record is lost along with a faulty one.
  const std::string good_other = R"("other": {"width": 1, "height": 2, "x": 3, "y": 4,
    "prev_x": 5, "prev_y": 6, "maximized": false, "visible": true, "decorated": true,
    "fullscreen": false})";
  // 4294967296 is 2^32, one past the largest u32. 2147483648 and -2147483649 are one past each end
  // of i32. A repeated member is refused even when both copies hold the same value.
  const Faulty cases[] = {
      {"empty text", ""},
      {"blank", "  \n"},
      {"not JSON", "window state"},
      {"cut short", R"({"main": {"width": 1)"},
      {"trailing text", std::string(kMain) + " x"},
      {"top level is an array", "[]"},
      {"top level is null", "null"},
      {"record is not an object", R"({"main": [1, 2]})"},
      {"record is null", R"({"main": null})"},
      {"missing width", with_member("width", "")},
      {"missing fullscreen", with_member("fullscreen", "")},
      {"missing prev_y", with_member("prev_y", "")},
      {"width as text", with_member("width", R"("800")")},
      {"width negative", with_member("width", "-1")},
      {"width past u32", with_member("width", "4294967296")},
      {"width as a float", with_member("width", "800.0")},
      {"width as a bool", with_member("width", "true")},
      {"x past i32", with_member("x", "2147483648")},
      {"x below i32", with_member("x", "-2147483649")},
      {"x huge", with_member("x", "1e300")},
      {"maximized as a number", with_member("maximized", "1")},
      {"visible as text", with_member("visible", R"("true")")},
      {"decorated null", with_member("decorated", "null")},
      {"one bad record spoils a good one", "{" + good_other + R"(, "main": {"width": 1})" + "}"},
      {"member repeated", R"({"main": {"width": 1, "width": 1, "height": 2, "x": 3, "y": 4,
        "prev_x": 5, "prev_y": 6, "maximized": false, "visible": true, "decorated": true,
        "fullscreen": false}})"},
      {"member repeated with another value, after a good record",
       "{" + good_other + R"(, "main": {"width": 1, "height": 2, "x": 3, "y": 4,
        "prev_x": 5, "prev_y": 6, "maximized": false, "visible": true, "decorated": true,
        "fullscreen": false, "fullscreen": true}})"},
      {"ill-formed UTF-8", std::string(R"({"m)") + "\xFF" + R"(": {}})"},
  };
  // Each case runs on its own, and c.what tells which one failed.
  for (const auto& c : cases) EXPECT_TRUE(parse_window_state(c.text).empty()) << c.what;
}

// Unknown members are ignored whatever they hold: a float, an array, even an object with a
// repeated key. The repeated-member rule therefore applies only to the ten known members.
TEST(WindowStateFile, EdgeValuesAndExtraMembersAreAccepted) {
  const std::string text = R"({"main": {"width": 4294967295, "height": 0,
    "x": -2147483648, "y": 2147483647, "prev_x": 0, "prev_y": -1, "maximized": false,
    "visible": true, "decorated": true, "fullscreen": false, "zoom": 1.5,
    "extra": {"a": 1, "a": 2}, "list": [1, [2, {"b": null}]]}, "empty": {"width": 0,
    "height": 0, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": false,
    "visible": true, "decorated": true, "fullscreen": false}})";
  const auto table = parse_window_state(text);
  ASSERT_EQ(table.size(), 2u);
  // -2147483647 - 1 is how the i32 minimum is written, because the literal 2147483648 does not fit
  // an int.
  EXPECT_EQ(table.at("main"), (WindowRecord{4294967295u, 0, -2147483647 - 1, 2147483647, 0, -1,
                                            false, true, true, false}));
  EXPECT_EQ(table.at("empty"), WindowRecord{});  // kept; the plug-in treats it as no record
  // An empty object also gives an empty table, so an empty result alone does not tell a fault from
  // a file with no records.
  EXPECT_TRUE(parse_window_state("{}").empty());
}

TEST(WindowStateFile, DeepNestingInAnExtraMemberDoesNotCrash) {
  // 100000 open brackets followed by as many closing ones: well-formed, but deeper than a
  // recursive reader could go on a normal stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Compact text, so that find locates the key "width" inside the record.
  std::string text = Json::parse(kMain).dump();
  // Puts the deep array inside the record as an extra member, which the parser must skip.
  text.insert(text.find("\"width\""), "\"deep\": " + deep + ", ");
  EXPECT_EQ(parse_window_state(text).size(), 1u);
  // Unclosed nesting just as deep is a fault, and the result is an empty table rather than a
  // crash.
  EXPECT_TRUE(parse_window_state(std::string(100000, '{')).empty());
}

TEST(WindowStateFile, WritesTheExactForm) {
  const WindowStateTable table = {
      {"main", kMainRecord},
      {"p-1", WindowRecord{}},
  };
  const std::string golden = R"({
  "main": {
    "width": 1024,
    "height": 700,
    "x": -1920,
    "y": 40,
    "prev_x": 10,
    "prev_y": 20,
    "maximized": true,
    "visible": false,
    "decorated": false,
    "fullscreen": true
  },
  "p-1": {
    "width": 0,
    "height": 0,
    "x": 0,
    "y": 0,
    "prev_x": 0,
    "prev_y": 0,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";
  // Two-space indentation, the ten members in fixed order, and no newline after the closing brace.
  EXPECT_EQ(serialize_window_state(table), golden);
  // An empty table is written as {} with no line break inside.
  EXPECT_EQ(serialize_window_state({}), "{}");
  EXPECT_EQ(parse_window_state(golden), table);
}

TEST(WindowStateFile, LabelsAreEscaped) {
  const WindowStateTable table = {{"a\"b\\c\n", WindowRecord{}}};
  const auto text = serialize_window_state(table);
  EXPECT_NE(text.find(R"("a\"b\\c\n": {)"), std::string::npos) << text;
  EXPECT_EQ(parse_window_state(text), table);
}

// Sets or removes one environment variable for its lifetime and puts back what was there before.
class Environment {
 public:
  Environment(const char* name, const char* value) : name_(name) {
    // The old value is copied because a later setenv may overwrite the text that getenv pointed
    // to.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the saved value, or removes the variable when it was absent at construction.
  ~Environment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not owned; the caller's string must outlive the object.
  const char* name_;
  // Empty means the variable did not exist.
  std::optional<std::string> old_;
};

// An absolute XDG_STATE_HOME is used as the base. A missing, relative or empty one falls back to
// HOME/.local/state. With no absolute HOME there is no folder. An identifier that is empty,
// contains a slash or is .. also gives none.
TEST(WindowStateFile, LivesInTheStateFolder) {
  struct Case {
    const char* state_home;
    const char* home;
    const char* identifier;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"/state", "/home/u", "com.quendar.korvanta", "/state/com.quendar.korvanta"},
      {nullptr, "/home/u", "com.quendar.korvanta", "/home/u/.local/state/com.quendar.korvanta"},
      {"relative/state", "/home/u", "id", "/home/u/.local/state/id"},
      {"", "/home/u", "id", "/home/u/.local/state/id"},
      {nullptr, nullptr, "id", std::nullopt},
      {nullptr, "relative", "id", std::nullopt},
      {"/state", "/home/u", "a/b", std::nullopt},
      {"/state", "/home/u", "..", std::nullopt},
      {"/state", "/home/u", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Declared per iteration, so both variables are restored before the next case. HOME is
    // restored first, in reverse order of declaration.
    const Environment state("XDG_STATE_HOME", c.state_home);
    const Environment home("HOME", c.home);
    const auto folder = window_state_folder(c.identifier);
    // Compares path text, and nullopt on both sides when no folder is expected.
    EXPECT_EQ(folder ? std::optional<std::string>(folder->string()) : std::nullopt, c.folder)
        << (c.state_home ? c.state_home : "-") << " " << (c.home ? c.home : "-") << " "
        << c.identifier;
  }
}

}  // namespace
}  // namespace shell::plugins
