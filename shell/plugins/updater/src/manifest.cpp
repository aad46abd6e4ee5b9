/*
 * Parses an update manifest from JSON into a Manifest. A manifest holds a version with its leading
 * "v"s removed, optional notes and pub_date, and either a per-platform map of url/signature
 * entries or a single entry at top level. Parsing runs through a callback that records the first
 * key repeated within any one object, and parse_manifest refuses the document if one was found.
 * pick_platform then takes the first key from a fallback list that the map contains.
 */
#include "shell/updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

#include "shell/updater/endpoint.hpp"

namespace shell::updater {
namespace {

using nlohmann::json;

ManifestError invalid(std::string message) {
  return {ManifestError::Kind::invalid, std::move(message)};
}

// nlohmann keeps the last of repeated members silently; a manifest whose meaning depends on
// which copy a reader keeps is refused.
std::expected<json, ManifestError> parse_json_strict(std::string_view body,
                                                     std::optional<std::string>& duplicate) {
  // The stack holds one set of seen keys per open object, so the same key in a sibling or nested
  // object does not count as a duplicate.
  std::vector<std::set<std::string>> open;
  auto callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        // insert().second is false when this object already had the key. Only the first duplicate
        // is recorded.
        if (!open.empty() && parsed.is_string() &&
            !open.back().insert(parsed.get_ref<const std::string&>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    // A callback that always returns true keeps every value. Malformed input throws, and the
    // exception text becomes a not_json error.
    return json::parse(body.begin(), body.end(), callback);
  } catch (const json::exception& e) {
    return std::unexpected(ManifestError{ManifestError::Kind::not_json, e.what()});
  }
}

// Reads exactly n ASCII digits from pos into out. It fails if they run past the end of s or any of
// them is not a digit; for example, digits("x07", 1, 2, out) sets out to 7.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// month must already be 1..12, which is_rfc3339_date_time checks first. A year divisible by 100 is
// a leap year only if it is also divisible by 400.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A JSON null counts as absent, as for any optional member.
const json* member(const json& obj, const char* name) {
  const auto it = obj.find(name);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// Presence is checked before type, so a missing url reports "not set" while a numeric url reports
// an invalid type. `where` names the platform key in the type messages. The URL must parse, but
// the stored value is the original text, not curl's rebuilt form.
std::expected<PlatformRelease, ManifestError> read_entry(const json& obj, std::string_view where) {
  const json* url = member(obj, "url");
  const json* signature = member(obj, "signature");
  if (!url) return std::unexpected(invalid("the `url` field was not set on the updater response"));
  if (!signature) {
    return std::unexpected(invalid("the `signature` field was not set on the updater response"));
  }
  if (!url->is_string()) {
    return std::unexpected(
        invalid("invalid type: `url`" + std::string(where) + " must be a string"));
  }
  if (!signature->is_string()) {
    return std::unexpected(
        invalid("invalid type: `signature`" + std::string(where) + " must be a string"));
  }
  const auto& text = url->get_ref<const std::string&>();
  if (auto parsed = parse_url(text); !parsed) {
    return std::unexpected(invalid(parsed.error().message));
  }
  return PlatformRelease{text, signature->get<std::string>()};
}

}  // namespace

// Accepts YYYY-MM-DD, then 'T' or 't', then HH:MM:SS, an optional fraction of one or more digits,
// and then 'Z', 'z' or ±HH:MM with nothing after. The day is checked against the length of its
// month. Second 60 is allowed only when minute is 59. Each size test comes before the separator it
// guards is read.
bool is_rfc3339_date_time(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s.size() < 8 || s[7] != '-' || !digits(s, 8, 2, day)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return false;
  if (!digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, minute) ||
      s.size() < 17 || s[16] != ':' || !digits(s, 17, 2, second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 60 || (second == 60 && minute != 59)) return false;
  std::size_t pos = 19;
  // A '.' must be followed by at least one digit.
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  // The zone is required, so a string that ends right after the seconds is refused.
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  int off_hour, off_minute;
  if (!digits(s, pos + 1, 2, off_hour) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
      !digits(s, pos + 4, 2, off_minute)) {
    return false;
  }
  // pos + 6 == size means the sign, two digits, ':' and two digits end the string exactly.
  return off_hour <= 23 && off_minute <= 59 && pos + 6 == s.size();
}

// Checks run in this order: JSON syntax, then that the top level is an object, then duplicates. A
// top-level array with repeated keys inside therefore reports the type error.
std::expected<Manifest, ManifestError> parse_manifest(std::string_view body) {
  std::optional<std::string> duplicate;
  auto parsed = parse_json_strict(body, duplicate);
  if (!parsed) return std::unexpected(parsed.error());
  const json& doc = *parsed;
  if (!doc.is_object()) {
    return std::unexpected(invalid("invalid type: the update manifest must be a JSON object"));
  }
  if (duplicate) return std::unexpected(invalid("duplicate field `" + *duplicate + "`"));

  Manifest m;
  const json* version = member(doc, "version");
  const json* name = member(doc, "name");
  // "name" is an older spelling of "version"; both at once is ambiguous.
  if (version && name) return std::unexpected(invalid("duplicate field `version`"));
  if (!version) version = name;
  if (!version) return std::unexpected(invalid("missing field `version`"));
  if (!version->is_string()) {
    return std::unexpected(invalid("invalid type: `version` must be a string"));
  }
  std::string_view text = version->get_ref<const std::string&>();
  // Every leading 'v' is removed, so "vv1.2.0" parses as "1.2.0", while the error message quotes
  // the original text.
  text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
  auto v = semver::parse(text);
  if (!v) {
    return std::unexpected(
        invalid("invalid `version` \"" + version->get<std::string>() + "\": " + v.error().message));
  }
  m.version = std::move(*v);

  if (const json* notes = member(doc, "notes")) {
    if (!notes->is_string())
      return std::unexpected(invalid("invalid type: `notes` must be a string"));
    m.notes = notes->get<std::string>();
  }
  if (const json* date = member(doc, "pub_date")) {
    if (!date->is_string()) {
      return std::unexpected(invalid("invalid type: `pub_date` must be a string"));
    }
    if (!is_rfc3339_date_time(date->get_ref<const std::string&>())) {
      return std::unexpected(invalid("invalid `pub_date` \"" + date->get<std::string>() +
                                     "\": not an RFC 3339 date-time"));
    }
    m.pub_date = date->get<std::string>();
  }

  // When platforms is present, url and signature at top level are not read.
  if (const json* platforms = member(doc, "platforms")) {
    if (!platforms->is_object()) {
      return std::unexpected(invalid("invalid type: `platforms` must be an object"));
    }
    std::map<std::string, PlatformRelease> entries;
    // Any bad entry fails the whole manifest.
    for (const auto& [key, value] : platforms->items()) {
      if (!value.is_object()) {
        return std::unexpected(invalid("invalid type: `platforms." + key + "` must be an object"));
      }
      auto entry = read_entry(value, " of `platforms." + key + "`");
      if (!entry) return std::unexpected(entry.error());
      entries.emplace(key, std::move(*entry));
    }
    m.platforms = std::move(entries);
  } else {
    auto entry = read_entry(doc, "");
    if (!entry) return std::unexpected(entry.error());
    m.single = std::move(*entry);
  }
  return m;
}

// Keys are tried in order. With ["linux-x86_64-appimage", "linux-x86_64"], a map holding only the
// second key returns that entry. On failure, the message lists every tried key in brackets, and an
// empty list shows as "[]".
result<PlatformRelease> pick_platform(const std::map<std::string, PlatformRelease>& platforms,
                                      const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (const auto it = platforms.find(key); it != platforms.end()) return it->second;
  }
  std::string tried = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) tried += ", ";
    tried += '"' + keys[i] + '"';
  }
  tried += ']';
  return fail(" None of the fallback platforms `" + tried +
              "` were found in the response `platforms` object");
}

}  // namespace shell::updater
