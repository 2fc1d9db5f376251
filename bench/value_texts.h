#pragma once
// Seeded value texts in the forms the calculation writes: gradient components in D-exponent form
// (-0.1234567890123D-03) and Hessian elements in fixed-point form (-0.0123456789). The input
// generator and the micro-benchmarks draw from the same functions, so both see the same texts.

#include <cstddef>
#include <cstdint>

namespace quillon::bench {

// splitmix64: small, fast, and the same sequence for the same seed on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) noexcept : state_(seed) {}

  std::uint64_t next() noexcept {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15U);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9U;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebU;
    return z ^ (z >> 31);
  }
  // Uniform enough for test data: the bias of the modulo is below 2^-40 for these bounds.
  std::uint64_t below(std::uint64_t bound) noexcept { return next() % bound; }

 private:
  std::uint64_t state_;
};

// Writes `count` decimal digits of `value` (zero-padded on the left) at `out`.
inline char* put_digits(char* out, std::uint64_t value, int count) noexcept {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + count;
}

// "-0.d1...dnL-ee" with n = `digits` significant digits (d1 not 0), exponent letter `letter` and
// an exponent drawn from lowest ... highest. Returns the length; no leading blank for a positive.
inline std::size_t exponent_text(Random& random, char* out, int digits, int lowest, int highest,
                                 char letter) noexcept {
  char* p = out;
  if (random.next() & 1) *p++ = '-';
  *p++ = '0';
  *p++ = '.';
  *p++ = static_cast<char>('1' + random.below(9));
  for (int i = 1; i < digits; ++i) *p++ = static_cast<char>('0' + random.below(10));
  int exponent =
      lowest + static_cast<int>(random.below(static_cast<std::uint64_t>(highest - lowest + 1)));
  *p++ = letter;
  *p++ = exponent < 0 ? '-' : '+';
  p = put_digits(p, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent), 2);
  return static_cast<std::size_t>(p - out);
}

// A fixed-point text with ten decimals of `units` x 10^-10, "-" before it when negative (and not
// zero). Returns the length.
inline std::size_t fixed_text(std::uint64_t units, bool negative, char* out) noexcept {
  constexpr std::uint64_t one = 10'000'000'000;
  char* p = out;
  if (negative && units != 0) *p++ = '-';
  std::uint64_t whole = units / one;
  int whole_digits = 1;
  for (std::uint64_t w = whole; w >= 10; w /= 10) ++whole_digits;
  p = put_digits(p, whole, whole_digits);
  *p++ = '.';
  p = put_digits(p, units % one, 10);
  return static_cast<std::size_t>(p - out);
}

// A Hessian element: a diagonal one is positive, 0.05 ... 1.0; an off-diagonal one has either
// sign and a magnitude below 10^-s for s = 0 ... 3, so the texts have 0 to 3 leading zero digits.
inline std::size_t hessian_text(Random& random, bool diagonal, char* out) noexcept {
  constexpr std::uint64_t scale[] = {1, 10, 100, 1000};
  if (diagonal) return fixed_text(500'000'000 + random.below(9'500'000'001), false, out);
  bool negative = (random.next() & 1) != 0;
  std::uint64_t units = random.below(10'000'000'000) / scale[random.below(4)];
  return fixed_text(units, negative, out);
}

// A gradient component: 13 digits, exponents -07 ... -01, D as the exponent letter in the files.
inline std::size_t gradient_text(Random& random, char* out, char letter = 'D') noexcept {
  return exponent_text(random, out, 13, -7, -1, letter);
}

}  // namespace quillon::bench
