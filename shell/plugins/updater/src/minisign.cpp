/*
 * Decodes and checks minisign public keys and signatures with libsodium's Ed25519. Key and
 * signature each arrive as base64 of a whole minisign text file. verify_update decodes that outer
 * base64, splits the text into lines and decodes the fixed-size inner blobs. It then verifies the
 * signature over the data, or over its BLAKE2b hash, and the global signature over the signature
 * plus the trusted comment. Last, it compares any version named in the trusted comment with the
 * announced release version.
 */
#include "shell/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "shell/semver.hpp"

namespace shell::updater {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Standard base64 alphabet only; '=', '-', '_' and every other byte give -1.
int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Splits on '\n' and drops one '\r' at the end of each line. "a\r\nb\n" gives "a", "b" and a
// trailing "", and the loop below removes that last one. Empty lines in the middle stay.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  // A final newline does not start another line.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The decoded size must be exactly N; fewer or more bytes give the same encoding error.
template <std::size_t N>
result<std::array<std::uint8_t, N>> decode_fixed(std::string_view line) {
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != N) return fail(std::string(kInvalidEncoding));
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Whitespace around the outer base64 is trimmed, such as a trailing newline copied into a config
// value.
result<std::string> decode_outer(std::string_view base64_text) {
  auto bytes = base64_decode(trim_ascii(base64_text));
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

// Strict decoding: the length must be a multiple of 4, '=' may appear only at positions 2 or 3 of
// the last quartet, and no data symbol may follow a '='. "QQ==" gives one byte and "QUI=" gives
// two. Empty input gives an empty vector.
result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("Invalid input length.");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      // A '=' at position 0 or 1 falls through to b64_value, which rejects it.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // pad > 0 means a '=' came earlier in this quartet, so input such as "QQ=Q" fails here.
      if (pad > 0 || (v[k] = b64_value(c)) < 0) {
        return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i + k) +
                    ".");
      }
    }
    const std::uint32_t n =
        (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
        (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    // Bits below the last whole byte must be zero, or two texts would decode alike.
    if ((pad == 2 && (n & 0xFFFF) != 0) || (pad == 1 && (n & 0xFF) != 0)) {
      // `at` is the last data symbol: offset i+2 with one '=', i+1 with two.
      const std::size_t at = i + 3 - static_cast<std::size_t>(pad);
      return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[at])) +
                  ", offset " + std::to_string(at) + ".");
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

// A key file has exactly two lines: an untrusted comment, then base64 of 42 bytes. Those are 2
// algorithm bytes, an 8-byte key id and a 32-byte public key.
result<PublicKey> decode_public_key(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail(std::string(kInvalidEncoding));
  }
  auto raw = decode_fixed<42>(trim_ascii(lines[1]));
  if (!raw) return std::unexpected(raw.error());
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("Unexpected signature algorithm");
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

result<Signature> decode_signature(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail(std::string(kInvalidEncoding));
  }
  auto raw = decode_fixed<74>(trim_ascii(lines[1]));
  if (!raw) return std::unexpected(raw.error());
  Signature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return fail("This signature algorithm is not supported by this implementation");
  }
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_fixed<64>(trim_ascii(lines[3]));
  if (!global) return std::unexpected(global.error());
  sig.global_signature = *global;
  return sig;
}

// Only a negative sodium_init result fails, so repeated calls are fine. The key ids are compared
// before any cryptographic check.
result<> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  if (sodium_init() < 0) return fail("could not initialise libsodium");
  if (key.key_id != sig.key_id) {
    return fail("The signature was created with a different key than the one provided");
  }
  const std::string failed = "The signature verification failed";
  if (sig.prehashed) {
    // The digest is the unkeyed generic hash at its largest size, crypto_generichash_BYTES_MAX
    // bytes.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    if (crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0) !=
        0) {
      return fail(failed);
    }
    if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                    key.key.data()) != 0) {
      return fail(failed);
    }
  } else if (crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(),
                                         key.key.data()) != 0) {
    return fail(failed);
  }
  // The trusted comment is only trusted once its own signature holds.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  // The global signature covers the 64 signature bytes followed by the trusted comment bytes.
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return fail(failed);
  }
  return {};
}

// Fields are separated by tabs, and the first one starting with "version:" wins, with its leading
// 'v's removed. "timestamp:1\tversion:v1.2.0" gives "1.2.0". No such field gives nullopt.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::size_t start = 0;
  while (start <= trusted_comment.size()) {
    std::size_t end = trusted_comment.find('\t', start);
    if (end == std::string_view::npos) end = trusted_comment.size();
    std::string_view field = trusted_comment.substr(start, end - start);
    if (field.starts_with(kField)) {
      field.remove_prefix(kField.size());
      field.remove_prefix(std::min(field.find_first_not_of('v'), field.size()));
      return std::string(field);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// A trusted comment without a version field is accepted. When both texts parse as versions they
// are compared as versions; otherwise they must match as exact text.
result<> check_signed_version(std::string_view trusted_comment, std::string_view release_version) {
  const auto signed_text = signed_version(trusted_comment);
  if (!signed_text) return {};
  const auto a = semver::parse(*signed_text);
  const auto b = semver::parse(release_version);
  const bool same = a && b ? *a == *b : *signed_text == release_version;
  if (same) return {};
  return fail("The update was signed for version " + *signed_text +
              " but the update endpoint announced version " + std::string(release_version) +
              ". The endpoint response may have been tampered with to force installing "
              "a different release.");
}

// Each step returns its own error before the next step runs, so the version is compared only after
// both signatures hold.
result<> verify_update(std::string_view pubkey_base64, std::string_view signature_base64,
                       std::span<const std::uint8_t> data, std::string_view release_version) {
  auto key_text = decode_outer(pubkey_base64);
  if (!key_text) return std::unexpected(key_text.error());
  auto key = decode_public_key(*key_text);
  if (!key) return std::unexpected(key.error());
  auto sig_text = decode_outer(signature_base64);
  if (!sig_text) return std::unexpected(sig_text.error());
  auto sig = decode_signature(*sig_text);
  if (!sig) return std::unexpected(sig.error());
  if (auto ok = verify(*key, *sig, data); !ok) return ok;
  return check_signed_version(sig->trusted_comment, release_version);
}

}  // namespace shell::updater
