// Compiles the shared baseline math source once more, with its suffix set to fast_v2.
#define TLS_BASE_SUFFIX fast_v2
#include "vector_math_baselines.inc"
