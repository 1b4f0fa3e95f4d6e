/*
 * Hashes a byte text into one 64-bit value, eight bytes a step, folding its length into the seed
 * and scrambling the last state with a shift-multiply-shift round.
 */
#include "text/checksum.h"

#include <cstring>

namespace marrowleaf {

std::uint64_t EntryChecksum(std::string_view bytes) {
  // Eight bytes a step: a download checks every entry it stores.
  constexpr std::uint64_t kMultiplier = 0xff51afd7ed558ccdull;
  // The length in the seed keeps "ab" and "ab\0" apart, since both end in the same zero-padded
  // last word.
  std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ bytes.size();
  auto mix = [&](std::uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 32;
  };
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    mix(word);
  }
  if (at < bytes.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, bytes.size() - at);
    mix(word);
  }
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  return hash;
}

}  // namespace marrowleaf
