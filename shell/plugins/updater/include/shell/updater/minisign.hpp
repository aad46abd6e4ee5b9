// minisign signatures (legacy and prehashed Ed25519), checked with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::updater {

// Standard base64 with padding; the error says which byte is wrong and where.
result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over BLAKE2b-512 of the file; "Ed": over the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a minisign public-key file (comment line, key line).
result<PublicKey> decode_public_key(std::string_view file_text);
// The text of a minisign signature file (four lines).
result<Signature> decode_signature(std::string_view file_text);

// Checks the key id, the signature of `data` and the signature over the trusted comment.
result<> verify(const PublicKey& key, const Signature& signature,
                std::span<const std::uint8_t> data);

// The "version:" field of a TAB-separated trusted comment, leading "v"s removed.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// A signed version must be the announced one: equal as semantic versions (build metadata
// included) when both parse, else as texts. Without a version field anything goes.
result<> check_signed_version(std::string_view trusted_comment, std::string_view release_version);

// The whole check of an update: `pubkey_base64` and `signature_base64` are base64 of the
// minisign files' texts, as configured and as the manifest carries them.
result<> verify_update(std::string_view pubkey_base64, std::string_view signature_base64,
                       std::span<const std::uint8_t> data, std::string_view release_version);

}  // namespace shell::updater
