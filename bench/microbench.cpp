// quillon_microbench [benchmark options]
//
// text_to_real against std::from_chars on the same value texts, and format_exponent_field against
// std::to_chars(..., chars_format::scientific, 11) (the same twelve significant digits) on the
// same values. The texts are those the input generator writes, with E as the exponent letter so
// that both converters accept them. Each benchmark is repeated (5 times, interleaved, unless told
// otherwise) and the table at the end gives the ratios of the median throughputs. Before timing,
// every text and every value is cross-checked: both converters must give the same binary64, and
// both formatters the same twelve digits and exponent.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "numtext/convert.h"
#include "numtext/exponent_field.h"
#include "value_texts.h"

namespace {

using quillon::bench::Random;

// Every set of texts or values has this many entries, and main's cross-check line computes its
// totals from it: 8192 texts and 12288 values.
constexpr std::size_t corpus_size = 4096;

// Value texts side by side in one buffer.
struct Texts {
  // The views from operator[] point into this string, so they must not be kept across an append,
  // which may move it. The spans hold offsets instead of pointers for the same reason.
  std::string bytes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // offset, length
  std::string_view operator[](std::size_t i) const {
    return {bytes.data() + spans[i].first, spans[i].second};
  }
};

template <typename Make>
Texts make_texts(Make make) {
  Texts texts;
  char text[64];
  for (std::size_t i = 0; i < corpus_size; ++i) {
    std::size_t length = make(text);
    // The offset is the size before the append. Lengths of 20 and then 21 give the spans (0, 20)
    // and (20, 21).
    texts.spans.emplace_back(static_cast<std::uint32_t>(texts.bytes.size()),
                             static_cast<std::uint32_t>(length));
    texts.bytes.append(text, length);
  }
  return texts;
}

Texts gradient_texts() {
  // A fixed seed, different in each of the three generators here, gives every run of the program
  // the same data.
  Random random(1);
  return make_texts([&](char* out) { return quillon::bench::gradient_text(random, out, 'E'); });
}

// Off-diagonal elements, with a diagonal one as often as in a matrix of 30 rows.
Texts hessian_texts() {
  Random random(2);
  // Captured by reference, so it counts on from text to text: numbers 0, 30, 60 and so on are
  // diagonal, 137 of the 4096.
  std::size_t i = 0;
  return make_texts(
      [&](char* out) { return quillon::bench::hessian_text(random, i++ % 30 == 0, out); });
}

// Uses the standard converter, so the values given to the formatting benchmarks do not depend on
// text_to_real being right.
std::vector<double> values_of(const Texts& texts) {
  std::vector<double> values;
  for (std::size_t i = 0; i < texts.spans.size(); ++i) {
    double x = 0;
    std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), x);
    values.push_back(x);
  }
  return values;
}

// Finite values spread over the whole binary64 range, subnormals included.
std::vector<double> wide_values() {
  Random random(3);
  std::vector<double> values;
  while (values.size() < corpus_size) {
    // Random bits are taken as a double, which spreads the values over the exponents rather than
    // crowding them at large magnitudes. NaN, infinities and zeros are dropped and the loop draws
    // again until the set is full.
    std::uint64_t bits = random.next();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (std::isfinite(x) && x != 0) values.push_back(x);
  }
  return values;
}

// ---- cross-checks ----

std::size_t conversion_mismatches(const Texts& texts) {
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < texts.spans.size(); ++i) {
    std::string_view text = texts[i];
    quillon::RealConversion ours =
        quillon::text_to_real(text.data(), text.size(), quillon::free_form_profile);
    double theirs = 0;
    auto [p, error] = std::from_chars(text.data(), text.data() + text.size(), theirs);
    // Compares the bits and not the numbers, so a result of -0 in place of +0 counts as a
    // mismatch.
    bool same =
        ours.ok && error == std::errc() && std::memcmp(&ours.value, &theirs, sizeof theirs) == 0;
    // The counter moves only on a mismatch, because && stops early otherwise. All of them are
    // counted, but each call prints just the first five.
    if (!same && mismatches++ < 5) {
      std::fprintf(stderr, "text_to_real mismatch: \"%.*s\" gives %.17g, from_chars %.17g\n",
                   static_cast<int>(text.size()), text.data(), ours.value, theirs);
    }
  }
  return mismatches;
}

// The field 0.d1...d12 x 10^E against to_chars' d1.d2...d12e(E-1).
std::size_t format_mismatches(const std::vector<double>& values) {
  std::size_t mismatches = 0;
  for (double x : values) {
    // The extra zero byte ends the field, so that it can be compared and printed as a C string.
    char field[quillon::field_width + 1] = {};
    quillon::format_exponent_field(x, field);
    char text[40] = {};
    // The sign is left out here and put in front of the finished text below, because it has to
    // come before the added "0.".
    std::to_chars(text, text + sizeof text, std::fabs(x), std::chars_format::scientific, 11);
    // 1234.5 comes out as "1.23450000000e+03": the leading digit, the point, 11 digits from index
    // 2, the letter at 13 and the signed exponent from 14. That becomes "0.123450000000" with
    // exponent 3 + 1 = 4, since moving the point left raises the power by one.
    std::string expected = std::string("0.") + text[0] + std::string(text + 2, 11);
    int exponent = std::atoi(text + 14) + 1;
    char tail[16];
    if (exponent >= -99 && exponent <= 99) {
      std::snprintf(tail, sizeof tail, "D%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    } else {
      // A three-digit exponent takes the place of the letter, so both tails are four characters
      // long: "D+04" and "-307".
      std::snprintf(tail, sizeof tail, "%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
    }
    expected = (x < 0 ? "-" : "") + expected + tail;
    // Sign, "0.", twelve digits and tail come to at most 19 characters. The subtraction is
    // unsigned, so field_width must not be smaller than that.
    expected.insert(0, quillon::field_width - expected.size(), ' ');
    if (expected != field && mismatches++ < 5) {
      std::fprintf(stderr, "format_exponent_field mismatch: %.17g gives \"%s\", expected \"%s\"\n",
                   x, field, expected.c_str());
    }
  }
  return mismatches;
}

// ---- benchmarks ----

void bench_text_to_real(benchmark::State& state, const Texts& texts) {
  // One iteration converts the whole set. The sum makes each result count, and DoNotOptimize keeps
  // the compiler from dropping the work.
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t i = 0; i < texts.spans.size(); ++i) {
      std::string_view text = texts[i];
      sum += quillon::text_to_real(text.data(), text.size(), quillon::free_form_profile).value;
    }
    benchmark::DoNotOptimize(sum);
  }
  // Makes the library report items_per_second, the counter that RateCollector looks up. Without it
  // the closing table has no rows.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.spans.size()));
}

// Keeps the same loop, span lookup and addition as bench_text_to_real, so the two differ only in
// the converter. A change to one loop belongs in the other as well.
void bench_from_chars(benchmark::State& state, const Texts& texts) {
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t i = 0; i < texts.spans.size(); ++i) {
      std::string_view text = texts[i];
      double x = 0;
      std::from_chars(text.data(), text.data() + text.size(), x);
      sum += x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.spans.size()));
}

void bench_format_exponent_field(benchmark::State& state, const std::vector<double>& values) {
  // Allocated before the timed loop and overwritten in each iteration, so allocation is not
  // measured.
  std::vector<char> out(values.size() * quillon::field_width);
  for (auto _ : state) {
    char* p = out.data();
    for (double x : values) {
      quillon::format_exponent_field(x, p);
      p += quillon::field_width;
    }
    benchmark::DoNotOptimize(out.data());
    // Together with the line above, this makes the compiler treat the buffer as read, so the
    // stores cannot be left out.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

void bench_to_chars(benchmark::State& state, const std::vector<double>& values) {
  // The longest text, such as "-1.23456789012e-308", has 19 characters, so every value fits its
  // slot.
  constexpr std::size_t room = 32;
  std::vector<char> out(values.size() * room);
  for (auto _ : state) {
    char* p = out.data();
    for (double x : values) {
      std::to_chars(p, p + room, x, std::chars_format::scientific, 11);
      p += room;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

// Keeps each benchmark's items per second: the median of the repetitions when there are some.
class RateCollector : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal.
  RateCollector() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end()) continue;
      // The name without the suffix of an aggregate, so that a median lands under the same key as
      // its single runs and under the name main registered.
      std::string name = run.run_name.str();
      bool is_median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // Single runs are taken, the latest replacing the one before, until a median arrives for
      // that name. After that only a median can change the rate.
      if (is_median || (run.run_type == Run::RT_Iteration && !medians_.contains(name))) {
        rates_[name] = rate->second.value;
      }
      if (is_median) medians_[name] = true;
    }
    // The base class still prints the usual table. Leaving this out would silence it.
    ConsoleReporter::ReportRuns(runs);
  }
  // Returns 0 for a benchmark that did not run, for instance one excluded by a filter. main leaves
  // out the table row in that case.
  double rate(const std::string& name) const {
    auto found = rates_.find(name);
    return found == rates_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> rates_;
  std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // The benchmarks registered below keep pointers to these sets, so they must live until the runs
  // are over.
  const Texts gradient = gradient_texts();
  const Texts hessian = hessian_texts();
  const std::vector<double> gradient_values = values_of(gradient);
  const std::vector<double> hessian_values = values_of(hessian);
  const std::vector<double> wide = wide_values();

  // Mismatches do not stop the timing. They are printed first and decide the exit status at the
  // end.
  std::size_t text_mismatches = conversion_mismatches(gradient) + conversion_mismatches(hessian);
  std::size_t field_mismatches = format_mismatches(gradient_values) +
                                 format_mismatches(hessian_values) + format_mismatches(wide);
  std::printf(
      "cross-check: %zu texts, text_to_real vs from_chars: %zu mismatches; %zu values, "
      "format_exponent_field vs to_chars: %zu mismatches\n\n",
      2 * corpus_size, text_mismatches, 3 * corpus_size, field_mismatches);

  // The set names are used twice, to register the benchmarks and to look up their rates for the
  // table, so both places must build the same strings.
  const std::pair<const char*, const Texts*> text_sets[] = {{"gradient", &gradient},
                                                            {"hessian", &hessian}};
  for (auto [set, texts_of_set] : text_sets) {
    const Texts* texts = texts_of_set;  // a plain variable: lambdas capture it everywhere
    benchmark::RegisterBenchmark((std::string("text_to_real/") + set).c_str(),
                                 [texts](benchmark::State& s) { bench_text_to_real(s, *texts); });
    benchmark::RegisterBenchmark((std::string("from_chars/") + set).c_str(),
                                 [texts](benchmark::State& s) { bench_from_chars(s, *texts); });
  }
  const std::pair<const char*, const std::vector<double>*> value_sets[] = {
      {"gradient", &gradient_values}, {"hessian", &hessian_values}, {"wide", &wide}};
  for (auto [set, values_of_set] : value_sets) {
    const std::vector<double>* values = values_of_set;
    benchmark::RegisterBenchmark(
        (std::string("format_exponent_field/") + set).c_str(),
        [values](benchmark::State& s) { bench_format_exponent_field(s, *values); });
    benchmark::RegisterBenchmark((std::string("to_chars/") + set).c_str(),
                                 [values](benchmark::State& s) { bench_to_chars(s, *values); });
  }

  // Five repetitions, interleaved in random order, unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  // Matches by prefix, so "--benchmark_repetitions=10" is found too. In that case none of the
  // three defaults below is added, and aggregates and interleaving are left to the command line as
  // well.
  auto given = [&](std::string_view option) {
    for (char* arg : args) {
      if (std::string_view(arg).starts_with(option)) return true;
    }
    return false;
  };
  // Named variables, because args keeps pointers into these strings and Initialize reads them
  // later.
  std::string repetitions = "--benchmark_repetitions=5";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  if (!given("--benchmark_repetitions")) {
    args.push_back(repetitions.data());
    args.push_back(aggregates.data());
    args.push_back(interleaving.data());  // the load of a shared machine falls on both sides alike
  }
  int count = static_cast<int>(args.size());
  // Takes the options it knows out of args and lowers count. Whatever is left besides the program
  // name is unknown and ends the program with status 2.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  RateCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::printf("\n| texts / values | quillon M/s | standard library M/s | ratio | target |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  for (auto [set, texts] : text_sets) {
    double ours = collector.rate(std::string("text_to_real/") + set);
    double theirs = collector.rate(std::string("from_chars/") + set);
    // Both rates must be present, which also keeps the ratio from dividing by zero.
    if (ours > 0 && theirs > 0) {
      std::printf("| text_to_real vs from_chars, %s texts | %.1f | %.1f | %.2f | >= 0.8 |\n", set,
                  ours / 1e6, theirs / 1e6, ours / theirs);
    }
  }
  for (auto [set, values] : value_sets) {
    double ours = collector.rate(std::string("format_exponent_field/") + set);
    double theirs = collector.rate(std::string("to_chars/") + set);
    if (ours > 0 && theirs > 0) {
      std::printf(
          "| format_exponent_field vs to_chars(11), %s values | %.1f | %.1f | %.2f | >= 1.0 |\n",
          set, ours / 1e6, theirs / 1e6, ours / theirs);
    }
  }
  // Only the cross-checks decide the status. A ratio below its target is shown in the table but
  // does not make the program fail.
  return text_mismatches + field_mismatches == 0 ? 0 : 1;
}
