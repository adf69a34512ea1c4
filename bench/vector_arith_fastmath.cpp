// Compiles the shared arithmetic loop source once more, with its suffix set to fastmath.
#define TLS_ARITH_SUFFIX fastmath
#include "vector_arith_plain_loops.inc"
