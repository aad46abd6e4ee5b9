// The window-state file: its reader, its writer and where it lives.
#include <cstdlib>
#include <limits>

#include "shell/plugins/window_state.hpp"

namespace shell::plugins {
namespace {

using Ordered = nlohmann::ordered_json;

// Every record must contain each of these ten members.
constexpr std::string_view kMembers[] = {"width",     "height",    "x",         "y",
                                         "prev_x",    "prev_y",    "maximized", "visible",
                                         "decorated", "fullscreen"};

// Accepts a JSON integer only if it fits T: for uint32, -1 is below the minimum 0 and 4294967296
// is above the maximum, so both give nothing, and 10.0 is refused as a float.
template <class T>
std::optional<T> read_integer(const Json& value) {
  // Only JSON integers: 10.0 is a number but not a u32.
  if (value.is_number_unsigned()) {
    // Unsigned values are read as uint64 so that values above the int64 maximum are range-checked
    // too.
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      return std::nullopt;
    }
    return static_cast<T>(n);
  }
  return std::nullopt;
}

// Returns nothing unless all ten members are present with the right type and range; extra members
// are ignored.
std::optional<WindowRecord> read_record(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const auto member : kMembers) {
    if (!value.contains(member)) return std::nullopt;
  }
  const auto u32 = [&](std::string_view key) { return read_integer<std::uint32_t>(value.at(key)); };
  const auto i32 = [&](std::string_view key) { return read_integer<std::int32_t>(value.at(key)); };
  const auto boolean = [&](std::string_view key) -> std::optional<bool> {
    const auto& v = value.at(key);
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  };
  const auto width = u32("width"), height = u32("height");
  const auto x = i32("x"), y = i32("y"), prev_x = i32("prev_x"), prev_y = i32("prev_y");
  const auto maximized = boolean("maximized"), visible = boolean("visible"),
             decorated = boolean("decorated"), fullscreen = boolean("fullscreen");
  if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated ||
      !fullscreen) {
    return std::nullopt;
  }
  return WindowRecord{*width,  *height,    *x,       *y,         *prev_x,
                      *prev_y, *maximized, *visible, *decorated, *fullscreen};
}

}  // namespace

WindowStateTable parse_window_state(std::string_view text) {
  // The DOM keeps the last of repeated keys; a record that repeats a member must fail instead,
  // so the parser's callback watches the keys of each record (depth 2) as they go by.
  bool repeated = false;
  std::set<std::string, std::less<>> members;
  // The top-level object is depth 0 and each record object starts at depth 1, so the set is
  // cleared per record, and keys at depth 2 are that record's members; the same member in two
  // records is not a repeat.
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start && depth == 1) {
      members.clear();
    } else if (event == Json::parse_event_t::key && depth == 2 && parsed.is_string()) {
      if (!members.insert(parsed.get<std::string>()).second) repeated = true;
    }
    // Returning true keeps every parsed value in the DOM.
    return true;
  };
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  const Json document = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (document.is_discarded() || repeated || !document.is_object()) return {};
  WindowStateTable table;
  for (const auto& [label, value] : document.items()) {
    auto record = read_record(value);
    // One bad record empties the whole table instead of dropping only that window.
    if (!record) return {};
    table[label] = *record;
  }
  return table;
}

// ordered_json keeps the members in insertion order; labels follow the map's sorted order.
std::string serialize_window_state(const WindowStateTable& table) {
  Ordered document = Ordered::object();
  for (const auto& [label, r] : table) {
    Ordered record = Ordered::object();
    record["width"] = r.width;
    record["height"] = r.height;
    record["x"] = r.x;
    record["y"] = r.y;
    record["prev_x"] = r.prev_x;
    record["prev_y"] = r.prev_y;
    record["maximized"] = r.maximized;
    record["visible"] = r.visible;
    record["decorated"] = r.decorated;
    record["fullscreen"] = r.fullscreen;
    document[label] = std::move(record);
  }
  // Indent of two spaces, non-ASCII left unescaped, and invalid UTF-8 replaced instead of
  // throwing.
  return document.dump(2, ' ', false, Ordered::error_handler_t::replace);
}

// With XDG_STATE_HOME set to /s and identifier "app", this gives /s/app; with it unset and HOME
// set to /home/u, it gives /home/u/.local/state/app.
std::optional<std::filesystem::path> window_state_folder(std::string_view identifier) {
  // The identifier names one folder: never a path that climbs out or jumps elsewhere.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos ||
      identifier.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::filesystem::path base;
  const char* state_home = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored and HOME is used instead.
  if (state_home != nullptr && std::filesystem::path(state_home).is_absolute()) {
    base = state_home;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !std::filesystem::path(home).is_absolute()) return std::nullopt;
    base = std::filesystem::path(home) / ".local" / "state";
  }
  return base / std::filesystem::path(std::string(identifier));
}

}  // namespace shell::plugins
