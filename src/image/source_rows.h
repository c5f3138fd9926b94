// source_rows.h - a source image that is still being filled while the filter starts.
#ifndef NLMEANS_IMAGE_SOURCE_ROWS_H
#define NLMEANS_IMAGE_SOURCE_ROWS_H

#include <functional>

namespace nlmeans {

// How many leading rows of a source that is still being filled are complete (negative: the
// source failed). Thread-safe. Empty: the source is complete.
using SourceRows = std::function<int()>;

// Waits until `rows` rows of the source are complete; false if the source failed.
bool waitForSourceRows(const SourceRows& sourceRows, int rows);

} // namespace nlmeans

#endif
