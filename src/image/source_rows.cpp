// source_rows.cpp - waiting for the rows of a source still being filled.
#include "source_rows.h"

#include <chrono>
#include <thread>

namespace nlmeans {

bool waitForSourceRows(const SourceRows& sourceRows, int rows) {
    if (!sourceRows)
        return true;
    for (int ready; (ready = sourceRows()) < rows;) {
        if (ready < 0)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace nlmeans
