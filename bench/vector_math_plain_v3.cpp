// Compiles the shared baseline math source once more, with its suffix set to plain_v3.
#define TLS_BASE_SUFFIX plain_v3
#include "vector_math_baselines.inc"
