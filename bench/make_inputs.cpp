// quillon_make_inputs DIR NATOM [SEED [LAYOUT]]
//
// Writes the three input files of a calculation on NATOM atoms into DIR: "xtbout", a log of a few
// thousand lines with its "total energy" line in the middle (energy in columns 31-54); "gradient",
// two header records, NATOM coordinate records with element symbols, NATOM gradient records in
// D-exponent form and a closing "$end"; "hessian", a header record and the M x M values
// (M = 3 NATOM) of a symmetric matrix in fixed-point form, five to a record, rows running on from
// record to record. The values are random but fixed by SEED.
// LAYOUT "xtb" writes the gradient and Hessian files in the layout of xtb's own (tests/xtb/):
// gradient records in E-exponent form (1.8127124284823E-19, 22 columns each); a Hessian header
// record of 80 columns, then each row of the matrix on records of its own, five values to a
// record after five blanks, 15 columns each, with ten decimals: zeros of either sign
// (-0.0000000000), and off the diagonal values with 0 to 9 zeros after the point
// (0.0000031692), as a real calculation's are. LAYOUT "own" (the default) is the layout above.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "value_texts.h"

namespace {

using quillon::bench::Random;

// Exits through std::exit, which does not unwind the stack: a live Output is not destroyed, so
// text still in its buffer is not written and a failing flush() is not entered again.
[[noreturn]] void die(const std::string& what, int error) {
  std::fprintf(stderr, "quillon_make_inputs: %s: %s\n", what.c_str(), std::strerror(error));
  std::exit(1);
}

// A file written through a 1 MiB buffer.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path), buffer_(new char[capacity]) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) die("cannot create " + path, errno);
  }
  // The last, partly filled buffer reaches the file only here, so a file is complete once its
  // Output has gone out of scope. Each writer below keeps its Output local for that reason.
  ~Output() {
    flush();
    if (::close(fd_) != 0) die("cannot close " + path_, errno);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Room for `size` more bytes (at most 4 KiB); hand back how many were used with commit().
  char* room(std::size_t size) {
    // A request that fills the buffer exactly still fits. With 1048570 bytes used, 22 more would
    // make 1048592, above 1048576, so the buffer is written out first and the text starts at its
    // front.
    if (used_ + size > capacity) flush();
    // The pointer holds only until the next room(), which may flush and start again at the front.
    // Nothing counts as used before commit().
    return buffer_.get() + used_;
  }
  void commit(std::size_t size) noexcept { used_ += size; }

  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    commit(text.size());
  }
  // `text` right-justified in `width` characters.
  void put_right(std::string_view text, std::size_t width) {
    char* p = room(width);
    // The test keeps the unsigned subtraction from wrapping when the text is wider than the
    // column. A text of 20 characters in a width of 22 gets 2 blanks.
    std::size_t blanks = width > text.size() ? width - text.size() : 0;
    std::memset(p, ' ', blanks);
    std::memcpy(p + blanks, text.data(), text.size());
    commit(blanks + text.size());
  }
  void line(std::string_view text) {
    put(text);
    put("\n");
  }
  template <typename... Args>
  void printf_line(const char* format, Args... args) {
    // A formatted line must stay below 512 characters: snprintf returns the length of the whole
    // text, and that number is taken as the length of what is in the array.
    char text[512];
    int length = std::snprintf(text, sizeof text, format, args...);
    line(std::string_view(text, static_cast<std::size_t>(length)));
  }

 private:
  static constexpr std::size_t capacity = std::size_t{1} << 20;

  void flush() {
    // write() may take only part of the buffer, so the loop goes on from `done` until everything
    // is out. An interrupted call is simply repeated.
    std::size_t done = 0;
    while (done < used_) {
      ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) die("cannot write " + path_, errno);
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

  std::string path_;
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// The top 53 bits of the draw, scaled by 2^-53, give a fraction in [0, 1) that a double holds
// exactly. A shifted value of 2^52 is 0.5, which between -30 and 30 yields 0.
double uniform(Random& random, double low, double high) {
  return low + (high - low) * static_cast<double>(random.next() >> 11) * 0x1p-53;
}

// Both writers index this with `atom % 8`, so a change in the number of entries must be made there
// too.
constexpr const char* symbols[] = {"c", "h", "h", "n", "o", "h", "c", "s"};

// Draws from the generator that main also hands to write_gradient. One draw more or less here
// changes the gradient file and the seed of the Hessian for the same SEED.
void write_log(const std::string& path, int natom, double energy, Random& random) {
  Output log(path);
  const char* rule = "      -----------------------------------------------------------";
  log.line(rule);
  log.line("     |                   Calculation Setup                     |");
  log.line(rule);
  log.line("");
  log.line("          program call               : run molecule.xyz --ohess");
  log.line("          coordinate file            : molecule.xyz");
  log.printf_line("          number of atoms            :               %6d", natom);
  log.line("          charge                     :                    0");
  log.line("          spin                       :                  0.0");
  log.line("");
  log.line("    #   Z          coordinates / bohr              charge");
  for (int atom = 1; atom <= natom; ++atom) {
    log.printf_line("  %4d  %-2s  %14.8f %14.8f %14.8f  %9.5f", atom, symbols[atom % 8],
                    uniform(random, -30, 30), uniform(random, -30, 30), uniform(random, -30, 30),
                    uniform(random, -0.6, 0.6));
  }
  // The optimization cycles before the energy line, then as much text after it.
  constexpr int cycles = 100;
  // Each cycle writes 15 lines, a blank, a title, a column header and 12 iterations, so the cycles
  // take 1500 lines whatever natom is.
  constexpr int iterations = 12;
  // The energies in the cycles are filler. They start 0.5 above `energy` and fall at every step,
  // and nothing makes the last one meet it.
  double e = energy + 0.5;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    log.line("");
    log.printf_line("   ..................... optimization cycle %4d .....................", cycle);
    log.line("         iter      E             dE          RMSdq      gap      omega  full diag");
    for (int iter = 1; iter <= iterations; ++iter) {
      double de = -uniform(random, 1e-6, 1e-2);
      e += de;
      log.printf_line("     %4d    %14.10f  %14.7E  %13.7E  %7.4f  %6.4f  %c", iter, e, de,
                      uniform(random, 1e-7, 1e-1), uniform(random, 10, 15), uniform(random, 0, 1),
                      "TF"[iter % 3 == 0]);
    }
  }
  log.line("");
  log.line("   *** convergence criteria satisfied ***");
  log.line("");
  const char* box = "         :::::::::::::::::::::::::::::::::::::::::::::::::::::";
  log.line(box);
  log.line("         ::                     SUMMARY                     ::");
  log.line(box);
  char field[64];
  // The label in front of the field is 30 characters long and the field 24 wide, which puts the
  // number in columns 31 to 54. Changing either one moves it.
  std::snprintf(field, sizeof field, "%24.12f", energy);
  log.line(std::string("         :: total energy      ") + field + " Eh    ::");
  log.printf_line("         :: gradient norm          %18.12f Eh/a0 ::", uniform(random, 0, 0.1));
  log.printf_line("         :: HOMO-LUMO gap          %18.12f eV    ::", uniform(random, 1, 15));
  log.line(box);
  log.line("");
  for (int mode = 1; mode <= 3 * natom; ++mode) {
    log.printf_line("   vibrational mode %5d   frequency %9.4f cm-1   reduced mass %7.4f", mode,
                    uniform(random, 10, 4000), uniform(random, 1, 12));
  }
  log.line("");
  log.line("         #    Occupation            Energy/Eh            Energy/eV");
  // The count repeats the 100 * (12 + 3) = 1500 lines of the cycles, which keeps the energy line
  // near the middle. The coordinate lines before it and the mode lines after it grow with natom.
  for (int orbital = 1; orbital <= cycles * (iterations + 3); ++orbital) {
    log.printf_line("     %5d        %6.4f         %12.7f        %12.4f", orbital,
                    orbital <= natom ? 2.0 : 0.0, uniform(random, -1, 1), uniform(random, -27, 27));
  }
  log.line("");
  log.line(box);
  log.line(std::string("         :: total energy      ") + field + " Eh    ::");
  log.line(box);
  log.line("");
  log.printf_line(" * wall-time: %5d d, %5d h, %5d min, %9.3f sec   (%s)", 0, 0, 1,
                  uniform(random, 0, 60),
                  "the whole run, all stages, summed over every cycle of "
                  "the optimization and the second derivatives");
  log.line(" * finished run");
}

void write_gradient(const std::string& path, int natom, double energy, Random& random) {
  Output gradient(path);
  gradient.line("$grad          cartesian gradients");
  gradient.printf_line("  cycle =      1    SCF energy = %16.10f   |dE/xyz| =  0.000194", energy);
  for (int atom = 0; atom < natom; ++atom) {
    gradient.printf_line("%20.14f%22.14f%22.14f      %s", uniform(random, -30, 30),
                         uniform(random, -30, 30), uniform(random, -30, 30), symbols[atom % 8]);
  }
  // Holds one number at a time, without a terminator: the generator returns the length, and the
  // view is built from pointer and length.
  char text[32];
  for (int atom = 0; atom < natom; ++atom) {
    for (int k = 0; k < 3; ++k)
      gradient.put_right({text, quillon::bench::gradient_text(random, text)}, 22);
    gradient.put("\n");
  }
  gradient.line("$end");
}

// Element (i, j) and (j, i) come from the same small generator, seeded by the pair: the matrix
// is symmetric without being held.
void write_hessian(const std::string& path, int natom, std::uint64_t seed) {
  Output hessian(path);
  hessian.line("$hessian");
  // Widened before the multiplication so that the indices and the packing of pairs below work in
  // 64 bits.
  const std::uint64_t m = 3 * static_cast<std::uint64_t>(natom);
  // Counts across row ends. For one atom, M = 3 and the 9 values make a record of 5 and one of 4,
  // the second row starting at the fourth value of the first record.
  int on_record = 0;
  char text[32];
  for (std::uint64_t i = 0; i < m; ++i) {
    for (std::uint64_t j = 0; j < m; ++j) {
      std::uint64_t low = i < j ? i : j;
      std::uint64_t high = i < j ? j : i;
      // Indices stay below 2^32, so each unordered pair packs into its own number: (2, 1) and (1,
      // 2) both give 0x200000001. Multiplying by an odd constant modulo 2^64 and the exclusive or
      // with the seed keep different pairs different.
      Random element(seed ^ (high << 32 | low) * 0x9e3779b97f4a7c15U);
      hessian.put_right({text, quillon::bench::hessian_text(element, i == j, text)}, 16);
      if (++on_record == 5) {
        hessian.put("\n");
        on_record = 0;
      }
    }
  }
  // Ends a record that is only partly filled. With 5 atoms the 225 values fill 45 records exactly,
  // and a newline here would add an empty one.
  if (on_record != 0) hessian.put("\n");
}

// The files in xtb's layout (see the top).
void write_xtb_gradient(const std::string& path, int natom, double energy, Random& random) {
  Output gradient(path);
  gradient.line("$grad");
  gradient.printf_line("  cycle =      1    SCF energy = %16.11f   |dE/dxyz| =  0.000194", energy);
  for (int atom = 0; atom < natom; ++atom) {
    gradient.printf_line("%20.14f%22.14f%22.14f      %c ", uniform(random, -30, 30),
                         uniform(random, -30, 30), uniform(random, -30, 30),
                         symbols[atom % 8][0] - 'a' + 'A');
  }
  for (int atom = 0; atom < natom; ++atom) {
    double g[3];
    for (double& component : g) {
      const int exponent = -static_cast<int>(2 + random.below(18));
      component = uniform(random, -10, 10) * std::pow(10.0, exponent);
    }
    gradient.printf_line("%22.13E%22.13E%22.13E", g[0], g[1], g[2]);
  }
  gradient.line("$end");
}

// A Hessian element in xtb's form: a diagonal one 0.05 ... 1.0; one in a hundred off the
// diagonal a zero of either sign, the others of either sign with 0 to 9 zeros after the point.
std::size_t xtb_hessian_text(Random& random, bool diagonal, char* out) {
  using quillon::bench::fixed_text;
  if (diagonal) return fixed_text(500'000'000 + random.below(9'500'000'001), false, out);
  const bool negative = (random.next() & 1) != 0;
  if (random.below(100) == 0) {
    const std::string_view zero = negative ? "-0.0000000000" : "0.0000000000";
    std::memcpy(out, zero.data(), zero.size());
    return zero.size();
  }
  std::uint64_t units = random.below(10'000'000'000);
  for (std::uint64_t zeros = random.below(10); zeros > 0; --zeros) units /= 10;
  return fixed_text(units == 0 ? 1 : units, negative, out);
}

void write_xtb_hessian(const std::string& path, int natom, std::uint64_t seed) {
  Output hessian(path);
  hessian.line("$hessian                                                                        ");
  const std::uint64_t m = 3 * static_cast<std::uint64_t>(natom);
  char text[32];
  for (std::uint64_t i = 0; i < m; ++i) {
    for (std::uint64_t j = 0; j < m; ++j) {
      if (j % 5 == 0) hessian.put("     ");
      std::uint64_t low = i < j ? i : j;
      std::uint64_t high = i < j ? j : i;
      Random element(seed ^ (high << 32 | low) * 0x9e3779b97f4a7c15U);
      hessian.put_right({text, xtb_hessian_text(element, i == j, text)}, 15);
      if (j % 5 == 4 || j == m - 1) hessian.put("\n");
    }
  }
}

// Accepts only a text that is a number from start to end: "12x" leaves characters over, while an
// empty text, a minus sign or a value beyond 64 bits is refused by from_chars.
bool parse(const char* text, std::uint64_t& value) {
  const char* end = text + std::strlen(text);
  auto [p, error] = std::from_chars(text, end, value);
  return error == std::errc() && p == end;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t natom = 0;
  std::uint64_t seed = 20240601;
  const std::string_view layout = argc == 5 ? argv[4] : "own";
  if (argc < 3 || argc > 5 || !parse(argv[2], natom) || natom < 1 || natom > 100000 ||
      (argc >= 4 && !parse(argv[3], seed)) || (layout != "own" && layout != "xtb")) {
    std::fprintf(
        stderr, "usage: quillon_make_inputs DIR NATOM [SEED [own|xtb]]   (1 <= NATOM <= 100000)\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int n = static_cast<int>(natom);
  Random random(seed);
  double energy = -uniform(random, 5, 5 + 6.0 * n);
  write_log(dir + "/xtbout", n, energy, random);
  if (layout == "xtb") {
    write_xtb_gradient(dir + "/gradient", n, energy, random);
    write_xtb_hessian(dir + "/hessian", n, random.next());
  } else {
    write_gradient(dir + "/gradient", n, energy, random);
    write_hessian(dir + "/hessian", n, random.next());
  }
  return 0;
}
