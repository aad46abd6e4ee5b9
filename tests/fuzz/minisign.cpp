// Fuzz target: the minisign readers. The input is tried as a public-key file, a signature
// file, their base64 wrappings as the configuration and the manifest carry them, and a trusted
// comment; a signature that decodes is checked against the seed corpus's key and payload.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/updater/minisign.hpp"

namespace {

using namespace shell::updater;

// The seed corpus's key (corpus/minisign/key.pub) and the payload its signatures cover.
constexpr std::string_view kKeyFile =
    "untrusted comment: minisign public key 1BA138476F7D33F8\n"
    "RWT4M31vRzihGzwIkXCbYspB11NlID6clQdOp6n4JDd9McxCbDnzewjA\n";
constexpr std::string_view kPayload = "fuzz payload\n";

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

std::span<const std::uint8_t> payload() {
  return {reinterpret_cast<const std::uint8_t*>(kPayload.data()), kPayload.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Padding bits are checked, so a text that decodes is the one encoding of its bytes.
  if (auto bytes = base64_decode(input)) {
    if (base64(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())) !=
        input) {
      std::abort();
    }
  }
  {
    const std::string encoded = base64(input);
    auto bytes = base64_decode(encoded);
    if (!bytes || std::string(bytes->begin(), bytes->end()) != input) std::abort();
  }

  (void)decode_public_key(input);
  static const PublicKey key = *decode_public_key(kKeyFile);
  if (auto signature = decode_signature(input)) {
    if (signature->trusted_comment.find('\n') != std::string::npos) std::abort();
    (void)verify(key, *signature, payload());
  }

  const std::string key_b64 = base64(kKeyFile);
  (void)verify_update(key_b64, base64(input), payload(), "2.5.0");
  (void)verify_update(key_b64, input, payload(), "2.5.0");
  (void)verify_update(input, base64(input), payload(), "2.5.0");

  if (auto version = signed_version(input); version && version->starts_with('v')) std::abort();
  (void)check_signed_version(input, "2.5.0");
  (void)check_signed_version("version:2.5.0", input);
  return 0;
}
