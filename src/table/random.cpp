#include "table/random.h"

#include <array>
#include <chrono>

namespace table {
namespace {

// Eight words from the operating system's entropy source; the clock is mixed into the first two
// as well, which adds nothing to guess from but does no harm should the device be weak.
std::mt19937_64 SeededFromSystem() {
  std::random_device device;
  std::array<std::seed_seq::result_type, 8> words{};
  for (auto& word : words) word = device();
  const auto clock =
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  words[0] ^= static_cast<std::seed_seq::result_type>(clock);
  words[1] ^= static_cast<std::seed_seq::result_type>(clock >> 32);
  std::seed_seq seed(words.begin(), words.end());
  return std::mt19937_64(seed);
}

}  // namespace

SystemRandom::SystemRandom() : engine_(SeededFromSystem()) {}

int SystemRandom::Uniform(int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(engine_);
}

}  // namespace table
