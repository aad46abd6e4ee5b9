// Build tool: turns the configuration file into C++ constants (app/src/config/compiled.hpp), so
// the program parses no configuration at run time.
//
//   korvanta-compile-config OUT.cpp CONFIG.json [NAME=VALUE ...]
//
// "@NAME@" inside any string of the file is replaced by its value first. Every key of the file is
// checked: an unknown key or a wrong type fails the build rather than being silently dropped.
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "byte_array.hpp"

using Json = nlohmann::json;
using namespace korvanta::tools;

namespace {

struct Failure {
  std::string message;
};

void fill_placeholders(Json& node, const Values& values) {
  if (node.is_string()) {
    auto text = substitute(node.get<std::string>(), values);
    if (!text) throw Failure{text.error().message};
    node = *text;
  } else if (node.is_structured()) {
    for (auto& child : node) fill_placeholders(child, values);
  }
}

void only_keys(const Json& object, const std::string& where, std::set<std::string> allowed) {
  if (!object.is_object()) throw Failure{where + " must be an object"};
  for (const auto& [key, value] : object.items()) {
    if (!allowed.contains(key)) throw Failure{"unknown key " + where + "." + key};
  }
}

const Json& member(const Json& object, const std::string& key, const std::string& where) {
  if (!object.contains(key)) throw Failure{"missing " + where + "." + key};
  return object.at(key);
}

std::string text(const Json& object, const std::string& key, const std::string& where) {
  const Json& value = member(object, key, where);
  if (!value.is_string()) throw Failure{where + "." + key + " must be a string"};
  return value.get<std::string>();
}

std::string optional_text_expr(const Json& object, const std::string& key,
                               const std::string& where) {
  const Json& value = member(object, key, where);
  if (value.is_null()) return "std::nullopt";
  if (!value.is_string()) throw Failure{where + "." + key + " must be a string or null"};
  return "std::string_view(" + cpp_literal(value.get<std::string>()) + ")";
}

bool flag(const Json& object, const std::string& key, const std::string& where) {
  const Json& value = member(object, key, where);
  if (!value.is_boolean()) throw Failure{where + "." + key + " must be a boolean"};
  return value.get<bool>();
}

std::string texts_expr(const Json& array, const std::string& where) {
  if (!array.is_array()) throw Failure{where + " must be an array"};
  std::string out;
  for (const auto& item : array) {
    if (!item.is_string()) throw Failure{where + " must hold strings"};
    out += "    std::string_view(" + cpp_literal(item.get<std::string>()) + "),\n";
  }
  return out;
}

// A C++ expression that builds `node` without parsing anything.
std::string json_expr(const Json& node) {
  switch (node.type()) {
    case Json::value_t::object: {
      if (node.empty()) return "shell::Json::object()";
      std::string out = "shell::Json::object({";
      for (const auto& [key, value] : node.items()) {
        out += "{" + cpp_literal(key) + ", " + json_expr(value) + "}, ";
      }
      return out + "})";
    }
    case Json::value_t::array: {
      if (node.empty()) return "shell::Json::array()";
      std::string out = "shell::Json::array({";
      for (const auto& value : node) out += json_expr(value) + ", ";
      return out + "})";
    }
    case Json::value_t::string:
      return "shell::Json(std::string(" + cpp_literal(node.get<std::string>()) + "))";
    case Json::value_t::boolean:
      return node.get<bool>() ? "shell::Json(true)" : "shell::Json(false)";
    case Json::value_t::null:
      return "shell::Json(nullptr)";
    case Json::value_t::number_integer:
      return "shell::Json(std::int64_t{" + node.dump() + "})";
    case Json::value_t::number_unsigned:
      return "shell::Json(std::uint64_t{" + node.dump() + "u})";
    default:
      return "shell::Json(" + node.dump() + ")";
  }
}

std::string compile(const Json& conf) {
  only_keys(conf, "config",
            {"productName", "version", "identifier", "build", "app", "bundle", "plugins"});
  const Json& build = member(conf, "build", "config");
  only_keys(build, "build", {"frontendDist"});
  const Json& app = member(conf, "app", "config");
  only_keys(app, "app", {"windows", "globalScriptObject", "security"});
  const Json& windows = member(app, "windows", "app");
  // The program opens its windows itself; declared windows have no reader.
  if (!windows.is_array() || !windows.empty()) throw Failure{"app.windows must be []"};
  const Json& security = member(app, "security", "app");
  only_keys(security, "app.security", {"csp", "devCsp", "freezePrototype"});
  const Json& bundle = member(conf, "bundle", "config");
  only_keys(bundle, "bundle", {"icons", "macOS", "urlSchemes"});
  const Json& macos = member(bundle, "macOS", "bundle");
  only_keys(macos, "bundle.macOS", {"minimumSystemVersion"});
  const Json& plugins = member(conf, "plugins", "config");
  if (!plugins.is_object()) throw Failure{"plugins must be an object"};
  const Json& schemes = plugins.value(Json::json_pointer("/deep-link/desktop/schemes"), Json());
  if (!schemes.is_array() || schemes.size() != 1 || !schemes[0].is_string()) {
    throw Failure{"plugins.deep-link.desktop.schemes must hold one scheme"};
  }

  std::string out =
      "// Generated by korvanta-compile-config from the configuration file; do not edit.\n"
      "#include <cstdint>\n#include <optional>\n#include <string>\n#include <string_view>\n\n"
      "#include \"config/compiled.hpp\"\n\n"
      "namespace korvanta::conf {\nnamespace {\n"
      "constexpr std::string_view kIconList[] = {\n" +
      texts_expr(member(bundle, "icons", "bundle"), "bundle.icons") +
      "};\n"
      "constexpr std::string_view kSchemeList[] = {\n" +
      texts_expr(member(bundle, "urlSchemes", "bundle"), "bundle.urlSchemes") +
      "};\n}  // namespace\n\n";
  auto line = [&](const std::string& decl, const std::string& value) {
    out += "const " + decl + " = " + value + ";\n";
  };
  line("std::string_view kProductName", cpp_literal(text(conf, "productName", "config")));
  line("std::string_view kVersion", cpp_literal(text(conf, "version", "config")));
  line("std::string_view kIdentifier", cpp_literal(text(conf, "identifier", "config")));
  line("std::string_view kFrontendDist", cpp_literal(text(build, "frontendDist", "build")));
  line("bool kGlobalScriptObject", flag(app, "globalScriptObject", "app") ? "true" : "false");
  line("std::optional<std::string_view> kCsp", optional_text_expr(security, "csp", "app.security"));
  line("std::optional<std::string_view> kDevCsp",
       optional_text_expr(security, "devCsp", "app.security"));
  line("bool kFreezePrototype",
       flag(security, "freezePrototype", "app.security") ? "true" : "false");
  line("std::span<const std::string_view> kIcons", "kIconList");
  line("std::string_view kMinimumSystemVersion",
       cpp_literal(text(macos, "minimumSystemVersion", "bundle.macOS")));
  line("std::span<const std::string_view> kUrlSchemes", "kSchemeList");
  line("std::string_view kDeepLinkScheme", cpp_literal(schemes[0].get<std::string>()));
  out += "\nshell::Json plugin_section() {\n  return " + json_expr(plugins) +
         ";\n}\n\n}  // namespace korvanta::conf\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto fail = [](const std::string& message) {
    std::fprintf(stderr, "korvanta-compile-config: %s\n", message.c_str());
    return 1;
  };
  if (argc < 3) return fail("usage: OUT.cpp CONFIG.json [NAME=VALUE ...]");
  Values values;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) return fail("expected NAME=VALUE, got " + arg);
    values[arg.substr(0, eq)] = arg.substr(eq + 1);
  }
  auto source = read_file(argv[2]);
  if (!source) return fail(std::string("cannot read ") + argv[2]);
  Json conf = Json::parse(*source, nullptr, false);
  if (conf.is_discarded()) return fail(std::string(argv[2]) + " is not valid JSON");
  std::string code;
  try {
    fill_placeholders(conf, values);
    code = compile(conf);
  } catch (const Failure& failure) {
    return fail(std::string(argv[2]) + ": " + failure.message);
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << code;
  out.close();
  if (!out) return fail(std::string("cannot write ") + argv[1]);
  return 0;
}
