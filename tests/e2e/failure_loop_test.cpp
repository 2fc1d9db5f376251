// The failure loop: the program built with its system services wrapped (tests/fault_injection/)
// runs a calculation once for every call of every service it makes, that call failing with each
// errno the service can give. Every run must end with a documented status and its report, leave
// the inputs as they were, and leave a results file that is a prefix of whole records of the
// complete output, complete when the status is 0.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/report_check.h"
#include "e2e/results_text.h"
#include "fault_injection/services.h"
#include "support/catalogue_lines.h"
#include "support/emulation.h"
#include "support/sanitizers.h"
#include "support/skipped_cases.h"
#include "support/text.h"

namespace quillon::testing {
namespace {

namespace fi = quillon::fault_injection;

// The errnos each service can give, from its manual page, for calls like the program's (on its
// own descriptors, paths and signals). sigaction and sigprocmask fail only for arguments the
// program never passes: their EINVAL checks that the run goes on without them. lseek is not
// here: the runs of the loop never call it (only a standard stream that is the results file asks
// for an offset; EachCutBackGoesByTheRunsOwnCount fails it everywhere else).
struct ServiceErrors {
  std::string_view service;
  std::vector<int> errors;
};
const std::vector<ServiceErrors> system_services = {
    {"read", {EINTR, EIO, EBADF, EISDIR, EINVAL}},
    {"write", {EINTR, EIO, ENOSPC, EFBIG, EDQUOT, EBADF, EPIPE, EAGAIN, EPERM}},
    {"open",
     {EACCES, EROFS, EPERM, ENOENT, ENOTDIR, ENAMETOOLONG, ENXIO, EMFILE, ENFILE, EISDIR, ENOSPC,
      EDQUOT, EINTR, ELOOP, ENOMEM, ETXTBSY, EOVERFLOW, ENODEV}},
    {"close", {EBADF, EINTR, EIO, ENOSPC, EDQUOT}},
    {"ftruncate", {EINTR, EIO, EPERM, EFBIG, EROFS, ETXTBSY, EBADF, EINVAL}},
    {"fstat", {EBADF, EIO, ENOMEM, EOVERFLOW}},
    {"stat", {EACCES, EIO, ELOOP, ENAMETOOLONG, ENOENT, ENOMEM, ENOTDIR, EOVERFLOW}},
    {"flock", {EINTR, ENOLCK, EOPNOTSUPP, EIO, EBADF}},
    {"getcwd", {EACCES, ENOENT, ERANGE, ENOMEM, ENAMETOOLONG}},
    {"access", {EACCES, EROFS, EPERM, ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG, EIO, ENOMEM, ETXTBSY}},
    {"realpath", {EACCES, EIO, ELOOP, ENAMETOOLONG, ENOENT, ENOMEM, ENOTDIR}},
    {"unlink", {EACCES, EBUSY, EIO, EISDIR, ELOOP, ENOENT, EPERM, EROFS}},
    {"fcntl", {EBADF, EINVAL}},
    {"sigaction", {EINVAL}},
    {"sigprocmask", {EINVAL}},
};
// The requests for memory: the C library's allocator, operator new and operator new[].
const std::vector<ServiceErrors> memory_requests = {{"calloc", {ENOMEM}},
                                                    {"malloc", {ENOMEM}},
                                                    {"realloc", {ENOMEM}},
                                                    {"_Znwm", {ENOMEM}},
                                                    {"_Znam", {ENOMEM}}};

// A write that puts half of a record in and then fails: the errnos a device gives there.
const std::vector<int> errors_after_short_write = {ENOSPC, EFBIG, EIO, EINTR};

// The sanitizers make each run about ten times slower, and the emulator (a cross build) runs them
// one at a time (see run_plans): there the writes are sampled more thinly.
#if defined(QUILLON_UNDER_ASAN)
constexpr bool thin_sample = true;
#else
constexpr bool thin_sample = under_emulation;
#endif
constexpr std::uint64_t writes_at_each_end = thin_sample ? 10 : 200;
constexpr std::uint64_t writes_between = thin_sample ? 5 : 50;

std::string fault_binary() { return QUILLON_FAULT_BINARY; }

// A calculation the loop runs: its inputs, its arguments and its complete results.
struct Calculation {
  std::string name;
  int natom = 0;
  std::map<std::string, std::string> inputs;
  std::string full;
  std::optional<std::string> old_results;  // the results file before the run, when there is one
};

Calculation water_example() {
  Calculation water{"water",
                    3,
                    {},
                    file_contents(source_path("examples/water/expected.results")).value_or(""),
                    std::nullopt};
  for (const char* name : {"xtbout", "gradient", "hessian"})
    water.inputs[name] =
        file_contents(source_path(std::string("examples/water/") + name)).value_or("");
  return water;
}

Calculation forty_atoms() {
  return {"40 atoms",
          40,
          {{"xtbout", sample_log()},
           {"gradient", sample_gradient(40)},
           {"hessian", sample_hessian(40)}},
          sample_results(40, true),
          sample_results(41, true)};  // of an earlier, larger run: longer than the new results
}

constexpr const char* results_name = "r.out";

// One run of the fault-injection program: its plan, and the errnos the plan injects.
struct Ending;

struct Plan {
  std::string text;
  std::vector<int> errors;
  int signal = 0;                 // an interruption the plan raises
  const Ending* loses = nullptr;  // the ending one of whose messages the plan keeps from its stream
  const Ending* interrupts = nullptr;  // the ending the plan interrupts once its failure is found
};

std::string fail_item(std::string_view service, std::uint64_t call, int error) {
  return "fail=" + std::string(service) + ":" + std::to_string(call) + ":" + std::to_string(error);
}

// A directory for one worker: the inputs, the count file, and a results file put back as it was
// before every run.
class Workplace {
 public:
  explicit Workplace(const Calculation& calculation) : calculation_(calculation) {
    for (const auto& [name, contents] : calculation.inputs) dir_.write(name, contents);
    counts_path_ = dir_ / "counts";
  }

  struct Run {
    RunResult result;
    std::optional<std::string> results;
    fi::CallCounts counts{};
    std::vector<std::string> changed_inputs;
  };

  // A crash or a quit leaves no core file. `args` in place of the calculation's own, when given.
  Run run(const std::string& plan, const std::vector<std::string>& args = {}) {
    std::filesystem::remove(dir_ / results_name);
    if (calculation_.old_results) dir_.write(results_name, *calculation_.old_results);
    dir_.write("counts", std::string(sizeof(fi::CallCounts), '\0'));
    RunOptions options;
    options.program = fault_binary();
    options.program_is_built = true;
    options.args = {results_name, std::to_string(calculation_.natom), "2"};
    if (!args.empty()) options.args = args;
    options.env = {std::string(fi::plan_variable) + "=count=" + counts_path_ + " " + plan};
    options.limits = {{RLIMIT_CORE, 0}};
    options.timeout_seconds = 60;
    Run run;
    run.result = run_quillon(dir_, options);
    run.results = dir_.read(results_name);
    const std::string counts = file_contents(counts_path_).value_or("");
    if (counts.size() == sizeof run.counts) std::memcpy(&run.counts, counts.data(), counts.size());
    for (const auto& [name, contents] : calculation_.inputs) {
      if (dir_.read(name) == contents) continue;
      run.changed_inputs.push_back(name);
      dir_.write(name, contents);  // for the runs after this one
    }
    return run;
  }

  std::string path_of(const std::string& name) const { return real_path(dir_.path()) + "/" + name; }

  // A run's standard output and error as any workplace's run gives them: this directory's path
  // and the code addresses of the call-stack table (which move from run to run) blotted out.
  std::string messages_of(const Run& run) const {
    std::string text = run.result.out + "\x01" + run.result.err;
    text = replaced(text, real_path(dir_.path()), "{dir}");
    for (std::size_t at = text.find(table_header); at != std::string::npos;) {
      at = text.find('\n', at);
      if (at == std::string::npos || at + 37 > text.size()) break;
      text.replace(at + 20, 16, 16, '-');
      at += 1;
    }
    return text;
  }

 private:
  const Calculation& calculation_;
  ScratchDir dir_;
  std::string counts_path_;
};

std::uint64_t calls_of(const fi::CallCounts& counts, std::string_view service) {
  const std::size_t index = fi::index_of(service);
  return index < fi::services.size() ? counts.calls[index] : 0;
}

// The failure an open's errno gives.
int failure_of_open(int error) {
  switch (error) {
    case ENOENT: return 29;
    case EACCES:
    case EROFS: return 9;
    case ENOTDIR:
    case ENAMETOOLONG: return 43;
    case ENXIO: return 42;
    case EMFILE: return 603;
    default: return 30;
  }
}

bool in(int number, std::initializer_list<int> numbers) {
  return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

// Whether `table` is the call-stack table: its header, then at least one row of the fixed layout
// (image, PC, routine, line, source), whose routine is "Unknown" in the program's own image.
bool is_call_stack_table(const std::string& table) {
  if (!table.starts_with(table_header + "\n") || !table.ends_with("\n")) return false;
  std::size_t rows = 0;
  for (std::size_t at = table_header.size() + 1; at < table.size(); ++rows) {
    const std::size_t end = table.find('\n', at);
    const std::string row = table.substr(at, end - at);
    at = end + 1;
    const std::string unknown_routine = "Unknown          ";
    const std::string line_and_source = "     Unknown  Unknown";
    if (row.size() != 17 + 2 + 16 + 2 + 17 + line_and_source.size() || row[0] == ' ' ||
        row.compare(17, 2, "  ") != 0 || row.find_first_not_of("0123456789ABCDEF", 19) != 35 ||
        row.compare(35, 2, "  ") != 0 || row[37] == ' ' ||
        (row.starts_with("quillon  ") && row.compare(37, 17, unknown_routine) != 0) ||
        row.compare(54, std::string::npos, line_and_source) != 0) {
      return false;
    }
  }
  return rows > 0;
}

// Under the emulator on 64-bit POWER the stack walk of a signal report cannot pass the signal
// frame, and an interruption's table is its header alone: those are counted here and named, with
// the reason, by report_loop.
std::atomic<std::size_t> signal_tables_without_rows{0};

bool is_interruption_table(const std::string& table) {
  if (signal_walk_unreliable && table == table_header + "\n") {
    ++signal_tables_without_rows;
    return true;
  }
  return is_call_stack_table(table);
}

// What is wrong with the ending of an interrupted run: its report and status, and a results file
// left as it was (the signal came before the open's cut) or holding whole records.
std::string fault_in_interruption(const Calculation& calculation, const Workplace::Run& run,
                                  int signal) {
  const RunResult& result = run.result;
  const std::map<int, std::string> reports = {
      {SIGINT, "forrtl: error (69): process interrupted (SIGINT)\n"},
      {SIGTERM, "forrtl: error (78): process killed (SIGTERM)\n"},
      {SIGQUIT, "forrtl: error (79): process quit (SIGQUIT)\n"}};
  const std::string& report = reports.at(signal);
  if (!result.err.starts_with(report) || !is_interruption_table(result.err.substr(report.size())))
    return "not the interruption's report: " + result.err;
  if (signal == SIGQUIT ? result.signal != SIGABRT : result.exit_status != 1 || result.signal != 0)
    return "the interruption's report, and status " + std::to_string(result.exit_status);
  if (!result.out.empty()) return "standard output holds \"" + result.out + "\"";
  if (!run.results || run.results == calculation.old_results) return "";
  return is_whole_record_prefix(*run.results, calculation.full) ? ""
                                                                : "the results end in a record";
}

// How a run of the first round ended (a report or a missing-file message), for the plans built on
// its plan: one of its messages that cannot be written, an interruption after its failure.
struct Ending {
  Plan plan;
  int status = 0;
  std::optional<std::string> results;
  std::string messages;  // as Workplace::messages_of gives them
  std::uint64_t writes = 0;
  std::uint64_t stream_writes = 0;
  std::uint64_t all_calls = 0;
  std::uint64_t failure_at = 0;  // the call, counting all, that the plan failed
};

// What is wrong with a run that ended as `ending` did but could not write one of its messages: the
// message is lost, and nothing else changes.
std::string fault_in_lost_message(const Ending& ending, const Workplace& place,
                                  const Workplace::Run& run) {
  if (run.result.signal != 0) return std::string("ended by ") + strsignal(run.result.signal);
  if (run.result.exit_status != ending.status)
    return "status " + std::to_string(run.result.exit_status) + " where the ending gives " +
           std::to_string(ending.status);
  if (run.results != ending.results) return "other results than the ending's";
  const std::string messages = place.messages_of(run);
  const std::string& all = ending.messages;
  if (messages.size() >= all.size()) return "no message lost: " + run.result.out + run.result.err;
  std::size_t same_start = 0;
  while (same_start < messages.size() && messages[same_start] == all[same_start]) ++same_start;
  std::size_t same_end = 0;
  while (same_end < messages.size() - same_start &&
         messages[messages.size() - 1 - same_end] == all[all.size() - 1 - same_end]) {
    ++same_end;
  }
  if (same_start + same_end == messages.size()) return "";
  return "not the ending's messages less one: " + run.result.out + run.result.err;
}

// What is wrong with a run that was to end as `ending` did, `signal` coming after its failure.
// Once a write has failed, that failure alone ends the run, with its report. After another
// failure, before its report begins, the interruption may still end the run its own way.
std::string fault_in_late_interruption(const Calculation& calculation, const Ending& ending,
                                       const Workplace& place, const Workplace::Run& run,
                                       int signal) {
  const bool write_failed = ending.plan.text.starts_with(" fail=write:");
  if (!write_failed && run.result.err.starts_with("forrtl: error ("))
    return fault_in_interruption(calculation, run, signal);
  if (run.result.signal != 0) return std::string("ended by ") + strsignal(run.result.signal);
  if (run.result.exit_status != ending.status)
    return "status " + std::to_string(run.result.exit_status) + " where the ending gives " +
           std::to_string(ending.status) + ": " + run.result.err;
  if (run.results != ending.results) {
    const bool torn = run.results && !run.results->empty() && run.results->back() != '\n';
    return torn ? "the results end in a record" : "other results than the ending's";
  }
  if (place.messages_of(run) != ending.messages) return "other messages: " + run.result.err;
  return "";
}

// What is wrong with a run of `calculation` in `place` under `plan`; empty when nothing is.
std::string fault_in(const Calculation& calculation, const Workplace& place,
                     const Workplace::Run& run, const Plan& plan) {
  const RunResult& result = run.result;
  const std::vector<int>& errors = plan.errors;
  if (result.timed_out) return "the run did not end";
  if (!run.changed_inputs.empty()) return run.changed_inputs.front() + " changed";
  if (plan.loses != nullptr) return fault_in_lost_message(*plan.loses, place, run);
  if (plan.interrupts != nullptr)
    return fault_in_late_interruption(calculation, *plan.interrupts, place, run, plan.signal);
  if (plan.signal != 0 && result.err.starts_with("forrtl: error ("))
    return fault_in_interruption(calculation, run, plan.signal);
  // Before the handlers are in place a signal takes its default action; the run has not yet
  // touched a file.
  if (plan.signal != 0 && result.signal == plan.signal && result.out.empty() &&
      result.err.empty()) {
    return run.results == calculation.old_results ? "" : "a signal before the start";
  }
  if (result.signal != 0) return std::string("ended by ") + strsignal(result.signal);
  const int status = result.exit_status;
  const std::optional<std::string>& results = run.results;
  if (status == 0) {
    if (!result.out.empty() || !result.err.empty()) return "status 0 with messages: " + result.err;
    return results == calculation.full ? "" : "status 0 without the complete results";
  }
  if (status == 1) {
    // A missing-file stop: its message, and the records written before it.
    const std::map<std::string, std::size_t> records_before = {
        {"xtbout", 0},
        {"gradient", 1},
        {"hessian", 3 + 4 * static_cast<std::size_t>(calculation.natom)}};
    for (const auto& [name, count] : records_before) {
      if (result.out != " Error: " + name + " is not existed in current folder!\n") continue;
      std::size_t end = 0;
      for (std::size_t i = 0; i < count; ++i) end = calculation.full.find('\n', end) + 1;
      if (!result.err.empty()) return "a missing-file stop with a report: " + result.err;
      return results == calculation.full.substr(0, end) ? "" : "a missing-file stop's results";
    }
    return "status 1 without a missing-file message: \"" + result.out + "\" " + result.err;
  }

  // A fatal failure: the system error line when there is one, the report line, the table.
  if (!result.out.empty()) return "standard output holds \"" + result.out + "\"";
  std::string err = result.err;
  std::optional<int> system_error;
  if (err.starts_with("forrtl: ") && !err.starts_with("forrtl: severe (")) {
    const std::string line = err.substr(8, err.find('\n') - 8);
    for (int error : errors) {
      if (line == strerror(error)) system_error = error;
    }
    if (!system_error) return "a system error line of no injected errno: " + line;
    err.erase(0, err.find('\n') + 1);
  }
  const std::string lead = "forrtl: severe (";
  const int number = err.starts_with(lead) ? std::atoi(err.c_str() + lead.size()) : -1;
  if (number % 256 != status) return "status " + std::to_string(status) + " with " + result.err;
  const std::size_t line_end = err.find('\n');
  const std::string line = err.substr(0, line_end + 1);
  bool known = false;
  for (const auto& [unit, file] : {std::pair{11, std::string(results_name)},
                                   {10, "xtbout"},
                                   {10, "gradient"},
                                   {10, "hessian"}}) {
    const std::string path = place.path_of(file);
    known = known || line == catalogue_line(number, {unit, path});
  }
  if (!known) return "a report line not of the catalogue: " + result.err;
  if (!is_call_stack_table(err.substr(line_end + 1))) return "no call-stack table: " + result.err;
  // The failures that always carry the system's error code, and those that never do.
  if (in(number, {9, 29, 39, 42, 603}) && !system_error)
    return "no system error line: " + result.err;
  if (in(number, {24, 41, 47, 59, 64, 98, 179}) && system_error)
    return "a system error line for " + std::to_string(number);
  if (in(number, {9, 29, 42, 43, 603}) && system_error &&
      failure_of_open(*system_error) != number) {
    return "an open failing with " + std::string(strerrorname_np(*system_error)) + " reported as " +
           std::to_string(number);
  }
  // The results file: untouched when its open failed or gave a descriptor for reading only, or
  // when the run ended before the open's cut; whole records otherwise.
  const bool open_failed =
      in(number, {9, 29, 30, 38, 42, 43, 47, 603}) || calls_of(run.counts, "ftruncate") == 0;
  if (results == calculation.old_results && open_failed) return "";
  if (!results) return "no results file";
  return is_whole_record_prefix(*results, calculation.full) ? "" : "the results end in a record";
}

// The calls of a service that the loop fails: every one, except for long runs of writes, where it
// takes the first and the last ones and a spread between.
std::vector<std::uint64_t> calls_to_fail(std::string_view service, std::uint64_t count) {
  std::vector<std::uint64_t> calls;
  const bool sampled = service == "write" && count > 2 * writes_at_each_end + writes_between;
  const std::uint64_t step = sampled ? (count - 2 * writes_at_each_end) / writes_between + 1 : 1;
  for (std::uint64_t call = 1; call <= count; ++call) {
    const bool at_end = call <= writes_at_each_end || call > count - writes_at_each_end;
    if (!sampled || at_end || call % step == 0) calls.push_back(call);
  }
  return calls;
}

// The plans of one round: each call of each service that the counts show, with each of its errnos
// (and, for a write, after half of it went in). A service with no calls is reached by a second
// round on top of a plan of this one that leads to it.
std::vector<Plan> plans_over(const fi::CallCounts& counts, const Plan& base,
                             const std::vector<ServiceErrors>& table,
                             std::string_view only_service = {}) {
  std::vector<Plan> plans;
  for (const ServiceErrors& entry : table) {
    if (!only_service.empty() && entry.service != only_service) continue;
    for (std::uint64_t call : calls_to_fail(entry.service, calls_of(counts, entry.service))) {
      for (int error : entry.errors) {
        plans.push_back(base);
        plans.back().text.append(" ").append(fail_item(entry.service, call, error));
        plans.back().errors.push_back(error);
      }
      if (entry.service != "write") continue;
      for (int error : errors_after_short_write) {
        plans.push_back(base);
        plans.back().text.append(" short=write:").append(std::to_string(call));
        plans.back().text.append(" ").append(fail_item("write", call + 1, error));
        plans.back().errors.push_back(error);
      }
    }
  }
  return plans;
}

// Plans that raise `signal` at each call of each service that the counts show (the writes
// sampled as above), and at a write that follows one that put half a record in.
std::vector<Plan> interruptions_over(const fi::CallCounts& counts, int signal) {
  std::vector<Plan> plans;
  auto raise_at = [signal](std::string_view service, std::uint64_t call) {
    return "raise=" + std::string(service) + ":" + std::to_string(call) + ":" +
           std::to_string(signal);
  };
  for (std::string_view service : fi::services) {
    for (std::uint64_t call : calls_to_fail(service, calls_of(counts, service))) {
      plans.push_back({raise_at(service, call), {}, signal});
      if (service != "write") continue;
      plans.push_back(
          {"short=write:" + std::to_string(call) + " " + raise_at("write", call + 1), {}, signal});
    }
  }
  return plans;
}

struct LoopTotals {
  std::size_t runs = 0;
  std::map<int, std::size_t> statuses;  // a signal that ended a run as its negative
  std::vector<std::string> faults;      // "plan: what is wrong"
  // For each service the clean run never called: a plan whose run called it, and its counts.
  std::map<std::string, std::pair<Plan, fi::CallCounts>> leads;
  // For each status other than 0 and each service whose failure gave it, the first plan without a
  // short write that ended so.
  std::map<std::pair<int, std::string>, Ending> endings;
};

// Runs every plan, spread over workers, and judges each run.
void run_plans(const Calculation& calculation, const std::vector<Plan>& plans,
               const fi::CallCounts& clean_counts, LoopTotals& totals) {
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    Workplace place(calculation);
    for (std::size_t i = next++; i < plans.size(); i = next++) {
      const Workplace::Run run = place.run(plans[i].text);
      const std::string fault = fault_in(calculation, place, run, plans[i]);
      std::lock_guard<std::mutex> held(lock);
      ++totals.runs;
      ++totals.statuses[run.result.signal != 0 ? -run.result.signal : run.result.exit_status];
      if (!fault.empty()) totals.faults.push_back(plans[i].text + ": " + fault);
      for (std::string_view service : fi::services) {
        const std::string name(service);
        if (calls_of(clean_counts, service) == 0 && calls_of(run.counts, service) > 0 &&
            (!totals.leads.contains(name) || totals.leads[name].first.text > plans[i].text)) {
          totals.leads[name] = {plans[i], run.counts};
        }
      }
      const int status = run.result.exit_status;
      const bool plain = plans[i].text.find("short=") == std::string::npos &&
                         plans[i].signal == 0 && plans[i].loses == nullptr &&
                         plans[i].interrupts == nullptr;
      const std::string& text = plans[i].text;
      const std::pair<int, std::string> ending{status, text.substr(0, text.find(':'))};
      if (fault.empty() && plain && status > 0 &&
          (!totals.endings.contains(ending) || totals.endings[ending].plan.text > text)) {
        totals.endings[ending] = {plans[i],
                                  status,
                                  run.results,
                                  place.messages_of(run),
                                  calls_of(run.counts, "write"),
                                  run.counts.standard_stream_writes,
                                  run.counts.all_calls,
                                  run.counts.first_failure_at};
      }
    }
  };
  // qemu-user's fork in a process with several threads can leave the child stuck on a lock that
  // another thread held, before it starts the program: under the emulator one worker runs them.
  const unsigned workers =
      under_emulation ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
}

// The run that nothing fails, with the counts of its calls.
Workplace::Run clean_run(const Calculation& calculation) {
  Workplace place(calculation);
  Workplace::Run clean = place.run("");
  EXPECT_EQ(fault_in(calculation, place, clean, {}), "");
  EXPECT_EQ(clean.result.exit_status, 0);
  for (std::string_view service : {"read", "write", "open", "close", "stat", "fstat"})
    EXPECT_GT(calls_of(clean.counts, service), 0u) << service << " is not wrapped";
  return clean;
}

// Prints the size of a loop and the statuses its runs ended with, and fails with its faults.
void report_loop(const std::string& title, const LoopTotals& totals,
                 std::chrono::steady_clock::time_point start) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string statuses;
  for (const auto& [status, count] : totals.statuses) {
    statuses.append(status < 0 ? " signal " : " ").append(std::to_string(std::abs(status)));
    statuses.append(":").append(std::to_string(count));
  }
  std::printf("%s, %zu runs in %.1f s; statuses%s\n", title.c_str(), totals.runs, seconds,
              statuses.c_str());
  if (const std::size_t rowless = signal_tables_without_rows.exchange(0); rowless > 0) {
    std::printf("[ LEFT OUT ] the call-stack rows of %zu interruption reports: %s\n", rowless,
                signal_frame_unseen_reason);
    ::testing::Test::RecordProperty("signal_tables_without_rows", static_cast<int>(rowless));
  }
  std::vector<std::string> faults = totals.faults;
  std::sort(faults.begin(), faults.end());
  std::string listed;
  for (std::size_t i = 0; i < std::min<std::size_t>(faults.size(), 30); ++i)
    listed += faults[i] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " runs broke a promise:\n" << listed;
}

// Fails every call of every service in `table` in turn; returns the services of the table that no
// run called.
std::set<std::string> run_failure_loop(const Calculation& calculation,
                                       const std::vector<ServiceErrors>& table,
                                       bool interrupt_endings = false) {
  const auto start = std::chrono::steady_clock::now();
  const Workplace::Run clean = clean_run(calculation);
  std::set<std::string> unreached;
  if (clean.result.exit_status != 0) return unreached;

  const std::vector<Plan> first = plans_over(clean.counts, {}, table);
  LoopTotals totals;
  run_plans(calculation, first, clean.counts, totals);
  // The services that only a failure reaches (the cut back, the removal of a refused file): each
  // call of theirs fails on top of the first plan that leads to it.
  std::vector<Plan> second;
  for (const ServiceErrors& entry : table) {
    if (calls_of(clean.counts, entry.service) > 0) continue;
    const auto lead = totals.leads.find(std::string(entry.service));
    if (lead == totals.leads.end()) {
      unreached.emplace(entry.service);
      continue;
    }
    std::vector<Plan> more =
        plans_over(lead->second.second, lead->second.first, table, entry.service);
    second.insert(second.end(), more.begin(), more.end());
  }
  run_plans(calculation, second, clean.counts, totals);
  // Each ending's messages, each write of them failing in turn (they are written last); or each
  // fatal ending interrupted at each call after its failure.
  std::vector<Plan> third;
  for (const auto& [key, ending] : totals.endings) {
    if (interrupt_endings) break;
    for (std::uint64_t call = ending.writes - ending.stream_writes + 1; call <= ending.writes;
         ++call) {
      for (int error : {EIO, ENOSPC, EPIPE, EAGAIN}) {
        third.push_back(ending.plan);
        third.back().text.append(" ").append(fail_item("write", call, error));
        third.back().loses = &ending;
      }
    }
  }
  for (const auto& [key, ending] : totals.endings) {
    if (!interrupt_endings || ending.status == 1 || ending.failure_at == 0) continue;
    for (std::uint64_t call = ending.failure_at + 1; call <= ending.all_calls; ++call) {
      for (int signal : {SIGINT, SIGTERM, SIGQUIT}) {
        third.push_back(ending.plan);
        third.back().text.append(" raise=any:").append(std::to_string(call));
        third.back().text.append(":").append(std::to_string(signal));
        third.back().interrupts = &ending;
        third.back().signal = signal;
      }
    }
  }
  run_plans(calculation, third, clean.counts, totals);
  std::string title =
      "failure loop, " + calculation.name + ": " + std::to_string(first.size()) +
      " calls x errnos, " + std::to_string(second.size()) + " more on top of a first failure, " +
      std::to_string(third.size()) +
      (interrupt_endings ? " interrupting an ending" : " failing a message's write");
  for (const std::string& service : unreached)
    title.append(", ").append(service).append(" never called");
  report_loop(title, totals, start);
  return unreached;
}

// The water example's results file is new: a failure reaches every service, the removal of a
// refused new file included.
TEST(FailureLoop, EveryFailingCallOfTheWaterExampleEndsAsDocumented) {
  EXPECT_EQ(run_failure_loop(water_example(), system_services), std::set<std::string>{});
}

// Over an older, longer results file (which is never removed).
TEST(FailureLoop, EveryFailingCallOfFortyAtomsEndsAsDocumented) {
  run_failure_loop(forty_atoms(), system_services);
}

// Each way the water example's run can fail, interrupted by SIGINT, SIGTERM and SIGQUIT at each
// call after the failure.
TEST(FailureLoop, AnInterruptionAfterAFailureLeavesAFailedWriteItsReport) {
  run_failure_loop(water_example(), system_services, true);
}

// Every request for memory refused in turn: each ends the run with the catalogue's memory
// failure (41, or 98 for a record's buffer) and whole records, never with an abort.
TEST(FailureLoop, EveryRefusedMemoryRequestEndsAsDocumented) {
  run_failure_loop(water_example(), memory_requests);
  run_failure_loop(forty_atoms(), memory_requests);
}

// The first `count` records of `full`.
std::string first_records(const std::string& full, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < count; ++i) end = full.find('\n', end) + 1;
  return full.substr(0, end);
}

void expect_records(const std::optional<std::string>& results, const std::string& expected) {
  ASSERT_TRUE(results.has_value()) << "no results file";
  const bool torn = !results->empty() && results->back() != '\n';
  EXPECT_TRUE(*results == expected) << results->size() << " bytes instead of " << expected.size()
                                    << (torn ? ", the last record torn" : "");
}

// SIGINT, SIGTERM and SIGQUIT raised at each call the program makes: whenever it comes, an
// interruption ends the run with its report and whole records, or, once every record is in,
// changes nothing.
TEST(FailureLoop, AnInterruptionAtAnyCallEndsAsDocumented) {
  for (const Calculation& calculation : {water_example(), forty_atoms()}) {
    const auto start = std::chrono::steady_clock::now();
    const Workplace::Run clean = clean_run(calculation);
    if (HasFailure()) return;
    LoopTotals totals;
    std::size_t plans = 0;
    for (int signal : {SIGINT, SIGTERM, SIGQUIT}) {
      const std::vector<Plan> interruptions = interruptions_over(clean.counts, signal);
      plans += interruptions.size();
      run_plans(calculation, interruptions, clean.counts, totals);
    }
    report_loop("interruption loop, " + calculation.name + ": " + std::to_string(plans) +
                    " calls x signals",
                totals, start);
  }
}

// Write `short_write` puts half a record of the zero blocks in; the failure that follows lands in
// the middle of a record, after the records that the writes before it put in whole. (It comes
// before the triangle, whose records are provisional while the Hessian file is read: a failed
// write there waits for the rest of the read, and a signal then is an interruption of the read,
// tested in hessian_endings_test.cpp.)
constexpr std::uint64_t short_write = 100;
constexpr std::size_t whole_before = short_write - 1;

// A failed write after half a record cuts the file back to its whole records; an interruption
// that comes during that cut back must neither leave the half record nor replace the report.
TEST(FailureLoop, ASignalDuringTheCutBackOfAFailedWriteLeavesWholeRecordsAndOneReport) {
  const Calculation calculation = forty_atoms();
  Workplace place(calculation);
  const std::string failed_write = "short=write:" + std::to_string(short_write) + " " +
                                   fail_item("write", short_write + 1, ENOSPC);
  // The cut back's call: the cut (the run's second ftruncate).
  for (const char* at : {"ftruncate:2"}) {
    for (int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " at " + at);
      const Workplace::Run run =
          place.run(failed_write + " raise=" + at + ":" + std::to_string(signal));

      EXPECT_EQ(run.result.exit_status, 38);
      EXPECT_EQ(report_head(run.result.err),
                "forrtl: No space left on device\nforrtl: severe (38): error during write, unit "
                "11, file " +
                    place.path_of(results_name) + "\n");
      EXPECT_EQ(fault_in(calculation, place, run, {"", {ENOSPC}}), "");
      expect_records(run.results, first_records(calculation.full, whole_before));
    }
  }
}

// A crash (a fault signal, or the stack overflowing) in the middle of a record leaves the records
// before it, and the run still ends by the signal, without a report.
TEST(FailureLoop, ACrashInTheMiddleOfARecordLeavesWholeRecordsAndEndsByItsSignal) {
#if defined(QUILLON_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer catches the fault signals itself and ends the run its own way";
#endif
  const Calculation calculation = forty_atoms();
  Workplace place(calculation);
  struct Case {
    std::string crash;
    int signal;
  };
  std::vector<Case> cases = {{"overflow=write:" + std::to_string(short_write + 1), SIGSEGV}};
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    cases.push_back(
        {"raise=write:" + std::to_string(short_write + 1) + ":" + std::to_string(signal), signal});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crash);
    const Workplace::Run run =
        place.run("short=write:" + std::to_string(short_write) + " " + c.crash);

    EXPECT_EQ(run.result.signal, c.signal);
    EXPECT_EQ(run.result.err, "");
    expect_records(run.results, first_records(calculation.full, whole_before));
    EXPECT_TRUE(run.changed_inputs.empty());
  }
}

// `err` with each call-stack table in it (from its header to the next report or the end) replaced
// by "{table}", when it is one of the fixed layout.
std::string with_tables_marked(std::string err) {
  for (std::size_t at = err.find(table_header); at != std::string::npos;
       at = err.find(table_header, at + 1)) {
    const std::size_t end = std::min(err.find("forrtl: ", at), err.size());
    if (is_call_stack_table(err.substr(at, end - at))) err.replace(at, end - at, "{table}");
  }
  return err;
}

// One fault of a user's machine, each under its plan, on the water example: how the run ends,
// all that it writes to standard error, and the whole records it leaves.
TEST(FailureLoop, EachSingleFaultOfTheMachineEndsAsDocumented) {
  const Calculation calculation = water_example();
  const std::size_t every_record = lines_of(calculation.full).size();
  const std::string read_failure =
      "forrtl: Input/output error\n"
      "forrtl: severe (39): error during read, unit 10, file {dir}/xtbout\n{table}";
  struct Case {
    const char* condition;
    std::string plan;
    std::vector<std::string> args;  // empty: the calculation's own
    int ending;                     // the exit status, or minus the signal that ends the run
    std::string err;                // "{dir}": the run's directory; "{table}": a call-stack table
    std::optional<std::size_t> records;  // of the complete output; none: no results file
  };
  const Case cases[] = {
      // The rest of a write that takes part of its text is written: the report arrives whole.
      {"each write of a report takes one byte first",
       "fail=read:1:5 short=write:1:1 short=write:2:1",
       {},
       39,
       read_failure,
       0},
      // A write that takes nothing would take nothing again: it is a full device.
      {"the answer's write takes nothing",
       "short=write:1:0",
       {"--help"},
       1,
       "quillon: cannot write to standard output: No space left on device\n",
       std::nullopt},
      // The report's writes take nothing too: it is lost, and the status stays.
      {"every write takes nothing", "short=write:1+:0", {}, 38, "", 0},
      {"every lock is refused (a file system without locks)",
       "fail=flock:1+:" + std::to_string(ENOLCK),
       {},
       0,
       "",
       every_record},
      {"a refused new file whose removal gets no memory for its real path",
       "fail=access:1:" + std::to_string(EACCES) + " fail=realpath:1:" + std::to_string(ENOMEM),
       {},
       41,
       "forrtl: severe (41): insufficient virtual memory\n{table}",
       0},
      // The first close of the run's ending is the results file's.
      {"a failure, then a failing close of the results file",
       "fail=read:1:5 fail=close:1:5",
       {},
       28,
       read_failure + "forrtl: severe (28): CLOSE error, unit 11, file {dir}/r.out\n{table}",
       0},
      // The normal end: every record is in, and the fourth close is the results file's.
      {"SIGINT while the files are closed at the end",
       "raise=close:4:" + std::to_string(SIGINT),
       {},
       0,
       "",
       every_record},
      {"SIGHUP while the signals are being blocked at the end",
       "raise=sigprocmask:1:" + std::to_string(SIGHUP),
       {},
       0,
       "",
       every_record},
      {"SIGSEGV raised while the files are closed at the end",
       "raise=close:4:" + std::to_string(SIGSEGV),
       {},
       -SIGSEGV,
       "",
       every_record},
      {"a stack overflow while the files are closed at the end",
       "overflow=close:4",
       {},
       -SIGSEGV,
       "",
       every_record},
      // The run's calls of stat: the results name (1), the three inputs after the open (2 to 4),
      // then the log's existence test (5).
      {"the new results file's identity is refused: the file the open created goes again",
       "fail=fstat:1:" + std::to_string(EIO),
       {},
       30,
       "forrtl: Input/output error\n"
       "forrtl: severe (30): open failure, unit 11, file {dir}/r.out\n{table}",
       std::nullopt},
      // The inputs' names are formed (getcwd 2 to 4) before the results file is opened.
      {"no memory for the working directory while the inputs' names are formed",
       "fail=getcwd:2:" + std::to_string(ENOMEM),
       {},
       41,
       "forrtl: severe (41): insufficient virtual memory\n{table}",
       std::nullopt},
      // Nothing can be examined: the open creates the file only where nothing is at the name.
      {"no file's status can be had: the file the open created at the name goes again",
       "fail=stat:1+:" + std::to_string(EPERM) + " fail=fstat:1+:" + std::to_string(EPERM),
       {},
       30,
       "forrtl: Operation not permitted\n"
       "forrtl: severe (30): open failure, unit 11, file {dir}/r.out\n{table}",
       std::nullopt},
      {"the new results file's identity is interrupted, and asked again",
       "fail=fstat:1:" + std::to_string(EINTR),
       {},
       0,
       "",
       every_record},
      {"the open's cut is interrupted, and made again",
       "fail=ftruncate:1:" + std::to_string(EINTR),
       {},
       0,
       "",
       every_record},
      {"the log's existence test is interrupted, and made again",
       "fail=stat:5:" + std::to_string(EINTR),
       {},
       0,
       "",
       every_record},
      // Not missing: the open says what is wrong.
      {"the log cannot be examined, nor opened",
       "fail=stat:5:" + std::to_string(EIO) + " fail=open:2:" + std::to_string(EIO),
       {},
       30,
       "forrtl: Input/output error\n"
       "forrtl: severe (30): open failure, unit 10, file {dir}/xtbout\n{table}",
       0},
      // The log named as the results file: its test before the open (stat 2) is interrupted.
      {"the same-file test of an input is interrupted, and made again",
       "fail=stat:2:" + std::to_string(EINTR),
       {"xtbout", "3", "2"},
       43,
       "forrtl: severe (43): file name specification error, unit 11, file {dir}/xtbout\n{table}",
       std::nullopt},
  };
  Workplace place(calculation);
  SkippedCases skipped(std::size(cases));
#if defined(QUILLON_UNDER_ASAN)
  const std::string crash_skip =
      "AddressSanitizer catches the fault signals itself and ends the run its own way";
#else
  const std::string crash_skip;
#endif
  for (const Case& c : cases) {
    if (skipped.skip(c.condition, c.ending == -SIGSEGV ? crash_skip : "")) continue;
    SCOPED_TRACE(std::string(c.condition) + ": " + c.plan);
    const Workplace::Run run = place.run(c.plan, c.args);

    EXPECT_FALSE(run.result.timed_out) << "the run did not end";
    EXPECT_EQ(run.result.signal != 0 ? -run.result.signal : run.result.exit_status, c.ending);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(with_tables_marked(run.result.err), replaced(c.err, "{dir}/", place.path_of("")));
    if (c.records) {
      expect_records(run.results, first_records(calculation.full, *c.records));
    } else {
      EXPECT_FALSE(run.results.has_value()) << "a results file";
    }
    EXPECT_TRUE(run.changed_inputs.empty());
  }
}

// The water example with its last Hessian value spoiled ("abc"): the read fails in the last row,
// when the triangle records of the rows before it are in the file.
Calculation water_with_a_bad_last_value() {
  Calculation water = water_example();
  water.name = "water, its last Hessian value spoiled";
  std::string& hessian = water.inputs["hessian"];
  const std::size_t end = hessian.find_last_not_of(" \n") + 1;
  const std::size_t start = hessian.find_last_of(' ', end) + 1;
  hessian.replace(start, end - start, "abc");
  return water;
}

// Every cut back goes by the run's own count of what its writes took, never by an offset asked of
// the system: with lseek refused everywhere a run ends as it does without the refusal. A cut that
// is interrupted is made again; one that the system refuses cannot be mended, and the file keeps
// the whole records its writes put in it, with the first failure's report.
TEST(FailureLoop, EachCutBackGoesByTheRunsOwnCount) {
  const Calculation calculation = water_with_a_bad_last_value();
  // The records: the energy record (write 1), the gradient's (2 to 4) and the zero blocks' (5 to
  // 15), then the triangle's, 12 of them (rows 1 to 8) before the read meets the bad value.
  constexpr std::size_t zero_blocks_end = 15;
  constexpr std::size_t before_bad_value = 27;
  const std::string no_offset = " fail=lseek:1+:" + std::to_string(EPERM);
  const std::string refused_cut = " fail=ftruncate:2+:" + std::to_string(EIO);
  const std::string bad_value =
      "forrtl: severe (59): list-directed I/O syntax error, unit 10, file {dir}/hessian\n{table}";
  const std::string too_large =
      "forrtl: File too large\n"
      "forrtl: severe (38): error during write, unit 11, file {dir}/r.out\n{table}";
  const std::string terminated = "forrtl: error (78): process killed (SIGTERM)\n{table}";
  const std::string sigterm_at_write_20 = "raise=write:20:" + std::to_string(SIGTERM);
  // A write that puts half a record in, and the next one (its rest) failing past a file-size
  // limit: in a gradient record, and in the triangle's fifth.
  const std::string limit_in_gradient = "short=write:3 fail=write:4:" + std::to_string(EFBIG);
  const std::string limit_in_triangle = "short=write:20 fail=write:21:" + std::to_string(EFBIG);
  struct Case {
    const char* condition;
    std::string plan;
    int status;
    std::string err;      // "{dir}": the run's directory; "{table}": a call-stack table
    std::size_t records;  // of the complete output
  };
  const Case cases[] = {
      {"the bad value, lseek refused", no_offset.substr(1), 59, bad_value, zero_blocks_end},
      {"SIGTERM while the triangle streams, lseek refused", sigterm_at_write_20 + no_offset, 1,
       terminated, zero_blocks_end},
      {"a file-size limit in a gradient record, lseek refused", limit_in_gradient + no_offset, 38,
       too_large, 2},
      {"a file-size limit in the triangle, then the bad value, lseek refused",
       limit_in_triangle + no_offset, 59, bad_value, zero_blocks_end},
      {"the cut back is interrupted, and made again", "fail=ftruncate:2:" + std::to_string(EINTR),
       59, bad_value, zero_blocks_end},
      {"the cut back is refused", refused_cut.substr(1), 59, bad_value, before_bad_value},
      {"SIGTERM while the triangle streams, the cut back refused",
       sigterm_at_write_20 + refused_cut, 1, terminated, 19},
      {"a file-size limit in the triangle, cut back to whole records, then the bad value and a "
       "refused cut",
       limit_in_triangle + " fail=ftruncate:3+:" + std::to_string(EIO), 59, bad_value, 19},
  };
  Workplace place(calculation);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.condition) + ": " + c.plan);
    const Workplace::Run run = place.run(c.plan);

    EXPECT_FALSE(run.result.timed_out) << "the run did not end";
    EXPECT_EQ(run.result.signal, 0) << strsignal(run.result.signal);
    EXPECT_EQ(run.result.exit_status, c.status);
    EXPECT_EQ(run.result.out, "");
    std::string err = run.result.err;
    const std::size_t table = err.find(table_header);
    if (table != std::string::npos && is_interruption_table(err.substr(table)))
      err.replace(table, std::string::npos, "{table}");
    EXPECT_EQ(err, replaced(c.err, "{dir}/", place.path_of("")));
    expect_records(run.results, first_records(calculation.full, c.records));
    EXPECT_TRUE(run.changed_inputs.empty());
  }
}

}  // namespace
}  // namespace quillon::testing
