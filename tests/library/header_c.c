/*
 * Compiles the public header as C, with one harmless definition.
 */
#include "corvenna.h"
int corvenna_header_compiles_as_c;
