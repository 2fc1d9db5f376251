// The three stages against the real binary: the energy line of the log, the gradient and Hessian
// files, and the records each leaves in the results file, after a whole run or at a stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/results_text.h"
#include "support/run_cases.h"

namespace quillon::testing {
namespace {

// The field of a small whole number v (0-9) as the tests write it ("v.0").
std::string whole(int v) { return v == 0 ? zero : short_field(std::to_string(v), 1); }

struct Outcome {
  int status;
  std::string out;
  std::string head;  // standard error before the call-stack table
  std::optional<std::string> results;
};

Outcome run_in(const ScratchDir& dir, std::vector<std::string> args,
               std::vector<std::string> env = {}) {
  RunOptions options;
  options.args = args;
  options.env = std::move(env);
  RunResult run = run_quillon(dir, options);
  return {run.exit_status, run.out, report_head(run.err), dir.read(args[0])};
}

TEST(ResultsLayout, WorkedExampleOfOneAtomFirstOrder) {
  ScratchDir dir;
  dir.write("xtbout", sample_log("      -5.070544440612"));
  dir.write("gradient", "$grad\n  cycle = 1\n  0.0 0.0 0.0 o\n  0.001 -2.5e-7 -0\n$end\n");
  Outcome run = run_in(dir, {"r.txt", "1", "1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.head, "");
  EXPECT_EQ(run.results,
            " -0.507054444061D+01  0.000000000000D+00  0.000000000000D+00  0.000000000000D+00\n"
            "  0.100000000000D-02 -0.250000000000D-06  0.000000000000D+00\n");
}

TEST(ResultsLayout, TwoAtomsSecondOrder) {
  ScratchDir dir;
  write_sample_inputs(dir, 2);
  Outcome run = run_in(dir, {"r.txt", "2", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.head, "");
  const std::string zeros = "  0.000000000000D+00  0.000000000000D+00  0.000000000000D+00\n";
  EXPECT_EQ(
      run.results,
      " -0.507054444061D+01  0.000000000000D+00  0.000000000000D+00  0.000000000000D+00\n"
      "  0.100000000000D-02 -0.250000000000D-03  0.300000000000D-05\n"
      "  0.200000000000D-02 -0.350000000000D-03  0.400000000000D-05\n" +
          zeros + zeros +                                  // POLAR
          zeros + zeros + zeros + zeros + zeros + zeros +  // DDIP
          "  0.100100000000D+01  0.200100000000D+01  0.200200000000D+01\n"
          "  0.300100000000D+01  0.300200000000D+01  0.300300000000D+01\n"
          "  0.400100000000D+01  0.400200000000D+01  0.400300000000D+01\n"
          "  0.400400000000D+01  0.500100000000D+01  0.500200000000D+01\n"  // row 5 starts here
          "  0.500300000000D+01  0.500400000000D+01  0.500500000000D+01\n"
          "  0.600100000000D+01  0.600200000000D+01  0.600300000000D+01\n"
          "  0.600400000000D+01  0.600500000000D+01  0.600600000000D+01\n");
}

TEST(ResultsLayout, SecondOrderRecordCounts) {
  struct Case {
    int natom;
    std::size_t records;
  };
  for (Case c : {Case{1, 9}, Case{2, 18}, Case{3, 30}, Case{10, 198}}) {
    SCOPED_TRACE(c.natom);
    ScratchDir dir;
    write_sample_inputs(dir, c.natom);
    Outcome run = run_in(dir, {"r.txt", std::to_string(c.natom), "2"});
    EXPECT_EQ(run.status, 0) << run.head;
    ASSERT_TRUE(run.results);
    EXPECT_EQ(static_cast<std::size_t>(std::count(run.results->begin(), run.results->end(), '\n')),
              c.records);
    EXPECT_EQ(run.results, sample_results(c.natom, true));
  }
}

// Any order but 2 ends after the gradient stage: the Hessian file is never looked for.
TEST(ResultsLayout, OrdersOtherThanTwoStopAfterTheGradient) {
  for (const char* norder : {"0", "1", "3", "-1", "-2", "22"}) {
    SCOPED_TRACE(norder);
    ScratchDir dir;
    write_sample_inputs(dir, 2, false);
    Outcome run = run_in(dir, {"r.txt", "2", norder});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.head, "");
    EXPECT_EQ(run.results, sample_results(2, false));
  }
}

// Every atom count below one, down to the bottom of the 32-bit range: no gradient records, and
// for order 2 empty DDIP and triangle records. In the sanitizer build any overflow on the way
// would end the run with a sanitizer report instead (its checks are fatal there).
TEST(ResultsLayout, NoAtoms) {
  const std::string energy = energy_record(sample_energy);
  const std::string up_to_ddip = energy + zero_records(2) + "\n";
  struct Case {
    std::string natom;
    std::string norder;
    std::string hessian;  // none when empty
    int status;
    std::string results;
  };
  const Case cases[] = {
      {"0", "1", "", 0, energy},
      {"-4", "1", "", 0, energy},
      {"-2147483648", "1", "", 0, energy},
      // Energy, two POLAR records, one empty DDIP record, one empty triangle record.
      {"0", "2", "$hessian\nany ' text (\n", 0, up_to_ddip + "\n"},
      {"-1", "2", "$hessian\n\n", 0, up_to_ddip + "\n"},
      {"-2147483648", "2", "$hessian\n\n", 0, up_to_ddip + "\n"},
      // Real-form texts truncated toward zero: still in range.
      {"-2147483648.9", "2", "$hessian\n\n", 0, up_to_ddip + "\n"},
      // The empty matrix read still needs a record after the header.
      {"0", "2", "$hessian\n", 24, up_to_ddip},
      {"-2147483648", "2", "$hessian\n", 24, up_to_ddip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.natom + " " + c.norder + " " + c.hessian);
    // The gradient file holds an atom: none of its groups may be read.
    ScratchDir dir;
    dir.write("xtbout", sample_log());
    dir.write("gradient", sample_gradient(1));
    if (!c.hessian.empty()) dir.write("hessian", c.hessian);
    RunResult run = run_to_end(dir, run_with({"r.txt", c.natom, c.norder}));
    if (c.status == 0) {
      expect_success(run, dir, c.results);
    } else {
      expect_failure(run, c.status,
                     in_dir("forrtl: severe (24): end-of-file during read, unit 10, file "
                            "{dir}/hessian\n",
                            dir),
                     dir, c.results);
    }
  }
}

// The energy stage through whole runs: the first record of the results file, or the failure and
// an empty results file.
TEST(EnergyStage, EnergyLineAndField) {
  const std::string lead = "   total energy               ";  // columns 1-30
  ASSERT_EQ(lead.size(), 30u);
  // The energy line with `field` in columns 31-54 and a unit after it.
  auto line = [&](const std::string& field) {
    EXPECT_EQ(field.size(), 24u) << field;
    return lead + field + " Eh\n";
  };
  const std::string before = "   program start\n   total charge 0\n\n";
  const std::string sample_field = "      -5.070544440612";
  const std::string v76 = " -0.763472134568D+02";
  const std::string log_eof =
      "forrtl: severe (24): end-of-file during read, unit 10, file {dir}/xtbout\n";
  const std::string field_bad =
      "forrtl: severe (64): input conversion error, unit -5, file Internal Formatted Read\n";

  std::string at_69(30, ' ');
  at_69 += "      -9.0";
  at_69.resize(68, ' ');
  at_69 += "total energy";
  std::string at_70(30, ' ');
  at_70 += "      -9.0";
  at_70.resize(69, ' ');
  at_70 += "total energy";
  at_70.resize(120, ' ');
  std::string at_90(30, ' ');
  at_90 += "      -9.0";
  at_90.resize(89, ' ');
  at_90 += "total energy";

  struct Case {
    std::string name;
    std::string log;
    std::string energy;  // the energy field; "" when the run fails with `head`
    std::string head = {};
  };
  const Case cases[] = {
      {"point", before + line("        -76.347213456789"), v76},
      {"no point: 12 implied decimals", before + line("     -76347213456789    "), v76},
      {"blanks ignored", before + line("  - 7 6 . 3 4 7 2 1 3   "),
       short_field("76347213", 2, true)},
      {"D exponent", before + line("   -0.76347213456789D+02"), v76},
      {"sign starts the exponent", before + line("   -7.6347213456789-01  "),
       " -0.763472134568D+00"},
      {"blank field", before + line(std::string(24, ' ')), zero},
      {"field ends at a comma", before + line("   -76.3472,  garbage   "),
       short_field("763472", 2, true)},
      {"comma in column 31", before + lead + ",-76.3\n", zero},
      {"unit inside the field", before + line("  -76.347213456789 Eh   "), "", field_bad},
      {"columns 1-30 are not looked at", "12345 total energy 9876543210 " + sample_field + "\n",
       sample_energy},
      {"only the words", "total energy\n", zero},
      {"line shorter than 31", "  total energy  -5.0\n", zero},
      {"starts in column 69", at_69 + "\n", short_field("9", 1, true)},
      {"starts in column 70", before + at_70 + "\n", "", log_eof},
      {"beyond column 80, then the real line", at_90 + "\n" + lead + sample_field + "\n",
       sample_energy},
      {"capitals", before + "   TOTAL ENERGY               -1.0\n", "", log_eof},
      {"capital first letter", before + "   Total energy               -1.0\n", "", log_eof},
      {"two blanks between the words", before + "   total  energy              -1.0\n", "",
       log_eof},
      {"first of two energy lines", before + lead + "      -1.0\n" + lead + "      -2.0\n",
       short_field("1", 1, true)},
      {"nothing after the energy line is read",
       lead + sample_field + "\n" + std::string(1, '\x1a') + "\n", sample_energy},
      {"carriage return and line feed", before + lead + sample_field + "\r\n", sample_energy},
      {"two carriage returns", before + lead + sample_field + "\r\r\n", "", field_bad},
      {"last line without a line feed", before + lead + sample_field, sample_energy},
      {"line longer than 80", before + lead + sample_field + "   " + std::string(300, 'x') + "\n",
       sample_energy},
      {"tab before the number", before + lead + "\t     -5.070544440612\n", sample_energy},
      {"tab after the number", before + lead + sample_field + "\t\n", "", field_bad},
      {"NUL after the number", before + lead + sample_field + std::string(1, '\0') + "xyz\n",
       sample_energy},
      {"SUB line before the energy line", before + "\x1a\n" + lead + sample_field + "\n", "",
       log_eof},
      {"SUB line with a carriage return", before + "\x1a\r\n" + lead + sample_field + "\n", "",
       log_eof},
      {"no energy line", before, "", log_eof},
      {"empty log", "", "", log_eof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_sample_inputs(dir, 1, false);
    dir.write("xtbout", c.log);
    Outcome run = run_in(dir, {"r.txt", "1", "1"});
    EXPECT_EQ(run.out, "");
    if (c.energy.empty()) {
      std::string head = in_dir(c.head, dir);
      EXPECT_EQ(run.status, std::stoi(head.substr(head.find('(') + 1)));
      EXPECT_EQ(run.head, head);
      EXPECT_EQ(run.results, "");
    } else {
      EXPECT_EQ(run.status, 0) << run.head;
      EXPECT_EQ(run.head, "");
      EXPECT_EQ(run.results, energy_record(c.energy) + sample_gradient_record(0));
    }
  }
}

// The gradient stage: which records are skipped, how groups are read, and what is in the results
// file when the file falls short.
TEST(GradientStage, GroupsAndSkippedRecords) {
  const std::string header =
      "$grad          cartesian gradients\n  cycle =      1    SCF energy =   -5.07\n";
  const std::string atoms = "  0.0 0.0 0.0      o\n  1.8 0.0 0.0      h\n";
  const std::string end_of_gradient =
      "forrtl: severe (24): end-of-file during read, unit 10, file {dir}/gradient\n";
  struct Case {
    std::string name;
    int natom;
    std::string gradient;
    std::string records;  // the gradient records in the results file
    std::string head = {};
  };
  const Case cases[] = {
      {"element symbols and a closing keyword; later records unread", 2,
       header + atoms + "1.0 2.0 3.0\n4.0 5.0 6.0\n$end\n' not closed ( )\n",
       record({whole(1), whole(2), whole(3)}) + record({whole(4), whole(5), whole(6)})},
      {"skipped records are never parsed", 2,
       "abc , / 'x\n)(\n' , /\n3*\n1.0 2.0 3.0\n4.0 5.0 6.0\n",
       record({whole(1), whole(2), whole(3)}) + record({whole(4), whole(5), whole(6)})},
      {"group split over two records", 2, header + atoms + "1.0 2.0\n3.0\n4.0 5.0 6.0\n",
       record({whole(1), whole(2), whole(3)}) + record({whole(4), whole(5), whole(6)})},
      {"fourth value discarded", 2, header + atoms + "1 2 3 4\n5 6 7\n",
       record({whole(1), whole(2), whole(3)}) + record({whole(5), whole(6), whole(7)})},
      // Components left without a value: zero for the first atom, the previous atom's later.
      {"null values and a slash", 2, header + atoms + ",2.0,3.0\n4.0,,/\n",
       record({zero, whole(2), whole(3)}) + record({whole(4), whole(2), whole(3)})},
      {"slash at the start of the first group", 2, header + atoms + "/\n7 8 9\n",
       record({zero, zero, zero}) + record({whole(7), whole(8), whole(9)})},
      {"one record short", 3, header + atoms + "  2.0 0.0 0.0 h\n1.0 2.0 3.0\n4.0 5.0 6.0\n",
       record({whole(1), whole(2), whole(3)}) + record({whole(4), whole(5), whole(6)}),
       end_of_gradient},
      {"values missing", 2, header + atoms, "", end_of_gradient},
      {"header short", 1, "$grad\n", "", end_of_gradient},
      {"empty file", 1, "", "", end_of_gradient},
      {"no atoms: the two header records only", 0, header, ""},
      {"no atoms and one record", 0, "$grad\n", "", end_of_gradient},
      {"a value that is not a number", 2, header + atoms + "1.0 2.0 3.0\n4.0 x 6.0\n",
       record({whole(1), whole(2), whole(3)}),
       "forrtl: severe (59): list-directed I/O syntax error, unit 10, file {dir}/gradient\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("xtbout", sample_log());
    dir.write("gradient", c.gradient);
    Outcome run = run_in(dir, {"r.txt", std::to_string(c.natom), "1"});
    std::string head = in_dir(c.head, dir);
    EXPECT_EQ(run.status, head.empty() ? 0 : std::stoi(head.substr(head.find('(') + 1)));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.head, head);
    EXPECT_EQ(run.results, energy_record(sample_energy) + c.records);
  }
}

// The Hessian stage: HESS filled row by row from however the file lays out its values; only the
// lower triangle is written, after the zero blocks.
TEST(HessianStage, MatrixFromAnyLayout) {
  std::string one_record = sample_hessian(2, 36);
  std::string values_only = one_record.substr(one_record.find('\n') + 1);
  values_only.pop_back();  // the line feed after the 36th value
  const std::string end_of_hessian =
      "forrtl: severe (24): end-of-file during read, unit 10, file {dir}/hessian\n";
  const std::string full_triangle =
      sample_results(2, true).substr(sample_results(2, false).size() + zero_records(8).size());
  struct Case {
    std::string name;
    int natom;
    std::string hessian;
    std::string triangle;
    std::string head = {};
  };
  const Case cases[] = {
      {"six values per record", 2, sample_hessian(2, 6), full_triangle},
      {"all values on one record", 2, one_record, full_triangle},
      {"seven per record", 2, sample_hessian(2, 7), full_triangle},
      {"values on the header record are skipped", 2, "1.0 2.0 3.0\n" + values_only + "\n",
       full_triangle},
      {"surplus values and later records unread", 2,
       "$hessian\n" + values_only + " 7.0 'x\n) junk (\n", full_triangle},
      {"one value short", 2, "$hessian\n" + values_only.substr(0, values_only.rfind(' ')) + "\n",
       "", end_of_hessian},
      {"header only", 1, "$hessian\n", "", end_of_hessian},
      {"empty file", 1, "", "", end_of_hessian},
      // Elements a read leaves without a value are zero.
      {"null values and a slash", 1, "$hessian\n ,2 3,,5 6 7/\n",
       record({zero, zero, whole(5)}) + record({whole(7), zero, zero})},
      {"nine null values", 1, "$hessian\n9*\n", zero_records(2)},
      {"slash first", 1, "$hessian\n/\n1 2 3 4 5 6 7 8 9\n", zero_records(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_sample_inputs(dir, c.natom, false);
    dir.write("hessian", c.hessian);
    // Fresh heap memory is not zero here, so an element that was never set would show.
    Outcome run = run_in(dir, {"r.txt", std::to_string(c.natom), "2"}, {"MALLOC_PERTURB_=165"});
    std::string head = in_dir(c.head, dir);
    EXPECT_EQ(run.status, head.empty() ? 0 : std::stoi(head.substr(head.find('(') + 1)));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.head, head);
    EXPECT_EQ(run.results,
              sample_results(c.natom, false) + zero_records(2 + 3 * c.natom) + c.triangle);
  }
}

}  // namespace
}  // namespace quillon::testing
