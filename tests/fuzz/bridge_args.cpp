// Fuzz target: a page command's arguments as the bridge takes them from any page script (JSON
// text), read by the keys and types the commands ask for, and a reply made of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"

namespace {

using shell::Json;

// The keys the application's commands and the plug-ins read.
constexpr std::string_view kKeys[] = {"url",  "sayi",  "baslik", "metin", "title",
                                      "body", "label", "flags",  "",      "\xc3\xa7"};

void check_error(const shell::Invoke& call, std::string_view key,
                 const shell::result<Json>& value) {
  if (value) return;
  const std::string& message = value.error().message;
  if (message.find("`" + std::string(key) + "`") == std::string::npos ||
      message.find("`" + call.command + "`") == std::string::npos) {
    std::abort();
  }
}

void read_key(const shell::Invoke& call, std::string_view key) {
  const Json* raw = nullptr;
  if (call.args.is_object()) {
    if (auto it = call.args.find(key); it != call.args.end() && !it->is_null()) raw = &*it;
  }
  auto as_json = call.arg<Json>(key);
  check_error(call, key, as_json);
  if (as_json.has_value() != (raw != nullptr) || (raw && *as_json != *raw)) std::abort();

  auto text = call.arg<std::string>(key);
  if (text.has_value() != (raw && raw->is_string())) std::abort();
  auto count = call.arg<std::uint32_t>(key);
  if (count && !(raw->is_number_integer() && *raw == Json(*count))) std::abort();
  auto wide = call.arg<std::int64_t>(key);
  if (wide && !(raw->is_number_integer() && *raw == Json(*wide))) std::abort();
  if (count && (!wide || *wide != static_cast<std::int64_t>(*count))) std::abort();
  auto number = call.arg<double>(key);
  if (number.has_value() != (raw && raw->is_number())) std::abort();
  auto flag = call.arg<bool>(key);
  if (flag.has_value() != (raw && raw->is_boolean())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Json args = Json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;

  std::vector<std::string> keys(std::begin(kKeys), std::end(kKeys));
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) keys.push_back(key);
  }
  std::string reply_text;
  {
    shell::Invoke call{"komut",
                       std::move(args),
                       shell::Window(nullptr),
                       "main",
                       shell::AppHandle(nullptr),
                       shell::Reply([&](bool ok, Json value) {
                         if (!ok) std::abort();
                         reply_text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
                       })};
    for (const auto& key : keys) read_key(call, key);
    // A command may echo what it was given; the reply must serialise to the same value.
    call.reply.resolve(call.args);
  }
  const Json back = Json::parse(reply_text, nullptr, false);
  const Json again = Json::parse(input, nullptr, false);
  if (back.is_discarded() || back != again) std::abort();
  return 0;
}
