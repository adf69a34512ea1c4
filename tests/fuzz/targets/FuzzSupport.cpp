/*
 * Prints the failed check's description to standard error, then aborts the process.
 */
#include "FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

namespace tls::fuzz
{
void fuzzFailure(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
} // namespace tls::fuzz
