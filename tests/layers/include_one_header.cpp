// Compiled by the layers tests and never linked: the one header that ZEL_LAYER_HEADER names.
#include ZEL_LAYER_HEADER
