// test_hooks.cpp - the switches that let tests reach rare paths; both off unless a test sets
// them, and built only into the tests' objects.
#include "test_hooks.h"

#ifdef NLMEANS_TEST_HOOKS
namespace nlmeans {

std::atomic<int> allocationFailureCountdown{-1};
std::atomic<int> stripWidthOverride{0};

} // namespace nlmeans
#endif
