// list_paths.cpp - prints the band kernel paths this CPU can run, one name a line.
#include <cstddef>
#include <cstdio>

#include "kernels/dispatch.h"

int main() {
    std::size_t n = 0;
    const nlmeans::KernelPath* paths = nlmeans::kernelPaths(&n);
    for (std::size_t i = 0; i < n; ++i)
        if (paths[i].supported)
            std::printf("%s\n", paths[i].kernels.name);
    return 0;
}
