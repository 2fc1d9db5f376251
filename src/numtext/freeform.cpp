#include "numtext/freeform.h"

#include <array>
#include <cassert>
#include <optional>
#include <type_traits>

#include "numtext/characters.h"
#include "numtext/convert.h"
#include "numtext/freeform_syntax.h"
#include "numtext/plain_real.h"
#include "run/fatal.h"

namespace quillon {
namespace {

constexpr std::uint64_t bit(char c) { return std::uint64_t{1} << static_cast<unsigned char>(c); }

// What a character does to a number being scanned: the number's own characters. Any other ends
// the number where the source's syntax says so (FreeFormSyntax::ends_number), and is refused
// everywhere else.
enum class Scan : std::uint8_t { other, digit, sign, point, exponent, name, star };

constexpr std::array<Scan, 256> scan_classes = [] {
  std::array<Scan, 256> classes{};
  auto set = [&classes](std::string_view chars, Scan scan) {
    for (char c : chars) classes[static_cast<unsigned char>(c)] = scan;
  };
  set("0123456789", Scan::digit);
  set("+-", Scan::sign);
  set(".", Scan::point);
  set("DEQdeq", Scan::exponent);
  set("INin", Scan::name);
  set("*", Scan::star);
  return classes;
}();

// A byte of a number is none of the syntax table's: the scan would never see its role.
constexpr bool number_bytes_have_no_role() {
  for (const SyntaxRow& row : syntax_table) {
    if (scan_classes[static_cast<unsigned char>(row.byte)] != Scan::other) return false;
  }
  return true;
}
static_assert(number_bytes_have_no_role(), "the syntax table and the number scan share no byte");

// Whether byte c is one of `blanks` (bit b set: byte b is a blank).
constexpr bool is_blank_of(char c, std::uint64_t blanks) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 64 && ((blanks >> byte) & 1) != 0;
}

// Whether a plain number that stops at `stop` ends there for the number scan too: at a byte that
// ends a number in `syntax` (a space, a tab, a separator, "/", ")") or the record end. Anything
// else ("*", a letter, a carriage return, any byte the scan goes on with or refuses) leaves the
// value to the general way.
bool ends_number(const char* stop, const char* record_end, const FreeFormSyntax& syntax) {
  return stop == record_end || syntax.ends_number(*stop);
}

constexpr bool is_logical_letter(char c) { return is_letter(c, 't') || is_letter(c, 'f'); }

}  // namespace

void FreeFormRead::start_text_read(std::string_view text) noexcept {
  finish_read();
  syntax_ = &argument_syntax;
  blanks_ = argument_syntax.blanks();
  position_ = text.data();
  record_end_ = text.data() + text.size();
}

void FreeFormRead::start_unit_read(RecordReader& records) {
  finish_read();
  records_ = &records;
  syntax_ = &file_syntax;
  blanks_ = file_syntax.blanks();
  if (!next_record()) fail(Failure::end_of_file);
}

void FreeFormRead::finish_read() noexcept {
  records_ = nullptr;
  position_ = record_end_ = nullptr;
  before_ = Before::nothing;
  slash_met_ = false;
  pair_open_ = false;
  repeat_left_ = 0;
}

bool FreeFormRead::next_integer(std::int32_t& item) { return next_item(item); }
bool FreeFormRead::next_real(double& item) { return next_item(item); }

template <typename Item>
bool FreeFormRead::next_item(Item& item) {
  constexpr bool real_item = std::is_same_v<Item, double>;
  if (repeat_left_ > 0) {
    --repeat_left_;
    if (repeat_null_) return false;
    if constexpr (real_item) {
      item = repeat_real_;
    } else {
      item = repeat_integer_;
    }
    return true;
  }
  if (slash_met_ || !find_value()) return false;
  Number number = read_value();
  if (number.repeat && !start_repeat(number)) return false;
  Item value;
  if constexpr (real_item) {
    value = to_real(number);
    repeat_real_ = value;
  } else {
    value = to_integer(number);
    repeat_integer_ = value;
  }
  item = value;
  if (pair_open_) {
    pair_open_ = false;
    // For an integer item (a text read, which has one) nothing after the first number is looked at.
    if constexpr (real_item) pass_over_pair();
  }
  return true;
}

// The plain values of a read, in one loop: the blanks and record ends that find_value would go
// over, then a plain number (the plain scanner) that ends where the number scan would end it,
// with the value text_to_real gives its text, and so on. What stops the loop (a value of any
// other kind, a separator, a slash, the end of the input) is left where find_value finds it. After
// a record end, the records that the reader holds whole are read in place (take_buffered_reals).
// The reader's state lives in locals meanwhile (see skip_blanks).
double* FreeFormRead::take_plain_reals(double* item, const double* const last) {
  if (repeat_left_ > 0 || slash_met_) return item;
  const char* p = position_;
  const char* end = record_end_;
  double* const first = item;
  while (item != last) {
    if (p == end) {
      position_ = p;
      if (!(records_->buffered().empty() ? next_record() : take_buffered_reals(item, last))) break;
      p = position_;
      end = record_end_;
      continue;
    }
    if (is_blank(*p)) {
      ++p;
      continue;
    }
    const PlainReal plain = plain_scan::scan(p, end, free_form_profile.implied_decimals);
    if (plain.stop == nullptr || !ends_number(plain.stop, end, *syntax_)) break;
    *item++ = plain.value;
    p = plain.stop;
    if (p != end && !is_blank(*p)) break;  // a separator, ")" or "/": find_value's
  }
  position_ = p;
  if (item != first) before_ = Before::value;
  return item;
}

namespace {

// How far the run over the records in the buffer looks from a place p where it is: a word of
// spaces (when all eight are spaces it moves on by them), so at most 7 before a number; the
// number's long fraction, which ends at the latest at the last byte of its reach; and the line
// end at its stop, two bytes. The run goes on while these bytes are in the buffer.
constexpr std::ptrdiff_t most_spaces_before_number = 7;
constexpr std::ptrdiff_t line_end_reach = 2;
constexpr std::ptrdiff_t in_place_reach =
    most_spaces_before_number + (plain_scan::long_fraction_reach - 1) + line_end_reach;
static_assert(in_place_reach >= 8, "the word of spaces");
static_assert(in_place_reach - most_spaces_before_number >= plain_scan::long_fraction_reach,
              "the long fraction after the spaces");

// The blanks of a file as the run meets them: spaces by the word, a line feed as a line end, a
// tab and a carriage return by value (a mask there costs the loop a register); and a long fraction
// that a space or a line end follows is whole.
static_assert(file_syntax.blanks() == (bit(' ') | bit('\n') | bit('\t') | bit('\r')),
              "the run's tests of blanks are those of a file");
static_assert(file_syntax.ends_number(' '), "a space ends a number in a file");

// The run of take_buffered_reals, in locals only.
struct BufferedRun {
  const char* line;       // the start of the record the run stopped in
  std::ptrdiff_t offset;  // where in that record it stopped
  double* item;           // the first item not reached
};

BufferedRun run_over_buffer(const char* p, const char* const bytes_end, double* item,
                            const double* const last) {
  const char* const run_end = bytes_end - (in_place_reach - 1);  // p + in_place_reach <= bytes_end
  const char* line = p;
  while (p < run_end) {
    const unsigned spaces = leading_bytes(p, ' ');
    p += spaces;
    if (spaces == 8) continue;
    assert(p + plain_scan::long_fraction_reach <= bytes_end);
    const PlainReal plain = plain_scan::scan_long_fraction(p);
    if (plain.stop != nullptr) {
      const char* const stop = plain.stop;
      assert(stop + 1 < bytes_end);  // line_end_at may look at stop[1]
      const char* next = nullptr;    // where the run goes on, past a record end
      if (*stop == ' ') {
        next = stop;
      } else if (const std::ptrdiff_t line_end = RecordReader::line_end_at(stop)) {
        next = stop + line_end;
      }
      if (next != nullptr) {
        *item++ = plain.value;
        if (item == last)
          return {line, stop - line, item};  // the reader is left at the next record
        if (next != stop) line = next;
        p = next;
        continue;
      }
    }
    if (const std::ptrdiff_t line_end = RecordReader::line_end_at(p)) {
      p += line_end;
      line = p;
    } else if (*p == '\t' || *p == '\r') {  // the file's other blanks
      ++p;
    } else {
      break;
    }
  }
  return {line, p - line, item};
}

}  // namespace

// take_plain_reals over the records that follow the current one, in the reader's buffer, as
// the reader hands them out (RecordReader::buffered): long fractions ended by a blank or a
// record end, and blanks, are taken as take_plain_reals takes them; anything else (another
// value, a separator, any byte the reader must see, such as a byte 26), and the last bytes of
// the buffer, which may not hold a record to its end, stop the run. The reader is then told
// where the record the run stopped in starts, and that record is read from it as usual, so that
// the reader is where the record way leaves it; position_ is at the same place in it. False when
// no record is left there.
bool FreeFormRead::take_buffered_reals(double*& item, const double* const last) {
  const std::string_view bytes = records_->buffered();
  BufferedRun run{bytes.data(), 0, item};
  if (static_cast<std::ptrdiff_t>(bytes.size()) >= in_place_reach)
    run = run_over_buffer(bytes.data(), bytes.data() + bytes.size(), item, last);
  item = run.item;
  records_->pass_to(run.line);
  if (!next_record()) return false;
  position_ += run.offset;
  return true;
}

// After "r*" (`number`): r nulls, or the value right after the asterisk, which `number` becomes.
// False when the item gets no value (the nulls, or a slash, which drops the repeat).
bool FreeFormRead::start_repeat(Number& number) {
  repeat_left_ = repeat_count(number) - 1;
  repeat_null_ = true;
  if (position_ == record_end_) return false;
  const Role after = syntax_->role(*position_);
  if (after == Role::ending_blank || after == Role::separator) {
    ++position_;  // the one blank or separator belongs to the form
    if (after == Role::separator) before_ = Before::separator;
    return false;
  }
  if (after == Role::slash) {
    repeat_left_ = 0;
    slash_met_ = true;
    return false;
  }
  number = read_value();
  if (number.repeat) fail(Failure::syntax_error);  // "r*" cannot repeat another repeat form
  repeat_null_ = false;
  return true;
}

// Goes over blanks, record ends and separators to the first character of the next value. False
// for a null (consumed with its separator) and for a slash.
bool FreeFormRead::find_value() {
  for (;;) {
    if (!skip_blanks()) fail(Failure::end_of_file);
    if (!syntax_->is_separator(*position_)) break;
    ++position_;
    const bool null = before_ != Before::value;
    before_ = Before::separator;
    if (null) return false;
  }
  if (syntax_->role(*position_) == Role::slash) {
    slash_met_ = true;
    return false;
  }
  before_ = Before::value;
  return true;
}

// The value starting at position_ (not a separator, not a slash), decided by its first character.
FreeFormRead::Number FreeFormRead::read_value() {
  if (syntax_->role(*position_) == Role::close) fail(Failure::syntax_error);
  switch (*position_) {
    case '(': {
      ++position_;
      if (!skip_blanks()) fail(Failure::end_of_file);  // the value is still being sought
      Number first = scan_number();
      if (first.repeat) fail(Failure::syntax_error);
      pair_open_ = true;
      return first;
    }
    case '\'':
    case '"': read_string();
    case 'T':
    case 't':
    case 'F':
    case 'f':
      // A logical value; a text read scans it as a number.
      if (records_ != nullptr) fail(Failure::conversion_error);
      break;
    case '.':
      if (records_ != nullptr && position_ + 1 != record_end_ && is_logical_letter(position_[1]))
        fail(Failure::conversion_error);
      break;
    default: break;
  }
  return scan_number();
}

FreeFormRead::Number FreeFormRead::scan_number() {
  const char* const start = position_;
  const char* p = start;
  bool point = false;
  bool exponent = false;
  bool after_sign = false;
  bool digit_needed = true;
  bool repeat = false;
  while (p != record_end_) {
    // Runs of digits are most of every number: they take the short way.
    const char* const digits = p;
    while (p != record_end_ && is_digit(*p)) ++p;
    if (p != digits) digit_needed = after_sign = false;
    if (p == record_end_) break;
    switch (scan_classes[static_cast<unsigned char>(*p)]) {
      case Scan::digit: continue;
      case Scan::sign:
        if (after_sign) fail(Failure::syntax_error);
        after_sign = digit_needed = true;
        ++p;
        continue;
      case Scan::point:
        if (point) fail(Failure::syntax_error);
        point = true;
        ++p;
        continue;
      case Scan::exponent:
        if (exponent || digit_needed) fail(Failure::syntax_error);
        exponent = true;
        ++p;
        continue;
      case Scan::name:
        if (p != start && !(p == start + 1 && after_sign)) fail(Failure::syntax_error);
        return scan_named(start, p);
      case Scan::star: repeat = true; break;
      case Scan::other:
        if (!syntax_->ends_number(*p)) fail(Failure::syntax_error);
        break;
    }
    break;
  }
  if (digit_needed) fail(Failure::syntax_error);
  position_ = repeat ? p + 1 : p;
  return {{start, static_cast<std::size_t>(p - start)},
          point || exponent ? Form::real : Form::integer,
          repeat};
}

// A named value (INFINITY, NAN and whatever letters follow) from `letter`, its first letter.
FreeFormRead::Number FreeFormRead::scan_named(const char* start, const char* letter) {
  const bool nan = is_letter(*letter, 'n');
  const char* p = letter + 1;
  while (p != record_end_) {
    const char c = *p;
    if (syntax_->ends_number(c)) break;
    if (c == '(') {
      if (!nan) break;
      const char* after = nan_payload_end(p, record_end_, PayloadBytes::any);
      p = after != nullptr ? after : record_end_;
      continue;
    }
    ++p;
  }
  position_ = p;
  return {{start, static_cast<std::size_t>(p - start)}, Form::named, false};
}

// A quoted string is read whole (it may continue over record ends in a file), counting its
// characters against string_room, and then refused: every item of this program is a number, so
// its text is never kept. A mark is doubled only by the next character of the same record; one
// that ends a record closes the string.
void FreeFormRead::read_string() {
  const char mark = *position_++;
  std::size_t length = 0;
  for (;;) {
    if (position_ == record_end_) {
      if (records_ == nullptr || !next_record()) fail(Failure::syntax_error);
      continue;
    }
    const char c = *position_++;
    if (records_ == nullptr && (c == '\n' || c == '\0')) fail(Failure::syntax_error);
    if (c == mark) {
      if (position_ == record_end_ || *position_ != mark) break;
      ++position_;
    }
    if (length == string_room) fail(Failure::syntax_error);
    ++length;
  }
  fail(Failure::conversion_error);
}

// The rest of a pair after its first number, through its ")"; running out of input here leaves
// the pair without its separator or ")".
void FreeFormRead::pass_over_pair() {
  if (!skip_blanks() || !syntax_->is_separator(*position_)) fail(Failure::syntax_error);
  ++position_;
  if (!skip_blanks()) fail(Failure::syntax_error);
  pass_over_second_number();
  if (!skip_blanks() || syntax_->role(*position_) != Role::close) fail(Failure::syntax_error);
  ++position_;
}

// A pair's second number, checked for its form and never converted: an optional sign, then
// digits with an optional "." and digits and an optional exponent letter and digits (no sign), or
// a word read against INFINITY or NAN for as long as it matches, NAN with an optional "(...)".
void FreeFormRead::pass_over_second_number() {
  const char* p = position_;
  const char* const end = record_end_;
  auto digits = [&] {
    while (p != end && is_digit(*p)) ++p;
  };
  auto word = [&](std::string_view letters) {
    const char* const first = p;
    for (char lower : letters) {
      if (p == end || !is_letter(*p, lower)) break;
      ++p;
    }
    return p != first;
  };
  if (p != end && (*p == '+' || *p == '-')) ++p;
  if (p != end && is_digit(*p)) {
    digits();
    if (p != end && *p == '.') {
      ++p;
      digits();
    }
    if (p != end && is_exponent_letter(*p)) {
      ++p;
      digits();
    }
  } else if (word("infinity")) {
  } else if (word("nan")) {
    const char* q = p;
    while (q != end && is_blank(*q)) ++q;
    if (q != end && *q == '(') {
      p = nan_payload_end(q, end, PayloadBytes::any);
      if (p == nullptr) fail(Failure::syntax_error);
    }
  } else {
    fail(Failure::syntax_error);
  }
  position_ = p;
}

// Blanks, and in a file record ends; false at the end of the input.
bool FreeFormRead::is_blank(char c) const noexcept { return is_blank_of(c, blanks_); }

bool FreeFormRead::skip_blanks() {
  for (;;) {
    // In locals: a byte read through a char pointer might be any object, position_ itself
    // included, so with the members the loop would store and reload them at every byte.
    const char* p = position_;
    const char* const end = record_end_;
    const std::uint64_t blanks = blanks_;
    while (p != end && is_blank_of(*p, blanks)) ++p;
    position_ = p;
    if (p != end) return true;
    if (records_ == nullptr || !next_record()) return false;
  }
}

bool FreeFormRead::next_record() {
  std::optional<std::string_view> record = records_->next_record();
  if (!record) return false;
  position_ = record->data();
  record_end_ = record->data() + record->size();
  return true;
}

std::int32_t FreeFormRead::to_integer(const Number& number) const {
  IntegerConversion result{0, false};
  switch (number.form) {
    case Form::integer: result = text_to_integer(number.text.data(), number.text.size()); break;
    case Form::real: result = real_text_to_integer(number.text.data(), number.text.size()); break;
    case Form::named: break;
  }
  if (!result.ok) fail(Failure::conversion_error);
  return result.value;
}

double FreeFormRead::to_real(const Number& number) const {
  RealConversion result = text_to_real(number.text.data(), number.text.size(), free_form_profile);
  if (!result.ok) fail(Failure::conversion_error);
  return result.value;
}

// A count of zero or less is refused too: it would hand the value to every remaining item.
std::int32_t FreeFormRead::repeat_count(const Number& number) const {
  IntegerConversion count = text_to_integer(number.text.data(), number.text.size());
  if (!count.ok || count.value <= 0) fail(Failure::conversion_error);
  return count.value;
}

void FreeFormRead::fail(Failure failure) const {
  if (records_ != nullptr) fatal_error(failure, records_->connection().reported_file());
  fatal_error(failure, list_directed_read);
}

void read_count_argument(std::string_view text, std::int32_t& target) {
  FreeFormRead read;
  read.start_text_read(text);
  if (!read.next_integer(target)) fatal_error(Failure::end_of_file, list_directed_read);
  read.finish_read();
}

void skip_record(RecordReader& records) {
  FreeFormRead read;
  read.start_unit_read(records);
  read.finish_read();
}

void read_reals(RecordReader& records, std::span<double> targets) {
  PiecewiseRealRead read(records);
  read.take(targets);
  read.finish();
}

namespace detail {
void read_reals_by_general_path(RecordReader& records, std::span<double> targets) {
  FreeFormRead read;
  read.start_unit_read(records);
  for (double& target : targets) read.next_real(target);
  read.finish_read();
}
}  // namespace detail

}  // namespace quillon
