// Layout checks of the BSON records: every field lies inside its record and the last one ends
// at the C size.
#include "bson/pd_bson.h"

#include "bson/pd_bson_iterator.h"
#include "bson/pd_bson_oid_t.h"
#include "bson/pd_bson_timestamp_t.h"

static_assert(PD_BSON::STACK_OFFSET + PD_BSON::STACK_COUNT * 4 == PD_BSON::STACK_DEPTH_OFFSET);
static_assert(PD_BSON::ERROR_TEXT_OFFSET + 4 == PD_BSON::C_SIZE);
static_assert(PD_BSON_ITERATOR::FIRST_PENDING_OFFSET + 4 == PD_BSON_ITERATOR::C_SIZE);
static_assert(PD_BSON_OID_T::BYTES_COUNT == PD_BSON_OID_T::C_SIZE);
static_assert(PD_BSON_OID_T::INTS_COUNT * 4 == PD_BSON_OID_T::C_SIZE);
static_assert(PD_BSON_TIMESTAMP_T::T_OFFSET + 4 == PD_BSON_TIMESTAMP_T::C_SIZE);
