// The C memory model: include this for every pointer, array and value class.
#ifndef BRINDLE_MEMORY_NM_MEMORY_H
#define BRINDLE_MEMORY_NM_MEMORY_H

#include "memory/nm_array.h"
#include "memory/nm_array_array.h"
#include "memory/nm_element.h"
#include "memory/nm_failure.h"
#include "memory/nm_pointer.h"
#include "memory/nm_routine.h"
#include "memory/nm_static.h"
#include "memory/nm_type.h"
#include "memory/nm_utilities.h"
#include "memory/nm_va_list.h"
#include "memory/real_96.h"

#endif
