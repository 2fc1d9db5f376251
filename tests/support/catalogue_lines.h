#pragma once
// The failure catalogue's rows as the tests look them up: by the number a report shows. The rows
// are the program's own (run/catalogue.h); the tests keep no copy of them.

#include <string>
#include <string_view>

#include "run/reported_file.h"

namespace quillon::testing {

// The message of failure `number`, without its unit and file; empty for a number the catalogue
// does not have.
std::string_view catalogue_message(int number);

// The report line of failure `number` for `file`, as the program writes it: "forrtl: severe (24):
// end-of-file during read, unit 10, file /w/gradient\n"; empty for a number the catalogue does
// not have.
std::string catalogue_line(int number, const ReportedFile& file);

}  // namespace quillon::testing
