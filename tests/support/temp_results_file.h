#pragma once
// A results connection on a fresh temporary file, read back through a descriptor of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "run/connection.h"

namespace quillon {

class TempResultsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::TempDir() + "quillon-results-XXXXXX";
    results_.fd = mkstemp(name.data());
    ASSERT_GE(results_.fd, 0);
    results_.unit_number = results_unit;
    results_.path = name;
  }
  void TearDown() override {
    close(results_.fd);
    unlink(results_.path.c_str());
  }

  // The whole file as another reader sees it now.
  std::string contents() const {
    const int fd = open(results_.path.c_str(), O_RDONLY);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
  }

  // The same, and then the file is emptied for the next case.
  std::string take_contents() {
    std::string text = contents();
    EXPECT_EQ(ftruncate(results_.fd, 0), 0);
    EXPECT_EQ(lseek(results_.fd, 0, SEEK_SET), 0);
    return text;
  }

  Connection results_;
};

}  // namespace quillon
