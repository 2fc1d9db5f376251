#pragma once
// The free-form syntax of the two sources, in one table: for each byte that is not part of a
// value, what it does in the data files and in the argument read. The blanks between values,
// what ends a number, what separates values (and so makes a null), the slash and the ")" of a
// pair: the free-form reader's general path and its fast paths all take them from here. What a
// value's own text means is the number scan's (freeform.cpp) and the conversion profile's
// (convert.h).

#include <array>
#include <cstdint>

namespace quillon {

// What a byte does where the reader is between values or at the end of a number.
enum class Role : std::uint8_t {
  other,         // part of a value, or a byte the number scan refuses
  blank,         // skipped between values; a number does not end at it (the scan refuses it)
  ending_blank,  // skipped between values, and it ends a number
  separator,     // ends a value; with no value before it since the last one, a null
  slash,         // ends a value and the read
  close,         // ends a value; closes a pair, and is refused anywhere else
};

struct SyntaxRow {
  char byte;
  Role in_file;      // a record of a data file (gradient, hessian)
  Role in_argument;  // the 80 characters of ARG2 or ARG3
};

// Every byte of the table has a role in at least one of the two sources; every other byte is
// `other` in both.
inline constexpr SyntaxRow syntax_table[] = {
    // byte  in a file             in an argument
    {' ', Role::ending_blank, Role::ending_blank},
    {'\t', Role::ending_blank, Role::ending_blank},
    {'\n', Role::blank, Role::blank},  // in a file, the end of every record
    {'\r', Role::blank, Role::other},
    {',', Role::separator, Role::separator},
    {'/', Role::slash, Role::slash},
    {')', Role::close, Role::close},
};

// The roles of one source, as the reader asks for them.
class FreeFormSyntax {
 public:
  // Made by the compiler: a table that breaks its rules (a byte in two rows, a blank the mask
  // cannot hold) does not compile.
  constexpr explicit FreeFormSyntax(Role SyntaxRow::*source) {
    std::array<bool, 256> seen{};
    for (const SyntaxRow& row : syntax_table) {
      const auto byte = static_cast<unsigned char>(row.byte);
      if (seen[byte]) throw "a byte in two rows of the syntax table";
      seen[byte] = true;
      roles_[byte] = row.*source;
      if (is_blank(row.byte)) {
        // The loops over blanks test them by this mask, which holds the bytes below 64.
        if (byte >= 64) throw "a blank beyond the mask";
        blanks_ |= std::uint64_t{1} << byte;
      }
    }
  }

  constexpr Role role(char c) const noexcept { return roles_[static_cast<unsigned char>(c)]; }
  constexpr bool is_blank(char c) const noexcept {
    return role(c) == Role::blank || role(c) == Role::ending_blank;
  }
  // A number ends at an ending blank, a separator, a slash or a ")", and at the record's end.
  constexpr bool ends_number(char c) const noexcept {
    return role(c) != Role::other && role(c) != Role::blank;
  }
  constexpr bool is_separator(char c) const noexcept { return role(c) == Role::separator; }
  // Bit b set: byte b is a blank.
  constexpr std::uint64_t blanks() const noexcept { return blanks_; }

 private:
  std::array<Role, 256> roles_{};
  std::uint64_t blanks_ = 0;
};

inline constexpr FreeFormSyntax file_syntax{&SyntaxRow::in_file};
inline constexpr FreeFormSyntax argument_syntax{&SyntaxRow::in_argument};

}  // namespace quillon
