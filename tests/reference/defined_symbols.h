// defined_symbols.h - the names a shared object defines for the dynamic linker, as a host
// would find them (nm -D --defined-only). Not on Windows, where the tests read the DLL's
// export table instead.
#ifndef NLMEANS_TESTS_DEFINED_SYMBOLS_H
#define NLMEANS_TESTS_DEFINED_SYMBOLS_H

#include <set>
#include <string>

namespace nlmeans_reference {

// Throws std::runtime_error if nm cannot be run or fails.
std::set<std::string> definedDynamicSymbols(const std::string& sharedObject);

} // namespace nlmeans_reference

#endif
