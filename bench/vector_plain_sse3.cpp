// Compiles the shared plain loop source once more, with its suffix set to sse3.
#define TLS_PLAIN_SUFFIX sse3
#include "vector_plain_loops.inc"
