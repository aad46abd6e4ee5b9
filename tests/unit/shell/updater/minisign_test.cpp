/*
 * Checks minisign signature handling for updates against the real minisign tool. The fixture runs
 * that tool to make two password-less key pairs in a temporary folder and writes one payload file.
 * sign() re-signs that same file with a chosen trusted comment and returns the base64 of the whole
 * signature file, which is the form verify_update takes. Each call overwrites the previous
 * signature. The tests cover both signature algorithms, forgeries, malformed encodings, the
 * version field in the trusted comment, and a full check, download and install run through Updater
 * over a fake transport.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_transport.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/updater.hpp"
#include "support.hpp"

namespace {

using shell::updater::verify_update;
using test::read_file;
using test::run;
using test::write_file;

// Uses the standard alphabet with padding. sodium_base64_encoded_len counts the terminating NUL,
// so the buffer is one byte longer than the text; base64 never contains NUL, so find lands on that
// terminator. Example: "f" gets a 5-byte buffer holding "Zg==" and a NUL, which is cut to 4.
std::string base64(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

// verify_update takes the payload as bytes, so the test strings are converted here.
std::vector<std::uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Keys and signatures come from the real minisign tool, so this checks interoperability,
// not agreement with ourselves.
class Minisign : public ::testing::Test {
 protected:
  // Two key pairs are made: the second only serves as the wrong key in the forgery cases. pub is
  // the base64 of the whole public-key file, comment line included.
  void SetUp() override {
    // run gives no value only when the program could not be spawned or did not exit normally, so a
    // missing tool skips the test instead of failing it.
    if (!run({"minisign", "-v"})) GTEST_SKIP() << "the minisign tool is not installed";
    ASSERT_EQ(
        run({"minisign", "-G", "-W", "-p", (dir / "pub").string(), "-s", (dir / "sec").string()}),
        0);
    ASSERT_EQ(
        run({"minisign", "-G", "-W", "-p", (dir / "pub2").string(), "-s", (dir / "sec2").string()}),
        0);
    pub = base64(read_file(dir / "pub"));
    write_file(dir / "update.tar.gz", payload);
  }

  // base64 of the signature file for the payload.
  std::string sign(const std::string& trusted_comment, bool legacy = false,
                   const std::string& key = "sec") {
    // Fixed path: every call overwrites the last signature, so a result must be used or stored
    // before signing again.
    const auto sig = dir / "update.tar.gz.minisig";
    std::vector<std::string> argv = {"minisign", "-S",
                                     "-s",       (dir / key).string(),
                                     "-m",       (dir / "update.tar.gz").string(),
                                     "-x",       sig.string(),
                                     "-t",       trusted_comment};
    // -l asks minisign for a legacy signature over the raw file rather than its hash;
    // VerifiesBothAlgorithms relies on this to check that prehashed equals !legacy.
    if (legacy) argv.push_back("-l");
    // EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(run(argv), 0);
    return base64(read_file(sig));
  }

  // Turns the base64 produced by sign() back into the signature file's text, so tests can edit
  // single lines. A decode failure yields an empty string rather than an error.
  std::string sig_file(const std::string& b64) {
    auto raw = shell::updater::base64_decode(b64);
    return raw ? std::string(raw->begin(), raw->end()) : std::string();
  }

  test::TempDir dir;
  // The short tail makes the last byte 'e', so flipping its low bit in the tamper case gives 'd'
  // while the length stays the same.
  std::string payload = std::string(100000, 'k') + "the update";
  std::string pub;
};

// The trusted comment has no version field, so the "2.6.1" release passes the version check and
// only the signature is judged.
TEST_F(Minisign, VerifiesBothAlgorithms) {
  for (const bool legacy : {false, true}) {
    const std::string sig = sign("timestamp:1700000000\tfile:update.tar.gz", legacy);
    auto parsed = shell::updater::decode_signature(sig_file(sig));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1700000000\tfile:update.tar.gz");
    auto ok = verify_update(pub, sig, bytes(payload), "2.6.1");
    // gtest evaluates the streamed message only when the check fails, so ok.error() is read only
    // when ok holds an error.
    EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << ok.error().message;
  }
}

// Every case fails at a different stage, and the exact messages show which check caught it.
TEST_F(Minisign, RefusesForgeriesAndMismatches) {
  const std::string good = sign("timestamp:1\tversion:2.6.1");
  const std::string text = sig_file(good);
  const auto lines_at = [&](std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n; ++i) pos = text.find('\n', pos) + 1;
    return pos;
  };
  std::string tampered_comment = text;
  // 13 is the length of "version:2.6.1". The matching case announces 2.6.2, so the version check
  // passes and only the signature check can refuse it.
  tampered_comment.replace(tampered_comment.find("version:2.6.1"), 13, "version:2.6.2");
  std::string swapped_global = text;
  {
    const std::size_t at = lines_at(3);
    // Swapping the first character between 'A' and 'B' keeps the line valid base64, so decoding
    // succeeds and the global signature check has to catch it.
    swapped_global[at] = swapped_global[at] == 'A' ? 'B' : 'A';
  }
  std::string tampered_payload = payload;
  // Flips the lowest bit of the last byte.
  tampered_payload.back() ^= 1;

  struct Case {
    const char* name;
    std::string pubkey, signature, data, version, error;
  };
  const std::string pub2 = base64(read_file(dir / "pub2"));
  // A wrong key is caught by its key ID and gets its own message. An empty payload decodes fine
  // and fails only at verification. The last case carries a genuine signature but announces a
  // different release.
  const std::vector<Case> cases = {
      {"another key", pub2, good, payload, "2.6.1",
       "The signature was created with a different key than the one provided"},
      {"tampered file", pub, good, tampered_payload, "2.6.1", "The signature verification failed"},
      {"empty file", pub, good, "", "2.6.1", "The signature verification failed"},
      {"tampered trusted comment", pub, base64(tampered_comment), payload, "2.6.2",
       "The signature verification failed"},
      {"tampered global signature", pub, base64(swapped_global), payload, "2.6.1",
       "The signature verification failed"},
      {"signed for another version", pub, good, payload, "2.6.2",
       "The update was signed for version 2.6.1 but the update endpoint announced version "
       "2.6.2. The endpoint response may have been tampered with to force installing a "
       "different release."},
  };
  for (const auto& c : cases) {
    auto r = verify_update(c.pubkey, c.signature, bytes(c.data), c.version);
    // ASSERT stops the test at the first case that is wrongly accepted, so the error() read below
    // is never made on a success.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
}

// The cases show the version field's rules. It may sit anywhere among tab-separated fields, and
// leading 'v's are stripped. Build metadata must match as text: "+01" is not "+1", and a missing
// "+1" is refused. A field named otherwise ("my version"), or an empty comment, sets no version
// and is accepted.
TEST_F(Minisign, SignedVersionMustMatchTheRelease) {
  struct Case {
    std::string comment, release;
    bool ok;
    std::string signed_text;
  };
  const std::vector<Case> cases = {
      {"timestamp:1\tversion:2.6.0", "2.6.1", false, "2.6.0"},
      {"timestamp:1\tversion:2.6.1", "2.6.1", true, ""},
      {"version:v2.6.1\ttimestamp:1", "2.6.1", true, ""},
      {"version:vv2.6.1", "2.6.1", true, ""},
      {"version:2.6.1+01", "2.6.1+1", false, "2.6.1+01"},
      {"version:2.6.1+1", "2.6.1+1", true, ""},
      {"version:2.6.1", "2.6.1+1", false, "2.6.1"},
      {"version:2.6", "2.6.1", false, "2.6"},
      {"timestamp:1\tfile:update.tar.gz", "2.6.1", true, ""},
      {"my version:2.6.0", "2.6.1", true, ""},
      {"", "2.6.1", true, ""},
  };
  for (const auto& c : cases) {
    // Each case signs afresh, because the version sits in the signed trusted comment.
    auto r = verify_update(pub, sign(c.comment), bytes(payload), c.release);
    EXPECT_EQ(r.has_value(), c.ok) << c.comment;
    // The message is checked only for an expected refusal that happened; a wrong outcome has
    // already failed above.
    if (!c.ok && !r) {
      EXPECT_EQ(r.error().message,
                "The update was signed for version " + c.signed_text +
                    " but the update endpoint announced version " + c.release +
                    ". The endpoint response may have been tampered with to force "
                    "installing a different release.");
    }
  }
}

// Outer base64 errors come back with the decoder's own message. Any structural fault inside the
// decoded key or signature becomes the single "Invalid encoding" message, except an unknown
// algorithm, which has its own.
TEST_F(Minisign, ReportsMalformedData) {
  const std::string good = sign("t");
  const std::string text = sig_file(good);
  const std::string key_text = read_file(dir / "pub");
  // Splits at '\n' and rebuilds without line n (counting from 0). Text after the final newline is
  // dropped, and each kept line ends in '\n'.
  auto without_line = [](const std::string& s, std::size_t n) {
    std::vector<std::string> lines;
    std::size_t start = 0, end;
    while ((end = s.find('\n', start)) != std::string::npos) {
      lines.push_back(s.substr(start, end - start));
      start = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i != n) out += lines[i] + '\n';
    }
    return out;
  };
  // The signature line with its algorithm bytes changed.
  auto with_algorithm = [&](const std::string& file, std::size_t line, const char* alg) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < line; ++i) start = file.find('\n', start) + 1;
    const std::size_t end = file.find('\n', start);
    auto raw = shell::updater::base64_decode(file.substr(start, end - start)).value();
    raw[0] = static_cast<std::uint8_t>(alg[0]);
    raw[1] = static_cast<std::uint8_t>(alg[1]);
    std::string copy = file;
    copy.replace(start, end - start, base64(std::string(raw.begin(), raw.end())));
    return copy;
  };
  const std::string invalid = "Invalid encoding in minisign data";
  struct Case {
    const char* name;
    std::string pubkey, signature, error;
  };
  // "not base64!!" has a space (32) at offset 3. '@' is 64. Dropping one character leaves a length
  // that is not a multiple of 4. "RWQ=" decodes to just two bytes. The cut key loses its newline
  // and last five characters before a newline is added back.
  const std::vector<Case> cases = {
      {"signature text not base64", pub, "not base64!!", "Invalid symbol 32, offset 3."},
      {"public key not base64", "@@@@", good, "Invalid symbol 64, offset 0."},
      {"signature text of bad length", pub, good.substr(1), "Invalid input length."},
      {"signature without its global line", pub, base64(without_line(text, 3)), invalid},
      {"signature without untrusted comment", pub, base64(without_line(text, 0)), invalid},
      {"signature line not base64", pub,
       base64("untrusted comment: x\n!!!!\ntrusted comment: "
              "t\nAAAA\n"),
       invalid},
      {"signature line too short", pub,
       base64("untrusted comment: x\nRWQ=\ntrusted comment: "
              "t\nAAAA\n"),
       invalid},
      {"public key without comment", base64(without_line(key_text, 0)), good, invalid},
      {"public key line cut", base64(key_text.substr(0, key_text.size() - 6) + "\n"), good,
       invalid},
      {"unknown signature algorithm", pub, base64(with_algorithm(text, 1, "Xy")),
       "This signature algorithm is not supported by this implementation"},
      {"unknown key algorithm", base64(with_algorithm(key_text, 1, "ED")), good,
       "Unexpected signature algorithm"},
      {"empty", pub, "", invalid},
  };
  // Every case uses the genuine payload and a release with no version conflict, so only the
  // malformed part can cause the refusal.
  for (const auto& c : cases) {
    auto r = verify_update(c.pubkey, c.signature, bytes(payload), "2.6.1");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
}

// Decoding is strict. Padding is required, and the length must be a multiple of 4. The unused bits
// of the last symbol must be zero ("Zh==": 'h' leaves bits set). '=' may appear only at the end.
// The URL-safe alphabet and whitespace are refused. Errors give the symbol's byte value and its
// offset.
TEST(Base64, DecodesStrictly) {
  struct Case {
    std::string in;
    std::string out;  // decoded text, or the error prefixed with "!"
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg=", "!Invalid input length."},
      {"Zm9vY", "!Invalid input length."},
      {"Z===", "!Invalid symbol 61, offset 1."},
      {"Zh==", "!Invalid last symbol 104, offset 1."},
      {"Zm9=", "!Invalid last symbol 57, offset 2."},
      {"Zg==Zg==", "!Invalid symbol 61, offset 2."},
      {"Zm9v!A==", "!Invalid symbol 33, offset 4."},
      {"Zm=v", "!Invalid symbol 118, offset 3."},
      {"Zm9v\n", "!Invalid input length."},
      {"Zm-_", "!Invalid symbol 45, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = shell::updater::base64_decode(c.in);
    // An empty expected output means success with nothing decoded, so the '!' marker is checked
    // only on a non-empty string.
    if (!c.out.empty() && c.out[0] == '!') {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message, c.out.substr(1)) << c.in;
    } else {
      // The streamed r.error() is evaluated only if the assertion fails, that is, only when r
      // holds an error.
      ASSERT_TRUE(r) << c.in << ": " << r.error().message;
      EXPECT_EQ(std::string(r->begin(), r->end()), c.out) << c.in;
    }
  }
}

// Fields are split only at tabs, and a key must be exactly "version". The first such field wins,
// with leading 'v's removed. "version:" gives an empty version, which differs from nullopt (no
// field).
TEST(SignedVersion, ReadsTheVersionField) {
  using shell::updater::signed_version;
  EXPECT_EQ(signed_version("timestamp:1\tversion:2.6.0"), "2.6.0");
  EXPECT_EQ(signed_version("version:vv2.6.0\tfile:x"), "2.6.0");
  EXPECT_EQ(signed_version("version:"), "");
  EXPECT_EQ(signed_version("timestamp:1 version:2.6.0"), std::nullopt);
  EXPECT_EQ(signed_version("file:version:2"), std::nullopt);
  EXPECT_EQ(signed_version("version:1\tversion:2"), "1");
}

// The whole path through the Update object: download, verify, and the updater's own installer.
TEST_F(Minisign, UpdateDownloadsVerifiesAndInstallsWithTheUpdater) {
  // The archive holds the executable, the GTK module and Info.plist, all files that
  // ReplaceBundle's unrunnable shapes show the installer checks for.
  const auto archive = test::make_tar(
      {test::dir("Korvanta.app/"), test::file("Korvanta.app/Contents/MacOS/korvanta", "new", 0755),
       test::file("Korvanta.app/Contents/MacOS/libkorvanta-gtk.so", "module", 0644),
       test::file("Korvanta.app/Contents/Info.plist", "info")});
  // Overwrites the fixture's payload file, so sign() below signs the archive.
  write_file(dir / "update.tar.gz", std::string(archive.begin(), archive.end()));
  // 2.6.0 matches the manifest's "v2.6.0" once the leading 'v' is stripped.
  const std::string sig = sign("timestamp:1\tversion:2.6.0");

  auto t = std::make_shared<test::FakeTransport>();
  const nlohmann::json m = {
      {"version", "v2.6.0"},
      {"platforms",
       {{"linux-x86_64", {{"url", "https://dl.example/k.tar.gz"}, {"signature", sig}}}}}};
  t->reply("https://u.example/latest.json", 200, m.dump());
  t->reply("https://dl.example/k.tar.gz", 200, std::string(archive.begin(), archive.end()));

  shell::updater::Settings s;
  s.endpoints = {"https://u.example/latest.json"};
  s.pubkey = pub;
  // 2.5.0 is older than the announced 2.6.0, so check() reports an update.
  s.current_version = shell::semver::parse("2.5.0").value();
  s.arch = "x86_64";
  auto updater = shell::updater::Updater::create(s, t);
  ASSERT_TRUE(updater) << updater.error().message;
  auto update = updater->check();
  // check() succeeds and also finds an update, so both levels must be set.
  ASSERT_TRUE(update && *update);
  auto downloaded = (*update)->download();
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(*downloaded, archive);

  const auto bundle = dir / "apps" / "Korvanta.app";
  // The old bundle has a file missing from the archive and mode 0751. Later checks show that the
  // file disappears and that the folder mode survives the swap.
  write_file(bundle / "Contents/MacOS/korvanta", "old", 0755);
  write_file(bundle / "Contents/old-only", "x");
  std::filesystem::permissions(bundle, static_cast<std::filesystem::perms>(0751));

  auto corrupted = *downloaded;
  // Flipping one bit in the middle breaks the signature. install_with_updater verifies the bytes
  // again before unpacking, so the old executable stays.
  corrupted[corrupted.size() / 2] ^= 0x40;
  auto refused = (*update)->install_with_updater(corrupted, bundle, "korvanta");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The signature verification failed");
  EXPECT_EQ(read_file(bundle / "Contents/MacOS/korvanta"), "old");

  auto installed = (*update)->install_with_updater(*downloaded, bundle, "korvanta");
  ASSERT_TRUE(installed) << installed.error().message;
  // tree() lists only files and symlinks, so the map shows that old-only is gone and nothing else
  // was added.
  EXPECT_EQ(test::tree(bundle),
            (std::map<std::string, std::string>{{"Contents/MacOS/korvanta", "new"},
                                                {"Contents/MacOS/libkorvanta-gtk.so", "module"},
                                                {"Contents/Info.plist", "info"}}));
  EXPECT_EQ(static_cast<int>(std::filesystem::status(bundle).permissions()), 0751);
  // Nothing but the bundle is left beside it.
  std::vector<std::string> beside;
  // The installer's work folders sit beside the bundle, so an empty remainder means they were
  // removed.
  for (const auto& e : std::filesystem::directory_iterator(dir / "apps")) {
    beside.push_back(e.path().filename().string());
  }
  EXPECT_EQ(beside, (std::vector<std::string>{"Korvanta.app"}));

  // A download whose bytes do not match the signature is refused by download() itself.
  t->reply("https://dl.example/k.tar.gz", 200, "something else");
  // Same URL, new reply: download() checks the fetched bytes against the announced signature
  // before returning them.
  auto bad = (*update)->download();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "The signature verification failed");
}

}  // namespace
