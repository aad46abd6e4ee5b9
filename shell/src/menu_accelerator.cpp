/*
 * Turns accelerator text such as "CmdOrCtrl+Shift+3" into an Accelerator. parse_accelerator splits
 * the text at each '+' and trims spaces from every piece. It hands all pieces but the last to
 * apply_modifier, which matches modifiers without regard to case and accepts each modifier once.
 * The last piece goes to parse_key, which stores one canonical spelling, so "esc" and "Escape"
 * give the same key. Any unknown piece, repeated modifier or empty key fails the whole parse and
 * gives no partial result.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "shell/menu.hpp"

namespace shell {
namespace {

// Ranges of different lengths compare unequal. The cast to unsigned char keeps bytes above 127
// from reaching tolower as negative values.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Named keys by their accepted spellings; the first column is how the key is stored.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kNamedKeys{{
    {"Plus", "Plus"},     {"Space", "Space"},       {"Tab", "Tab"},      {"Escape", "Escape"},
    {"Escape", "Esc"},    {"Enter", "Enter"},       {"Enter", "Return"}, {"Backspace", "Backspace"},
    {"Delete", "Delete"}, {"Insert", "Insert"},     {"Home", "Home"},    {"End", "End"},
    {"PageUp", "PageUp"}, {"PageDown", "PageDown"}, {"Up", "Up"},        {"Up", "ArrowUp"},
    {"Down", "Down"},     {"Down", "ArrowDown"},    {"Left", "Left"},    {"Left", "ArrowLeft"},
    {"Right", "Right"},   {"Right", "ArrowRight"},
}};

constexpr std::string_view kPunctuation = "[]=-,./;'`\\";

// A single letter is upper-cased ("a" gives "A"), and a digit or listed punctuation is kept as is.
// A token of two or three characters that starts with F or f is read only as a function key: "f12"
// gives "F12", while "F0", "F05" and "F25" fail. Anything else must match a spelling in
// kNamedKeys, e.g. "arrowup" gives "Up".
std::optional<std::string> parse_key(std::string_view token) {
  if (token.size() == 1) {
    unsigned char c = static_cast<unsigned char>(token.front());
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    if (std::isdigit(c)) return std::string(token);
    if (kPunctuation.find(token.front()) != std::string_view::npos) return std::string(token);
    return std::nullopt;
  }
  if ((token.front() == 'F' || token.front() == 'f') && token.size() <= 3) {
    std::string_view digits = token.substr(1);
    if (std::ranges::all_of(digits,
                            [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
        digits.front() != '0') {
      int n = 0;
      for (char c : digits) n = n * 10 + (c - '0');
      if (n >= 1 && n <= 24) return "F" + std::string(digits);
    }
    return std::nullopt;
  }
  for (const auto& [stored, spelling] : kNamedKeys) {
    if (equals_ignoring_case(token, spelling)) return std::string(stored);
  }
  return std::nullopt;
}

// Sets the modifier that `token` names; false when it names none or repeats one.
bool apply_modifier(std::string_view token, Accelerator& out) {
  bool* flag = nullptr;
  for (std::string_view name :
       {"CmdOrCtrl", "CommandOrControl", "Ctrl", "Control", "Cmd", "Command", "Super", "Meta"}) {
    // CmdOrCtrl is Ctrl on this platform; Cmd/Super/Meta name the Super key.
    if (!equals_ignoring_case(token, name)) continue;
    bool is_super = name == "Cmd" || name == "Command" || name == "Super" || name == "Meta";
    flag = is_super ? &out.super : &out.ctrl;
  }
  if (equals_ignoring_case(token, "Shift")) flag = &out.shift;
  if (equals_ignoring_case(token, "Alt") || equals_ignoring_case(token, "Option")) flag = &out.alt;
  // Fails for a token that names no modifier and for a second mention of one already set, in any
  // spelling: "Ctrl+Control+X" fails on Control.
  if (!flag || *flag) return false;
  *flag = true;
  return true;
}

}  // namespace

// Example: "CmdOrCtrl+Shift+3" splits into "CmdOrCtrl", "Shift" and "3", which sets ctrl and shift
// and stores key "3". A bare "A" has no modifiers.
std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    tokens.push_back(
        trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // The loop always pushes at least one piece. A trailing '+' leaves the last piece empty, so
  // "Ctrl++" fails and the plus key must be written Plus.
  if (tokens.empty() || tokens.back().empty()) return std::nullopt;

  Accelerator out;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!apply_modifier(tokens[i], out)) return std::nullopt;
  }
  auto key = parse_key(tokens.back());
  if (!key) return std::nullopt;
  out.key = std::move(*key);
  return out;
}

}  // namespace shell
