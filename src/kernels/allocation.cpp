// allocation.cpp - state of the allocation failure hook.
#include "allocation.h"

namespace nlmeans {

std::atomic<int> allocationFailureCountdown{-1};

} // namespace nlmeans
