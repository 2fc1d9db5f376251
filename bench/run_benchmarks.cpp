// run_benchmarks [--sizes 10,100,...] [--pairs K] [--min-seconds S] [--seed S] [--tmp DIR]
//                [--quillon PATH] [--against PATH] [--layout own|xtb] [--no-micro | --micro-only]
//
// For each atom count N: generates the input files once in a fresh directory under DIR, runs
// quillon (NORDER = 2) and the floor program alternately, a warm-up of each and then pairs, and
// prints per N the median wall time of each, the median of the pairwise ratios quillon/floor, the
// median nanoseconds per Hessian value above the floor, and quillon's peak resident memory with a
// regular results file (which holds nothing of the matrix: N = 1 in the list gives the program's
// own size to hold it against) and, from one more run, with a pipe as the results file (which
// holds the triangle) next to its bound 4 M^2 + 32 M + 4 MiB. Every run's exit status and
// results-file size are checked.
// At least K pairs are run (5), and more (up to 200) until quillon's runs add up to S seconds (3),
// so that the small sizes get enough runs to have a stable median. Then the micro-benchmarks run.
// --quillon measures another build of the program (a candidate change) against the same floor.
// --against PATH runs a second build of the program in every pair as well (in turn before and
// after the first) and adds a table of the median of the pairwise ratios quillon/against: two
// builds of the same sources (static and dynamic, say) compared on the same inputs, in one run.
// --layout xtb has the input generator write the gradient and Hessian files in the layout of
// xtb's own (quillon_make_inputs, LAYOUT xtb) instead of its own.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "write_pattern.h"

namespace {

struct Options {
  std::vector<std::int64_t> sizes{10, 100, 300, 1000, 2000};
  int pairs = 5;
  double min_seconds = 3.0;
  std::string quillon = QUILLON_BINARY;
  std::string against;  // a second build, run in every pair too; none when empty
  std::string seed = "20240601";
  std::string layout = "own";  // of the generated input files: "own" or "xtb"
  std::string tmp = "/tmp";
  bool sizes_table = true;
  bool micro = true;
};

constexpr int most_pairs = 200;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "run_benchmarks: %s\n", message.c_str());
  std::exit(1);
}

bool parse_int(std::string_view text, std::int64_t& value) {
  auto [p, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && p == text.data() + text.size();
}

Options parse_options(int argc, char** argv) {
  Options options;
  auto value_of = [&](int& i) -> std::string_view {
    if (i + 1 >= argc) die(std::string("missing value after ") + argv[i]);
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::int64_t number = 0;
    if (arg == "--sizes") {
      options.sizes.clear();
      std::string_view list = value_of(i);
      while (!list.empty()) {
        std::size_t comma = list.find(',');
        if (!parse_int(list.substr(0, comma), number) || number < 1) die("bad --sizes");
        options.sizes.push_back(number);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    } else if (arg == "--pairs") {
      if (!parse_int(value_of(i), number) || number < 1 || number > most_pairs) {
        die("--pairs takes 1 ... 200");
      }
      options.pairs = static_cast<int>(number);
    } else if (arg == "--min-seconds") {
      options.min_seconds = std::atof(std::string(value_of(i)).c_str());
    } else if (arg == "--layout") {
      options.layout = value_of(i);
      if (options.layout != "own" && options.layout != "xtb") die("--layout takes own or xtb");
    } else if (arg == "--seed") {
      options.seed = value_of(i);
    } else if (arg == "--tmp") {
      options.tmp = value_of(i);
    } else if (arg == "--quillon") {
      options.quillon = value_of(i);
    } else if (arg == "--against") {
      options.against = value_of(i);
    } else if (arg == "--no-micro") {
      options.micro = false;
    } else if (arg == "--micro-only") {
      options.sizes_table = false;
    } else {
      die("unknown argument " + std::string(arg) +
          "; usage: run_benchmarks [--sizes 10,100,...] [--pairs K] [--min-seconds S] "
          "[--seed S] [--tmp DIR] [--quillon PATH] [--against PATH] [--layout own|xtb] "
          "[--no-micro | --micro-only]");
    }
  }
  return options;
}

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct ChildRun {
  double seconds = 0;
  int status = 0;
  std::int64_t peak_rss_bytes = 0;
};

// Runs `args` in `dir`, standard output discarded unless `show_output`; wall time from fork to
// reaped exit.
ChildRun run_child(const std::vector<std::string>& args, const std::string& dir,
                   bool show_output = false);

// Reads the FIFO at `path` to its end in a child of its own, which exits with 0 when it got
// exactly `expected` bytes. Returns its pid.
pid_t start_pipe_reader(const std::string& path, std::int64_t expected) {
  pid_t pid = fork();
  if (pid < 0) die(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) _exit(2);
    static char buffer[1 << 16];
    std::int64_t got = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        got += n;
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        _exit(3);
      }
    }
    _exit(got == expected ? 0 : 1);
  }
  return pid;
}

ChildRun run_child(const std::vector<std::string>& args, const std::string& dir, bool show_output) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ChildRun run;
  double start = now_seconds();
  pid_t pid = fork();
  if (pid < 0) die(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(126);
    if (!show_output) {
      int null = ::open("/dev/null", O_WRONLY);
      if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) _exit(126);
    }
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  rusage usage{};
  while (wait4(pid, &run.status, 0, &usage) < 0) {
    if (errno != EINTR) die(std::string("wait4: ") + std::strerror(errno));
  }
  run.seconds = now_seconds() - start;
  run.peak_rss_bytes = static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // Linux: KiB
  return run;
}

std::optional<std::int64_t> file_size(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return std::nullopt;
  return static_cast<std::int64_t>(file.st_size);
}

// A fresh directory under `parent`, removed with the files in it when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& parent) {
    std::string pattern = parent + "/quillon-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      die("mkdtemp in " + parent + ": " + std::strerror(errno));
    path_ = pattern;
  }
  ~ScratchDir() {
    for (const char* name : {"xtbout", "gradient", "hessian", "results.quillon", "results.floor",
                             "results.against", "results.pipe"}) {
      ::unlink((path_ + "/" + name).c_str());
    }
    ::rmdir(path_.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const char* name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

struct SizeResult {
  std::int64_t natom = 0;
  std::int64_t values = 0;  // M^2
  double quillon_seconds = 0;
  double floor_seconds = 0;
  double ratio = 0;
  double ns_per_value = 0;
  std::int64_t peak_rss_bytes = 0;
  std::int64_t pipe_rss_bytes = 0;  // one run with a pipe as the results file
  std::int64_t input_bytes = 0;
  int pairs = 0;
  double against_seconds = 0;  // with --against: its median, and the median of quillon/against
  double against_ratio = 0;
  std::int64_t against_rss_bytes = 0;  // and its peak resident memory
};

// One run of a program that writes `results` in `dir`, checked: exit status 0, expected size.
ChildRun checked_run(const std::vector<std::string>& args, const ScratchDir& dir,
                     const char* results, std::int64_t expected_size) {
  ::unlink((dir / results).c_str());  // neither program pays for cutting the last run's file
  ChildRun run = run_child(args, dir.path());
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    die(args[0] + " " + args[1] + " " + args[2] + " failed with status " +
        std::to_string(WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -WTERMSIG(run.status)));
  }
  std::optional<std::int64_t> size = file_size(dir / results);
  if (size != expected_size) {
    die(args[0] + ": " + results + " holds " + std::to_string(size.value_or(-1)) +
        " bytes, expected " + std::to_string(expected_size));
  }
  return run;
}

SizeResult measure(std::int64_t natom, const Options& options) {
  ScratchDir dir(options.tmp);
  const std::string n = std::to_string(natom);
  ChildRun made =
      run_child({QUILLON_MAKE_INPUTS, dir.path(), n, options.seed, options.layout}, dir.path());
  if (!WIFEXITED(made.status) || WEXITSTATUS(made.status) != 0) die("input generator failed");

  SizeResult result;
  result.natom = natom;
  result.values = 9 * natom * natom;
  for (const char* name : {"xtbout", "gradient", "hessian"}) {
    result.input_bytes += file_size(dir / name).value_or(0);
  }
  const std::int64_t expected =
      quillon::bench::results_bytes(quillon::bench::full_run_lists(natom));
  const std::vector<std::string> quillon{options.quillon, "results.quillon", n, "2"};
  const std::vector<std::string> floor{QUILLON_FLOOR, "results.floor", n};

  const std::vector<std::string> against{options.against, "results.against", n, "2"};
  const bool with_against = !options.against.empty();

  checked_run(quillon, dir, "results.quillon", expected);  // warm-up: page cache, first faults
  checked_run(floor, dir, "results.floor", expected);
  if (with_against) checked_run(against, dir, "results.against", expected);

  std::vector<double> quillon_times, floor_times, ratios, ns_above, against_times, against_ratios;
  double quillon_total = 0;
  while (result.pairs < options.pairs ||
         (quillon_total < options.min_seconds && result.pairs < most_pairs)) {
    // The second build runs before quillon in every other pair, so that neither always follows
    // the other.
    const bool against_first = with_against && result.pairs % 2 == 1;
    ChildRun a;
    if (against_first) a = checked_run(against, dir, "results.against", expected);
    ChildRun q = checked_run(quillon, dir, "results.quillon", expected);
    if (with_against && !against_first) a = checked_run(against, dir, "results.against", expected);
    if (with_against) {
      against_times.push_back(a.seconds);
      against_ratios.push_back(q.seconds / a.seconds);
      result.against_rss_bytes = std::max(result.against_rss_bytes, a.peak_rss_bytes);
    }
    ChildRun f = checked_run(floor, dir, "results.floor", expected);
    quillon_times.push_back(q.seconds);
    floor_times.push_back(f.seconds);
    ratios.push_back(q.seconds / f.seconds);
    ns_above.push_back((q.seconds - f.seconds) * 1e9 / static_cast<double>(result.values));
    result.peak_rss_bytes = std::max(result.peak_rss_bytes, q.peak_rss_bytes);
    quillon_total += q.seconds;
    ++result.pairs;
  }
  // One more run, with a pipe as the results file: the program then holds the triangle.
  const std::string pipe = dir / "results.pipe";
  if (::mkfifo(pipe.c_str(), 0600) != 0) die("mkfifo " + pipe + ": " + std::strerror(errno));
  const pid_t reader = start_pipe_reader(pipe, expected);
  ChildRun piped = run_child({options.quillon, pipe, n, "2"}, dir.path());
  int reader_status = 0;
  while (waitpid(reader, &reader_status, 0) < 0) {
    if (errno != EINTR) die(std::string("waitpid: ") + std::strerror(errno));
  }
  if (!WIFEXITED(piped.status) || WEXITSTATUS(piped.status) != 0 || !WIFEXITED(reader_status) ||
      WEXITSTATUS(reader_status) != 0) {
    die("the run with a pipe as its results file failed, or its reader did not get " +
        std::to_string(expected) + " bytes");
  }
  result.pipe_rss_bytes = piped.peak_rss_bytes;

  result.quillon_seconds = median(quillon_times);
  result.floor_seconds = median(floor_times);
  result.ratio = median(ratios);
  result.ns_per_value = median(ns_above);
  if (with_against) {
    result.against_seconds = median(against_times);
    result.against_ratio = median(against_ratios);
  }
  return result;
}

constexpr double mib = 1024.0 * 1024.0;

void print_header(const Options& options) {
  char date[64];
  std::time_t t = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
  std::printf("quillon end to end, %s, nproc %ld, build %s, %d+ pairs after a warm-up\n", date,
              sysconf(_SC_NPROCESSORS_ONLN), QUILLON_BUILD_TYPE, options.pairs);
  std::printf("program: %s\n\n", options.quillon.c_str());
  std::printf(
      "| N | M^2 values | input MiB | quillon ms | floor ms | quillon/floor | "
      "ns/value above floor | peak RSS MiB | pipe: peak RSS MiB | 4*M^2+32*M+4 MiB | pairs |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::fflush(stdout);
}

// What the program may hold with a pipe as its results file: the triangle, 4 M (M + 1) bytes, and
// 4 MiB for itself, with 28 M bytes to spare.
double pipe_bound(const SizeResult& r) {
  const double m = 3.0 * static_cast<double>(r.natom);
  return 4.0 * m * m + 32.0 * m + 4 * mib;
}

void print_row(const SizeResult& r) {
  std::printf("| %lld | %lld | %.1f | %.2f | %.2f | %.3f | %.2f | %.1f | %.1f | %.1f | %d |\n",
              static_cast<long long>(r.natom), static_cast<long long>(r.values),
              static_cast<double>(r.input_bytes) / mib, r.quillon_seconds * 1e3,
              r.floor_seconds * 1e3, r.ratio, r.ns_per_value,
              static_cast<double>(r.peak_rss_bytes) / mib,
              static_cast<double>(r.pipe_rss_bytes) / mib, pipe_bound(r) / mib, r.pairs);
  std::fflush(stdout);
}

const SizeResult* find(const std::vector<SizeResult>& results, std::int64_t natom) {
  for (const SizeResult& r : results) {
    if (r.natom == natom) return &r;
  }
  return nullptr;
}

void print_against(const Options& options, const std::vector<SizeResult>& results) {
  std::printf("\nagainst: %s\n\n", options.against.c_str());
  std::printf(
      "| N | quillon ms | against ms | quillon/against | quillon peak RSS MiB | against peak RSS "
      "MiB | pairs |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const SizeResult& r : results) {
    std::printf("| %lld | %.2f | %.2f | %.3f | %.1f | %.1f | %d |\n",
                static_cast<long long>(r.natom), r.quillon_seconds * 1e3, r.against_seconds * 1e3,
                r.against_ratio, static_cast<double>(r.peak_rss_bytes) / mib,
                static_cast<double>(r.against_rss_bytes) / mib, r.pairs);
  }
  std::fflush(stdout);
}

void print_targets(const std::vector<SizeResult>& results, const Options& options) {
  auto verdict = [](bool met) { return met ? "met" : "NOT MET"; };
  std::printf("\ntargets:\n");
  for (auto [natom, limit] :
       {std::pair<std::int64_t, double>{1000, 1.08}, {2000, 1.08}, {100, 1.5}}) {
    if (const SizeResult* r = find(results, natom)) {
      std::printf("  N = %lld: quillon/floor %.3f <= %.2f: %s\n", static_cast<long long>(natom),
                  r->ratio, limit, verdict(r->ratio <= limit));
    }
  }
  const SizeResult* small = find(results, 300);
  const SizeResult* large = find(results, 2000);
  if (small != nullptr && large != nullptr) {
    double change = large->ns_per_value / small->ns_per_value - 1;
    std::printf(
        "  ns/value above floor, N = 2000 vs N = 300: %.2f vs %.2f (%+.1f %%), within 20 %%: %s\n",
        large->ns_per_value, small->ns_per_value, 100 * change, verdict(std::fabs(change) <= 0.2));
  }
  if (!options.against.empty()) {
    for (std::int64_t natom : {1000, 2000}) {
      if (const SizeResult* r = find(results, natom)) {
        std::printf("  N = %lld: quillon/against %.3f <= 1.01: %s\n", static_cast<long long>(natom),
                    r->against_ratio, verdict(r->against_ratio <= 1.01));
      }
    }
  }
  // A regular results file: nothing of the matrix is held, so the program's size at N = 1.
  if (const SizeResult* own = find(results, 1)) {
    for (const SizeResult& r : results) {
      if (r.natom < 1000) continue;
      const double over = static_cast<double>(r.peak_rss_bytes - own->peak_rss_bytes);
      std::printf("  N = %lld: peak RSS %.1f MiB, %+.2f MiB from N = 1, within 4 MiB: %s\n",
                  static_cast<long long>(r.natom), static_cast<double>(r.peak_rss_bytes) / mib,
                  over / mib, verdict(over <= 4 * mib));
    }
  }
  bool pipe_met = true;
  double worst = -1e300;
  for (const SizeResult& r : results) {
    const double over = static_cast<double>(r.pipe_rss_bytes) - pipe_bound(r);
    worst = std::max(worst, over);
    pipe_met = pipe_met && over <= 0;
  }
  if (!results.empty()) {
    std::printf(
        "  pipe: peak RSS <= 4*M^2 + 32*M + 4 MiB at every N (largest RSS - bound %.1f MiB): "
        "%s\n",
        worst / mib, verdict(pipe_met));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  if (options.sizes_table) {
    print_header(options);
    std::vector<SizeResult> results;
    for (std::int64_t natom : options.sizes) {
      results.push_back(measure(natom, options));
      print_row(results.back());
    }
    print_targets(results, options);
    if (!options.against.empty()) print_against(options, results);
  }
  if (options.micro) {
    std::printf("\n");
    std::fflush(stdout);
    ChildRun micro = run_child({QUILLON_MICROBENCH}, ".", true);
    if (!WIFEXITED(micro.status) || WEXITSTATUS(micro.status) != 0) die("micro-benchmarks failed");
  }
  return 0;
}
