// Compiles the shared plain loop source once more, with its suffix set to sse42.
#define TLS_PLAIN_SUFFIX sse42
#include "vector_plain_loops.inc"
