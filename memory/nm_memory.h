// The C memory model: include this for every pointer, array and value class.
#ifndef BRINDLE_MEMORY_NM_MEMORY_H
#define BRINDLE_MEMORY_NM_MEMORY_H

#include "nm_array.h"
#include "nm_array_array.h"
#include "nm_element.h"
#include "nm_failure.h"
#include "nm_pointer.h"
#include "nm_routine.h"
#include "nm_static.h"
#include "nm_type.h"
#include "nm_utilities.h"
#include "nm_va_list.h"
#include "real_96.h"

#endif
