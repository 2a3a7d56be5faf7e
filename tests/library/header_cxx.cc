#include "header_use.h"
