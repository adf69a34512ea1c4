// Compiles the shared baseline math source once more, with its suffix set to fast_v3.
#define TLS_BASE_SUFFIX fast_v3
#include "vector_math_baselines.inc"
