#include "run/catalogue.h"

#include <array>

namespace quillon {
namespace {

constexpr std::array catalogue{
    CatalogueRow{9, "severe", "permission to access file denied, unit %d, file %s"},
    CatalogueRow{24, "severe", "end-of-file during read, unit %d, file %s"},
    CatalogueRow{28, "severe", "CLOSE error, unit %d, file %s"},
    CatalogueRow{29, "severe", "file not found, unit %d, file %s"},
    CatalogueRow{30, "severe", "open failure, unit %d, file %s"},
    CatalogueRow{38, "severe", "error during write, unit %d, file %s"},
    CatalogueRow{39, "severe", "error during read, unit %d, file %s"},
    CatalogueRow{41, "severe", "insufficient virtual memory"},
    CatalogueRow{42, "severe", "no such device, unit %d, file %s"},
    CatalogueRow{43, "severe", "file name specification error, unit %d, file %s"},
    CatalogueRow{47, "severe", "write to READONLY file, unit %d, file %s"},
    CatalogueRow{59, "severe", "list-directed I/O syntax error, unit %d, file %s"},
    CatalogueRow{64, "severe", "input conversion error, unit %d, file %s"},
    CatalogueRow{69, "error", "process interrupted (SIGINT)"},
    CatalogueRow{78, "error", "process killed (SIGTERM)"},
    CatalogueRow{79, "error", "process quit (SIGQUIT)"},
    CatalogueRow{98, "severe",
                 "cannot allocate memory for the file buffer - out of memory, unit %d, file %s"},
    CatalogueRow{179, "severe", "Cannot allocate array - overflow on array size calculation."},
    CatalogueRow{603, "severe", "too many open files"},
};

}  // namespace

const CatalogueRow* find_catalogue_row(int number) noexcept {
  for (const CatalogueRow& row : catalogue) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

}  // namespace quillon
