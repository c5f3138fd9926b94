#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

// A file name of the running test's own: the test's name and the process id, so that runs of
// the suite from two build trees at once do not write the same file.
inline std::string tempPath(const std::string& name) {
    return testing::TempDir() + "/" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
           std::to_string(::getpid()) + "-" + name;
}
