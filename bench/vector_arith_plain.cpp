// Compiles the shared arithmetic loop source once more, with its suffix set to plain.
#define TLS_ARITH_SUFFIX plain
#include "vector_arith_plain_loops.inc"
