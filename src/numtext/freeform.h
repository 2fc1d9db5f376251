#pragma once
// Free-form input: values separated by blanks or separators (freeform_syntax.h), laid out in any
// way over records.

#include <cstdint>
#include <span>
#include <string_view>

#include "numtext/freeform_syntax.h"
#include "numtext/records.h"
#include "run/catalogue.h"

namespace quillon {

// NATOM and NORDER from their 80-character argument texts ARG2 and ARG3 (unit -5, "Internal
// List-Directed Read"). Upper-case names such as these (NATOM, NORDER, ARG2, HESS, C80) are the
// design's own names for its data items, kept as the design writes them throughout the program.
// A read that gives the target no value (no value at all, or a first value that is a null or a
// slash) fails with 24.
void read_count_argument(std::string_view text, std::int32_t& target);

// Consumes exactly one record, whatever it holds; no record left is failure 24.
void skip_record(RecordReader& records);

// One read of real items, in the order given: starts on a fresh record and leaves the reader at
// the record after the last one it looked at. Items given no value (null, slash) keep theirs.
void read_reals(RecordReader& records, std::span<double> targets);

namespace detail {
// read_reals with every value going the general way (find_value, the number scan, text_to_real),
// never by take_plain_reals. Lets the tests hold the two side by side.
void read_reals_by_general_path(RecordReader& records, std::span<double> targets);
}  // namespace detail

// The state of one free-form read. A text read (one record: the whole text) has integer items;
// a file read (start_unit_read: the records of a file) has real items. Every failure ends the run,
// naming unit -5 and "Internal List-Directed Read" for a text read and the file's connection for a
// file read.
class FreeFormRead {
 public:
  // The most characters a quoted string may hold. Its text is never kept: a string is always
  // refused, as every item of this program is a number.
  static constexpr std::size_t string_room = 2049;

  void start_text_read(std::string_view text) noexcept;
  // Reads the file's next record at once; none left is failure 24.
  void start_unit_read(RecordReader& records);

  // Find the next value and store it into `item`. False when the item keeps its content (a null,
  // or the read has met a slash).
  bool next_integer(std::int32_t& item);
  bool next_real(double& item);

  // The items from `item` on, up to `last`, while the values that come are plain numbers
  // separated by blanks and record ends: what next_real would store into each, in one loop.
  // Returns the first item it did not reach; the next value is left to next_real. (next_real
  // itself always goes the general way.)
  double* take_plain_reals(double* item, const double* last);

  // Nothing after the last value taken is looked at; the reader is left at its next record.
  void finish_read() noexcept;

 private:
  enum class Form : std::uint8_t { integer, real, named };
  struct Number {
    std::string_view text;  // exactly the number's characters (a repeat form's without its "*")
    Form form;
    bool repeat;  // the text ended with "*"
  };
  // The nearest non-blank character of the read: none yet, a separator, or the end of a value.
  enum class Before : std::uint8_t { nothing, separator, value };

  template <typename Item>
  bool next_item(Item& item);
  bool take_buffered_reals(double*& item, const double* last);
  bool start_repeat(Number& number);
  bool find_value();
  Number read_value();
  Number scan_number();
  Number scan_named(const char* start, const char* letter);
  [[noreturn]] void read_string();
  void pass_over_pair();
  void pass_over_second_number();
  bool skip_blanks();
  bool next_record();
  bool is_blank(char c) const noexcept;
  std::int32_t to_integer(const Number& number) const;
  double to_real(const Number& number) const;
  std::int32_t repeat_count(const Number& number) const;
  [[noreturn]] void fail(Failure failure) const;

  RecordReader* records_ = nullptr;         // null for a text read
  const FreeFormSyntax* syntax_ = nullptr;  // the source's (freeform_syntax.h)
  std::uint64_t blanks_ = 0;                // syntax_->blanks(), at hand for the loops
  const char* position_ = nullptr;
  const char* record_end_ = nullptr;
  Before before_ = Before::nothing;
  bool slash_met_ = false;
  bool pair_open_ = false;  // a pair's first number was just read
  std::int32_t repeat_left_ = 0;
  bool repeat_null_ = false;
  std::int32_t repeat_integer_ = 0;  // the repeat value, converted for the items of this read
  double repeat_real_ = 0;
};

// One read of real items whose caller takes them in pieces, one after the other: the pieces
// together are the item list of one read_reals (a repeat form, a null or a slash may cross from
// one piece into the next). Started on construction (none left is failure 24); finish() ends it.
class PiecewiseRealRead {
 public:
  explicit PiecewiseRealRead(RecordReader& records) { read_.start_unit_read(records); }

  // The next items of the read, in order; those given no value (null, slash) keep theirs.
  void take(std::span<double> targets) { take_items<false>(targets); }
  // The same, with every item given no value set to +0.0.
  void take_or_zero(std::span<double> targets) { take_items<true>(targets); }
  void finish() noexcept { read_.finish_read(); }

 private:
  template <bool zero_if_none>
  void take_items(std::span<double> targets) {
    double* item = targets.data();
    double* const last = item + targets.size();
    while (item != last) {
      item = read_.take_plain_reals(item, last);
      if (item == last) break;
      if (!read_.next_real(*item) && zero_if_none) *item = 0.0;
      ++item;
    }
  }

  FreeFormRead read_;
};

}  // namespace quillon
