// jpeg_tables_option.h - a JPEG file's tables as the package passes them, checked into the
// library's nlmeans_jpeg_tables.
#pragma once

#include <optional>
#include <vector>

#include "nlmeans_image.h"

namespace nlmeans_python {

// Up to four lists of 64 steps (natural order, 0 ... 65535) and [table, h, v] per component.
using TableSteps = std::vector<std::vector<int>>;
using TableUse = std::vector<std::vector<int>>;

// None when steps is empty; raises ValueError for lists of the wrong shape or range (the
// library checks the rest).
std::optional<nlmeans_jpeg_tables> jpegTablesOf(const std::optional<TableSteps>& steps,
                                                const TableUse& components);

} // namespace nlmeans_python
