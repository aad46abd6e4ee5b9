// The compiled configuration: identity, sections, package, icon, page scripts, asset table.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "config/compiled.hpp"
#include "shell/page_scripts.hpp"
#include "shell/plugins/deep_link.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/window_state.hpp"
#include "started_app.hpp"

namespace korvanta::test {
namespace {

// The context is built once from the embedded assets and shared by every test.
const shell::Context& context() {
  static const shell::Context built = build_context(embedded_assets());
  return built;
}

std::string read(const std::string& path) {
  // Binary mode keeps the bytes exact for comparison with the stored asset.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The shipped start page: the source with the unit variant's host written in.
std::string expected_start_page() {
  std::string page = read(KORVANTA_UI_DIR "/index.html");
  const std::string placeholder = "@KORVANTA_HOST@";
  // Replaces every occurrence, searching again from the start each time. This ends because the
  // host written in contains no placeholder.
  for (auto at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder)) {
    page.replace(at, placeholder.size(), "panel.korvanta.test");
  }
  return page;
}

TEST(Context, IdentityAndSections) {
  const auto& config = context().config;
  EXPECT_EQ(config.product_name, "Korvanta");
  EXPECT_EQ(config.version, "2.5.0");
  EXPECT_EQ(config.identifier, "com.quendar.korvanta");
  EXPECT_EQ(config.frontend_dist, "../ui");
  EXPECT_TRUE(config.global_api);
  // No content security policy is set for either release or development builds.
  EXPECT_EQ(config.csp, std::nullopt);
  EXPECT_EQ(config.dev_csp, std::nullopt);
  EXPECT_FALSE(config.freeze_prototype);
  std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                    "icons/icon.icns", "icons/icon.ico"};
  EXPECT_EQ(config.icons, icons);
  EXPECT_EQ(config.minimum_system_version, "10.13");
  EXPECT_EQ(config.url_schemes, std::vector<std::string>{"korvanta"});
}

TEST(Context, PlugInSectionHoldsDeepLinkThenUpdaterAndNothingElse) {
  const shell::Json expected = {
      {"deep-link", {{"desktop", {{"schemes", shell::Json::array({"korvanta"})}}}}},
      {"updater",
       {{"endpoints", shell::Json::array({"https://indir.korvanta.test/guncelleme.json",
                                          "https://www.korvanta.test/indir/guncelleme.json"})},
        {"pubkey", KORVANTA_TEST_PUBKEY},
        {"windows", {{"installMode", "passive"}}}}}};
  const auto& plugins = context().config.plugins;
  // `dump(2)` prints the actual section when the comparison fails.
  EXPECT_EQ(plugins, expected) << plugins.dump(2);
  // Key order is checked separately from equality.
  std::vector<std::string> order;
  for (const auto& [key, value] : plugins.items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"deep-link", "updater"}));
  // A minisign public-key file (comment line and key line) in base64.
  EXPECT_EQ(plugins["updater"]["pubkey"].get<std::string>().size(), 152u);
}

TEST(Context, PackageInformation) {
  const auto& package = context().package;
  EXPECT_EQ(package.name, "Korvanta");
  // Version 2.5.0, with both trailing parts empty.
  EXPECT_EQ(package.version, (shell::semver::Version{2, 5, 0, {}, {}}));
  EXPECT_EQ(package.authors, "Quendar");
  EXPECT_EQ(package.description, "Korvanta masaüstü uygulaması");
  EXPECT_EQ(package.package_name, "korvanta");
}

TEST(Context, DefaultIconIsTheProductMarkAt32Pixels) {
  const auto& icon = context().default_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes per pixel gives 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto pixel = [&](int x, int y) {
    // Pixels are row-major with four bytes each, so pixel (16,16) starts at byte (16·32+16)·4 =
    // 2112.
    const auto* p = &icon.rgba[(y * 32 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Outside the rounded corner: transparent. Star centre: the mark's green. Between the arms
  // near the edge: the square's orange.
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(16, 16), (std::vector<int>{0xD8, 0xF3, 0x82, 255}));
  EXPECT_EQ(pixel(16, 1), (std::vector<int>{0xEB, 0x42, 0x13, 255}));
  EXPECT_EQ(pixel(4, 9), (std::vector<int>{0xEB, 0x42, 0x13, 255}));
}

TEST(Context, PageScriptsInOrder) {
  // The updater has no page API.
  std::vector<std::string_view> order = {
      shell::core_page_script(), shell::plugins::DeepLink::page_script(),
      shell::plugins::Notifications::page_script(), shell::plugins::Opener::page_script(),
      shell::plugins::WindowState::page_script()};
  std::vector<std::string> expected;
  for (auto script : order) {
    ASSERT_FALSE(script.empty());
    expected.emplace_back(script);
  }
  // The core script comes first, then the plug-in scripts in the order listed, each non-empty.
  EXPECT_EQ(context().page_scripts, expected);
  EXPECT_GE(expected.size(), 5u);
}

TEST(Context, DeepLinkSchemeOfTheGrammarIsTheConfiguredOne) {
  // The scheme must equal the single `url_schemes` entry checked above.
  EXPECT_EQ(conf::kDeepLinkScheme, "korvanta");
}

TEST(Assets, OneEntryTheStartPage) {
  EXPECT_EQ(context().assets.keys(), std::vector<std::string>{"/index.html"});
  auto page = context().assets.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, expected_start_page());
  // `get` needs the exact key with its leading slash, and no other key exists.
  EXPECT_FALSE(context().assets.get("index.html"));
  EXPECT_FALSE(context().assets.get("/panel"));
  // No CSP hashes are kept for the start page.
  EXPECT_TRUE(context().assets.csp_hashes("/index.html").empty());
}

TEST(Assets, EveryLocalRequestFindsTheStartPage) {
  const std::string page = expected_start_page();
  // A page of more than 3000 bytes guarantees the comparisons below cannot pass on an empty read.
  EXPECT_GT(page.size(), 3000u);
  for (const char* request : {"index.html", "/index.html", "/", "", "/panel", "panel/"}) {
    // `resolve` returns the start page for every local request: empty, root, with or without the
    // slash, and unknown paths.
    auto found = context().assets.resolve(request);
    ASSERT_TRUE(found.has_value()) << request;
    EXPECT_EQ(found->bytes, page) << request;
  }
}

TEST(Assets, StartPageHasTheHostWrittenInTwice) {
  auto page = *context().assets.get("/index.html");
  EXPECT_EQ(page.find("@KORVANTA_HOST@"), std::string::npos);
  // Both quoted addresses built from the host must appear after substitution.
  EXPECT_NE(page.find("\"https://panel.korvanta.test/panel\""), std::string::npos);
  EXPECT_NE(page.find("\"https://panel.korvanta.test/\""), std::string::npos);
}

TEST(Assets, DamagedStreamGivesNothing) {
  const std::string page = expected_start_page();
  // The output buffer is sized for the encoder's worst case, then shrunk to the bytes actually
  // written.
  std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(page.size()));
  std::size_t size = stream.size();
  // Quality 11, window 22, text mode.
  ASSERT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, page.size(),
                                    reinterpret_cast<const std::uint8_t*>(page.data()), &size,
                                    stream.data()));
  stream.resize(size);
  auto truncated = stream;
  truncated.resize(stream.size() / 2);
  const std::vector<std::uint8_t> garbage(64, 0xFF);
  // The spans point into vectors that outlive every `get` below.
  shell::Assets assets({{"/index.html", std::span<const std::uint8_t>(stream)},
                        {"/truncated", std::span<const std::uint8_t>(truncated)},
                        {"/garbage", std::span<const std::uint8_t>(garbage)}});
  EXPECT_EQ(assets.get("/index.html"), page);
  // The truncated stream and 64 bytes of 0xFF both fail to decode and give no value, not partial
  // bytes.
  EXPECT_FALSE(assets.get("/truncated"));
  EXPECT_FALSE(assets.get("/garbage"));
}

}  // namespace
}  // namespace korvanta::test
