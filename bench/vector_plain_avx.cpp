// Compiles the shared plain loop source once more, with its suffix set to avx.
#define TLS_PLAIN_SUFFIX avx
#include "vector_plain_loops.inc"
