// The one random generator of the program.
#pragma once

#include <cstdint>
#include <random>

namespace table {

class Random {
 public:
  virtual ~Random() = default;
  // A whole number drawn uniformly from `low` to `high`, both included. REQUIRES: low <= high.
  virtual int Uniform(int low, int high) = 0;
};

// The generator the program runs with, seeded once from the operating system's entropy source
// (so that nobody can replay the shoe from the time the dealer started).
class SystemRandom final : public Random {
 public:
  SystemRandom();
  // A fixed seed, for benchmarks and reproducible runs.
  explicit SystemRandom(uint64_t seed) : engine_(seed) {}
  int Uniform(int low, int high) override;

 private:
  std::mt19937_64 engine_;
};

}  // namespace table
