// test_hooks.cpp - the switches that let tests reach rare paths; both off unless a test sets them.
#include "test_hooks.h"

namespace nlmeans {

std::atomic<int> allocationFailureCountdown{-1};
std::atomic<int> stripWidthOverride{0};

} // namespace nlmeans
