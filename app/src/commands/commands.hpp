// The page commands behind dispatch_command, and the pure pieces they are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/invoke.hpp"

namespace korvanta::commands {

// Seconds of idleness as a whole count: truncated, 0 for anything not finite and positive,
// saturated at the largest 64-bit value.
std::uint64_t idle_seconds_to_u64(double seconds);

// The first `max_chars` Unicode scalar values of UTF-8 `text`, never cutting one in two.
std::string utf8_prefix(std::string_view text, std::size_t max_chars);

// The notification limits, in characters.
inline constexpr std::size_t kTitleLimit = 120;
inline constexpr std::size_t kBodyLimit = 300;

void bosta(shell::Invoke& invoke);
void rozet(shell::Invoke& invoke);
void hedef(shell::Invoke& invoke);
void bildir(shell::Invoke& invoke);
void magaza(shell::Invoke& invoke);
void pencere(shell::Invoke& invoke);
void tarayici(shell::Invoke& invoke);
void guncelle(shell::Invoke& invoke);

}  // namespace korvanta::commands
