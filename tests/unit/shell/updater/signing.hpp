// Release material for the update road's tests: keys and signatures from the real minisign
// tool, and manifests as an update server serves them.
#pragma once

#include <sodium.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support.hpp"

namespace test {

inline std::string base64(std::string_view text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

inline bool have_minisign() {
  return run({"minisign", "-v"}).has_value();
}

// A key pair without a password in `dir`: {base64 of the public-key file, secret-key path}.
struct KeyPair {
  std::string pubkey;
  fs::path secret;
};
inline KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
  const fs::path pub = dir / (name + ".pub");
  const fs::path sec = dir / (name + ".key");
  if (run({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}) != 0) return {};
  return {base64(read_file(pub)), sec};
}

// base64 of minisign's signature file for `data`, or "" when minisign failed.
inline std::string sign(const fs::path& secret, const std::vector<std::uint8_t>& data,
                        const std::string& trusted_comment, const fs::path& work) {
  const fs::path file = work / "archive.tar.gz";
  const fs::path sig = work / "archive.tar.gz.minisig";
  write_file(file, std::string(data.begin(), data.end()));
  fs::remove(sig);
  if (run({"minisign", "-S", "-s", secret.string(), "-m", file.string(), "-x", sig.string(), "-t",
           trusted_comment}) != 0) {
    return {};
  }
  return base64(read_file(sig));
}

inline std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64-app";
#elif defined(__aarch64__)
  return "linux-aarch64-app";
#else
  return "linux-unknown-app";
#endif
}

inline std::string manifest(const std::string& version, const std::string& url,
                            const std::string& signature) {
  nlohmann::json m = {{"version", version},
                      {"platforms", {{platform_key(), {{"url", url}, {"signature", signature}}}}}};
  return m.dump();
}

}  // namespace test
