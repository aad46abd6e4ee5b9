/*
 * Tests Assets, a table of Brotli-compressed files keyed by absolute path, together with CSP
 * hashes that are global or tied to one page. get decompresses a key's whole stream on each call
 * and gives nothing for a missing key or a damaged stream. resolve maps a request path to a key,
 * trying exact, .html and /index.html forms before falling back to the start page. csp_hashes
 * lists a page's own hashes before the global ones.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>

#include <gtest/gtest.h>

#include <vector>

namespace shell {
namespace {

// The buffer is sized to the encoder's worst case plus slack and then cut to the bytes actually
// written; quality 5 and text mode are the encoder's settings.
std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  bool ok =
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                            reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

class AssetTable : public ::testing::Test {
 protected:
  // Big enough that decompression takes several output rounds.
  const std::string page_ = "<!doctype html><title>Korvanta</title>" + std::string(100000, 'k');
  const std::string other_ = "body { color: black }";
  std::vector<std::uint8_t> page_bytes_ = brotli(page_);
  std::vector<std::uint8_t> other_bytes_ = brotli(other_);
  // Dropping the last 8 bytes cuts the stream short, so it can never decompress fully.
  std::vector<std::uint8_t> truncated_ =
      std::vector<std::uint8_t>(page_bytes_.begin(), page_bytes_.end() - 8);
  // Stored under /broken.js; get must give nothing for it.
  std::vector<std::uint8_t> garbage_ = {0x1b, 0xff, 0x00, 0x42, 0x13, 0x37};

  // With damaged_page set, the start page is the truncated stream.
  Assets assets(bool damaged_page = false) {
    return Assets({{"/index.html", damaged_page ? truncated_ : page_bytes_},
                   {"/style.css", other_bytes_},
                   {"/broken.js", garbage_}},
                  {CspHash{CspHash::Kind::Script, "'sha256-global'"}},
                  {{"/index.html", {CspHash{CspHash::Kind::Style, "'sha256-page'"}}}});
  }
};

TEST_F(AssetTable, DecompressesWholeStreamsOnEveryCall) {
  Assets table = assets();
  EXPECT_EQ(table.get("/index.html"), page_);
  EXPECT_EQ(table.get("/index.html"), page_);
  EXPECT_EQ(table.get("/style.css"), other_);
  EXPECT_FALSE(table.get("/missing.html").has_value());
  // get does no path normalising, unlike resolve.
  EXPECT_FALSE(table.get("index.html").has_value()) << "keys begin with a slash";
  EXPECT_FALSE(table.get("/broken.js").has_value());
  EXPECT_FALSE(assets(true).get("/index.html").has_value()) << "never half a page";
  // Keys come back sorted.
  EXPECT_EQ(table.keys(), (std::vector<std::string>{"/broken.js", "/index.html", "/style.css"}));
}

TEST_F(AssetTable, EveryLocalPathFallsBackToTheStartPage) {
  Assets table = assets();
  struct Case {
    const char* path;
    const char* key;  // nullptr: nothing
  };
  const Case cases[] = {
      {"index.html", "/index.html"}, {"/index.html", "/index.html"}, {"/", "/index.html"},
      {"", "/index.html"},           {"/panel", "/index.html"},      {"/panel/", "/index.html"},
      {"style.css", "/style.css"},   {"/style.css/", "/style.css"},  {"/a/b/c", "/index.html"},
  };
  for (const Case& c : cases) {
    auto page = table.resolve(c.path);
    ASSERT_TRUE(page.has_value()) << c.path;
    EXPECT_EQ(page->key, c.key) << c.path;
    EXPECT_EQ(page->bytes, c.key == std::string_view("/index.html") ? page_ : other_) << c.path;
  }
  // A damaged start page makes the fallback fail too, rather than return part of a page.
  EXPECT_FALSE(assets(true).resolve("/").has_value()) << "a damaged start page answers nothing";
  // An empty table resolves nothing, not even the start page.
  EXPECT_FALSE(Assets().resolve("/").has_value());
}

TEST_F(AssetTable, ResolveTriesHtmlAndIndexBeforeTheStartPage) {
  auto about = brotli("about");
  auto docs = brotli("docs");
  // Built without hashes, so only the path rules are exercised here.
  Assets table({{"/index.html", page_bytes_}, {"/about.html", about}, {"/docs/index.html", docs}});
  EXPECT_EQ(table.resolve("/about")->key, "/about.html");
  EXPECT_EQ(table.resolve("/docs")->key, "/docs/index.html");
  EXPECT_EQ(table.resolve("/docs/")->bytes, "docs");
}

TEST_F(AssetTable, CspHashesArePageFirstThenGlobal) {
  Assets table = assets();
  auto hashes = table.csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0].hash, "'sha256-page'");
  EXPECT_EQ(hashes[1].hash, "'sha256-global'");
  // /style.css has no hashes of its own, so only the global one is listed.
  ASSERT_EQ(table.csp_hashes("/style.css").size(), 1u);
}

}  // namespace
}  // namespace shell
