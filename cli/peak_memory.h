// peak_memory.h - how much memory the command has held, for its verbose report.
#pragma once

namespace nlm {

// The process's largest resident size so far, in MiB (0 where the system does not say).
double peakMemoryMiB();

} // namespace nlm
