// The document printer: one line per element with its key, its type code and its value,
// indented by nesting depth, sub-documents and arrays expanded below their parent.
//
// Every piece of output is one call of the printf hook with a format and its arguments, in the
// order written; nothing is gathered into a string first. The complaint about an element type
// that has no printed form goes through the error printer hook, to the standard error stream.
// The printer reads through the iterator, so it reads nothing outside the document and a
// malformed document is printed up to its first malformed element. Sub-documents and scopes
// are printed by recursion, at most MAX_PRINT_NESTING levels deep: a document from a server
// may nest far deeper within its length, and would otherwise exhaust the stack.
#include <cstdint>

#include "p_src_bson_static.h"
#include "pc_bson_type.h"
#include "pd_bson.h"
#include "pd_bson_iterator.h"
#include "pd_bson_oid_t.h"
#include "pd_bson_timestamp_t.h"

namespace {

// One piece of output through `hook`: the format (a C string literal) and its arguments.
template <class... A>
void print_piece(const NM_ROUTINE& hook, const char* format, const A&... arguments) {
  hook.procedure_call(nm_tuple(NM_UTILITIES::c_string_literal(format), arguments...));
}

// The levels of print_raw_document under way, sub-documents and scopes alike; a document below
// the deepest level is not printed.
constexpr int32_t MAX_PRINT_NESTING = 200;
int32_t print_nesting = 0;

}  // namespace

void PD_BSON::print_document() {
  print_raw_document(buffer_pointer(), 0);
}

void PD_BSON::print_raw_document(const NM_INTEGER_8_POINTER& data, int32_t depth) {
  if (print_nesting >= MAX_PRINT_NESTING) return;
  struct LEVEL {
    LEVEL() { ++print_nesting; }
    ~LEVEL() { --print_nesting; }
  } level;
  PD_BSON_ITERATOR iterator = nm_new_struct<PD_BSON_ITERATOR>();
  NM_INTEGER_8_ARRAY hex_text = nm_new_array<NM_INTEGER_8_ARRAY>({25});
  PD_BSON scope = nm_new_struct<PD_BSON>();
  const NM_CLASS_POINTER<PD_BSON_ITERATOR> at_iterator = iterator.as_class_pointer();
  const NM_ROUTINE& printf = printf_hook()->value();

  iterator.iterator_start_at_buffer(data);
  while (iterator.iterator_advance() != 0) {
    const int32_t type = iterator.element_type_code();
    if (type == PC_BSON_TYPE::BSON_EOO) break;
    const NM_INTEGER_8_POINTER key = iterator.element_key_ptr();
    for (int32_t level = 0; level <= depth; ++level) print_piece(printf, "\t");
    print_piece(printf, "%s : %d \t ", key, type);

    switch (type) {
      case PC_BSON_TYPE::BSON_DOUBLE:
        print_piece(printf, "%f", iterator.value_as_double());
        break;
      case PC_BSON_TYPE::BSON_STRING: {
        const NM_INTEGER_8_POINTER text = iterator.value_as_string();
        print_piece(printf, "%s", text);
        break;
      }
      case PC_BSON_TYPE::BSON_OBJECT:
      case PC_BSON_TYPE::BSON_ARRAY:
        print_piece(printf, "\n");
        print_raw_document(iterator.element_value_ptr(), depth + 1);
        break;
      case PC_BSON_TYPE::BSON_BINDATA:
        print_piece(printf, "BSON_BINDATA");
        break;
      case PC_BSON_TYPE::BSON_UNDEFINED:
        print_piece(printf, "BSON_UNDEFINED");
        break;
      case PC_BSON_TYPE::BSON_OID:
        object_id_text(iterator.value_as_oid_ptr(), hex_text);
        print_piece(printf, "%s", hex_text);
        break;
      case PC_BSON_TYPE::BSON_BOOL:
        print_piece(printf, "%s", c_string_literal(iterator.value_as_bool() != 0 ? "true" : "false"));
        break;
      case PC_BSON_TYPE::BSON_DATE:
        // The C long of this platform: the low 32 bits of the date only.
        print_piece(printf, "%ld", static_cast<int32_t>(iterator.raw_int64_at_value()));
        break;
      case PC_BSON_TYPE::BSON_NULL:
        print_piece(printf, "BSON_NULL");
        break;
      case PC_BSON_TYPE::BSON_REGEX: {
        const NM_INTEGER_8_POINTER pattern = PD_BSON_ITERATOR::value_as_regex_pattern(at_iterator);
        print_piece(printf, "BSON_REGEX: %s", pattern);
        break;
      }
      case PC_BSON_TYPE::BSON_CODE: {
        const NM_INTEGER_8_POINTER code = PD_BSON_ITERATOR::value_as_code(at_iterator);
        print_piece(printf, "BSON_CODE: %s", code);
        break;
      }
      case PC_BSON_TYPE::BSON_SYMBOL: {
        const NM_INTEGER_8_POINTER text = iterator.value_as_string();
        print_piece(printf, "SYMBOL: %s", text);
        break;
      }
      case PC_BSON_TYPE::BSON_CODEWSCOPE: {
        const NM_INTEGER_8_POINTER code = PD_BSON_ITERATOR::value_as_code(at_iterator);
        print_piece(printf, "BSON_CODE_W_SCOPE: %s", code);
        element_code_scope(at_iterator, scope.as_class_pointer());
        print_piece(printf, "\n\t SCOPE: ");
        print_raw_document(scope.buffer_pointer(), 0);
        break;
      }
      case PC_BSON_TYPE::BSON_INT:
        print_piece(printf, "%d", iterator.value_as_int());
        break;
      case PC_BSON_TYPE::BSON_TIMESTAMP: {
        const PD_BSON_TIMESTAMP_T timestamp = element_timestamp(at_iterator);
        print_piece(printf, "i: %d, t: %d", timestamp.i(), timestamp.t());
        break;
      }
      case PC_BSON_TYPE::BSON_LONG:
        print_piece(printf, "%lld", iterator.value_as_long());
        break;
      default:
        // The DB pointer, and every code the iterator does not know.
        print_piece(error_printer_hook()->value(), "can't print type : %d\n",
                    type);
        break;
    }
    print_piece(printf, "\n");
  }
}
