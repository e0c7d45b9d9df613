// The document printer: one line per element with its key, its type code and its value,
// indented by nesting depth, sub-documents and arrays expanded below their parent.
//
// Every piece of output is one call of the printf hook with a format and its arguments, in the
// order written; nothing is gathered into a string first. The complaint about an element type
// that has no printed form goes through the error printer hook, to the standard error stream.
// The printer reads through the iterator, so it reads nothing outside the document and a
// malformed document is printed up to its first malformed element.
//
// Nesting. A sub-document, an array or the scope of a code-with-scope element is printed where
// its element stands, as a recursive printer would print it, but the walks of the enclosing
// documents wait on a stack of their own instead of the C stack: a document of empty documents
// nested as deep as the size limits allow cannot exhaust the stack. Every level of nesting
// costs a tab on every line below it, so the output of deep nesting grows with the square of
// its depth: nesting deeper than MAX_NESTING levels is not printed. The element that holds it
// is printed up to its contents, "document nested deeper than %d levels: not printed\n" goes to
// the standard error stream in their place, and the walk goes on with the next element.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <type_traits>
#include <utility>

#include "bson/p_src_bson_static.h"
#include "bson/pc_bson_type.h"
#include "bson/pd_bson.h"
#include "bson/pd_bson_iterator.h"
#include "bson/pd_bson_oid_t.h"
#include "bson/pd_bson_timestamp_t.h"
#include "memory/nm_bytes.h"

namespace {

// The deepest nesting printed: far above what servers accept (MongoDB refuses documents
// nested deeper than 100 levels) and low enough that its tabs stay a small output.
constexpr int32_t MAX_NESTING = 1000;

// The formats and texts of the printer: C strings made once for the run.
struct PRINTER_TEXTS {
  const NM_INTEGER_8_ARRAY& tab = NM_KEPT_LITERAL("\t");
  const NM_INTEGER_8_ARRAY& header = NM_KEPT_LITERAL("%s : %d \t ");
  const NM_INTEGER_8_ARRAY& f = NM_KEPT_LITERAL("%f");
  const NM_INTEGER_8_ARRAY& s = NM_KEPT_LITERAL("%s");
  const NM_INTEGER_8_ARRAY& d = NM_KEPT_LITERAL("%d");
  const NM_INTEGER_8_ARRAY& ld = NM_KEPT_LITERAL("%ld");
  const NM_INTEGER_8_ARRAY& lld = NM_KEPT_LITERAL("%lld");
  const NM_INTEGER_8_ARRAY& newline = NM_KEPT_LITERAL("\n");
  const NM_INTEGER_8_ARRAY& bindata = NM_KEPT_LITERAL("BSON_BINDATA");
  const NM_INTEGER_8_ARRAY& undefined = NM_KEPT_LITERAL("BSON_UNDEFINED");
  const NM_INTEGER_8_ARRAY& null = NM_KEPT_LITERAL("BSON_NULL");
  const NM_INTEGER_8_ARRAY& regex = NM_KEPT_LITERAL("BSON_REGEX: %s");
  const NM_INTEGER_8_ARRAY& code = NM_KEPT_LITERAL("BSON_CODE: %s");
  const NM_INTEGER_8_ARRAY& symbol = NM_KEPT_LITERAL("SYMBOL: %s");
  const NM_INTEGER_8_ARRAY& code_w_scope = NM_KEPT_LITERAL("BSON_CODE_W_SCOPE: %s");
  const NM_INTEGER_8_ARRAY& scope = NM_KEPT_LITERAL("\n\t SCOPE: ");
  const NM_INTEGER_8_ARRAY& timestamp = NM_KEPT_LITERAL("i: %d, t: %d");
  const NM_INTEGER_8_ARRAY& yes = NM_KEPT_LITERAL("true");
  const NM_INTEGER_8_ARRAY& no = NM_KEPT_LITERAL("false");
  const NM_INTEGER_8_ARRAY& cannot_print = NM_KEPT_LITERAL("can't print type : %d\n");
  const NM_INTEGER_8_ARRAY& too_deep =
      NM_KEPT_LITERAL("document nested deeper than %d levels: not printed\n");

  // The argument tuples of the pieces printed without arguments: the format alone, which is
  // kept for the run, so each tuple is made once and passed to every call of its piece.
  const NM_TUPLE_OF<1> tab_piece{std::in_place, tab};
  const NM_TUPLE_OF<1> newline_piece{std::in_place, newline};
  const NM_TUPLE_OF<1> bindata_piece{std::in_place, bindata};
  const NM_TUPLE_OF<1> undefined_piece{std::in_place, undefined};
  const NM_TUPLE_OF<1> null_piece{std::in_place, null};
  const NM_TUPLE_OF<1> scope_piece{std::in_place, scope};
};

const PRINTER_TEXTS& texts() {
  static const PRINTER_TEXTS made;
  return made;
}

// The argument tuples of the two pieces that most elements print with arguments, their
// header and a text, made once per printing call and filled again for each piece: each refers
// to a text object of its own, which takes the address and extent of the piece's text.
struct TEXT_PIECES {
  explicit TEXT_PIECES(const PRINTER_TEXTS& formats)
      : header_piece(std::in_place, formats.header, key, int32_t{0}),
        text_piece(std::in_place, formats.s, text) {}
  TEXT_PIECES(const TEXT_PIECES&) = delete;
  TEXT_PIECES& operator=(const TEXT_PIECES&) = delete;

  // "%s : %d \t " with the key and the type code of an element.
  const NM_TUPLE& header(const NM_INTEGER_8_POINTER& element_key, int32_t type) {
    key = element_key;
    header_piece.put_value(type, 3);
    return header_piece;
  }
  // "%s" with `shown`.
  const NM_TUPLE& text_of(const NM_INTEGER_8_POINTER& shown) {
    text = shown;
    return text_piece;
  }

 private:
  NM_INTEGER_8_POINTER key;
  NM_INTEGER_8_POINTER text;
  NM_TUPLE_OF<3> header_piece;
  NM_TUPLE_OF<2> text_piece;
};

// One piece of output through `hook`: the format and its arguments.
template <class... A>
[[gnu::always_inline]] inline void print_piece(const NM_ROUTINE& hook,
                                               const NM_INTEGER_8_ARRAY& format,
                                               const A&... arguments) {
  hook.procedure_call(nm_tuple(format, arguments...));
}

// The C value an argument of a piece is passed as: a text as its address, a number as itself
// (a 32-bit int, a long long, a double), as the hook's call passes each.
inline const char* c_value(const NM_POINTER_BASE& text) {
  return static_cast<const char*>(text.c_pointer);
}
template <class N>
requires std::is_arithmetic_v<N>
inline N c_value(N number) { return number; }

// The printf hook as the printer calls it. While the hook is the C library's printf (a C
// address with no routine object, as the hooks start and unless a user replaced it), each
// piece is a direct C call of that printf with the C values of its arguments, the call a C
// printer makes: the same function on the same format object and arguments as the hook's
// libffi call, without the call plan and the argument tuple. A piece without arguments (a
// tab, a newline, a fixed text: none holds a '%') is written by putchar when it is one
// character, as a C compiler emits printf("\n"), and by fputs otherwise: the same bytes in the
// same one write on the unbuffered standard output. Any other hook gets every piece through
// its own call, with the tuples made for the run and for this printing call.
class PRINTER_OUTPUT {
 public:
  PRINTER_OUTPUT(const NM_ROUTINE& hook, TEXT_PIECES& pieces)
      : hook_(hook),
        pieces_(pieces),
        direct_(hook.routine == nullptr && hook.c_pointer == S_STDIO_STATIC::printf_address()) {}

  // A piece without arguments, with its tuple made for the run.
  void text(const NM_INTEGER_8_ARRAY& format, const NM_TUPLE& piece) const {
    if (direct_) {
      const char* const chars = c_value(format);
      if (chars[0] != 0 && chars[1] == 0) {
        std::putchar(chars[0]);
      } else {
        std::fputs(chars, stdout);
      }
    } else {
      hook_.procedure_call(piece);
    }
  }
  // "%s : %d \t " with the key and the type code of an element.
  void header(const NM_INTEGER_8_ARRAY& format, const NM_INTEGER_8_POINTER& key,
              int32_t type) const {
    if (direct_) {
      std::printf(c_value(format), c_value(key), type);
    } else {
      hook_.procedure_call(pieces_.header(key, type));
    }
  }
  // "%s" with `shown`.
  void string(const NM_INTEGER_8_ARRAY& format, const NM_INTEGER_8_POINTER& shown) const {
    if (direct_) {
      std::printf(c_value(format), c_value(shown));
    } else {
      hook_.procedure_call(pieces_.text_of(shown));
    }
  }
  // Any other piece with arguments.
  template <class... A>
  void piece(const NM_INTEGER_8_ARRAY& format, const A&... arguments) const {
    if (direct_) {
      std::printf(c_value(format), c_value(arguments)...);
    } else {
      print_piece(hook_, format, arguments...);
    }
  }

 private:
  const NM_ROUTINE& hook_;
  TEXT_PIECES& pieces_;
  const bool direct_;
};

}  // namespace

// A document whose walk waits while one nested in it is printed: what the iterator knew of
// the walk where it stands (the element holding the nested one) and the depth its lines are
// printed at.
struct PD_BSON::PRINT_LEVEL {
  bson_walk::WALK walk;
  int32_t depth;
};

void PD_BSON::print_document() { print_raw_document(buffer_pointer(), 0); }

void PD_BSON::print_raw_document(const NM_INTEGER_8_POINTER& data, int32_t depth) {
  const PRINTER_TEXTS& text = texts();
  // The records the printer works with live in storage of this call: the iterator record, the
  // hex text of an object id and the scope record, which reads the scope bytes in place. The scope
  // record's object is made when the first code-with-scope element is met.
  alignas(4) unsigned char iterator_block[PD_BSON_ITERATOR::C_SIZE];
  PD_BSON_ITERATOR iterator;
  iterator.make_from_pointer(iterator_block);
  char hex_block[25];
  alignas(4) unsigned char scope_block[PD_BSON::C_SIZE];
  std::optional<PD_BSON> scope;
  TEXT_PIECES pieces(text);
  const PRINTER_OUTPUT out(printf_hook()->value(), pieces);

  // The enclosing documents, innermost last, in a block taken through the allocation hooks
  // when the first sub-document is entered.
  struct LEVELS {
    PRINT_LEVEL* block = nullptr;
    int32_t count = 0;
    int32_t room = 0;
    ~LEVELS() {
      if (block != nullptr) P_SRC_BSON_STATIC().free_via_hook(nm_bytes_at(block, 0));
    }
  } stack;
  PRINT_LEVEL*& levels = stack.block;
  int32_t& level_count = stack.count;
  int32_t& level_room = stack.room;
  // Lets the walk wait and starts printing the document at `nested` at `nested_depth`; false
  // (and a complaint) when that would nest deeper than MAX_NESTING.
  auto enter = [&](const NM_INTEGER_8_POINTER& nested, int32_t nested_depth) {
    if (level_count == MAX_NESTING) {
      print_piece(error_printer_hook()->value(), text.too_deep, MAX_NESTING);
      return false;
    }
    if (level_count == level_room) {
      level_room = level_room == 0 ? 16 : 2 * level_room;
      const int32_t bytes = level_room * static_cast<int32_t>(sizeof(PRINT_LEVEL));
      const NM_VOID_POINTER block =
          levels == nullptr ? alloc_or_fail(bytes) : realloc_or_fail(nm_bytes_at(levels, 0), bytes);
      levels = static_cast<PRINT_LEVEL*>(block.c_pointer);
    }
    if (!iterator.knows_record(iterator_block)) iterator.find_walk();
    levels[level_count++] = {iterator.walk_, depth};
    iterator.iterator_start_at_buffer(nested);
    depth = nested_depth;
    return true;
  };

  iterator.iterator_start_at_buffer(data);
  for (;;) {
    const int32_t advanced = iterator.iterator_advance();
    const int32_t type = advanced == 0 ? 0 : iterator.element_type_code();
    if (type == PC_BSON_TYPE::BSON_EOO) {
      // The end of a nested document: the walk of the enclosing one goes on after the newline
      // that ends the element holding it.
      if (level_count == 0) break;
      const PRINT_LEVEL& level = levels[--level_count];
      // Its element parsed already: the next step goes over it.
      iterator.walk_ = level.walk;
      iterator.set_position(nm_bytes_at(const_cast<char*>(level.walk.at), 0));
      iterator.set_first_pending(0);
      depth = level.depth;
      out.text(text.newline, text.newline_piece);
      continue;
    }
    for (int32_t tab = 0; tab <= depth; ++tab) out.text(text.tab, text.tab_piece);
    out.header(text.header, iterator.element_key_ptr(), type);

    switch (type) {
      case PC_BSON_TYPE::BSON_DOUBLE:
        out.piece(text.f, iterator.value_as_double());
        break;
      case PC_BSON_TYPE::BSON_STRING:
        out.string(text.s, iterator.value_as_string());
        break;
      case PC_BSON_TYPE::BSON_OBJECT:
      case PC_BSON_TYPE::BSON_ARRAY:
        out.text(text.newline, text.newline_piece);
        if (enter(iterator.element_value_ptr(), depth + 1)) continue;
        break;
      case PC_BSON_TYPE::BSON_BINDATA:
        out.text(text.bindata, text.bindata_piece);
        break;
      case PC_BSON_TYPE::BSON_UNDEFINED:
        out.text(text.undefined, text.undefined_piece);
        break;
      case PC_BSON_TYPE::BSON_OID: {
        const NM_INTEGER_8_POINTER hex_text = nm_bytes_at(hex_block, sizeof hex_block);
        object_id_text(iterator.value_as_oid_ptr(), hex_text);
        out.string(text.s, hex_text);
        break;
      }
      case PC_BSON_TYPE::BSON_BOOL:
        out.piece(text.s, iterator.value_as_bool() != 0 ? text.yes : text.no);
        break;
      case PC_BSON_TYPE::BSON_DATE:
        // The C long of this platform: the low 32 bits of the date only.
        out.piece(text.ld, static_cast<int32_t>(iterator.raw_int64_at_value()));
        break;
      case PC_BSON_TYPE::BSON_NULL:
        out.text(text.null, text.null_piece);
        break;
      case PC_BSON_TYPE::BSON_REGEX: {
        const NM_INTEGER_8_POINTER pattern =
            PD_BSON_ITERATOR::value_as_regex_pattern(iterator.as_class_pointer());
        out.piece(text.regex, pattern);
        break;
      }
      case PC_BSON_TYPE::BSON_CODE: {
        const NM_INTEGER_8_POINTER code =
            PD_BSON_ITERATOR::value_as_code(iterator.as_class_pointer());
        out.piece(text.code, code);
        break;
      }
      case PC_BSON_TYPE::BSON_SYMBOL: {
        const NM_INTEGER_8_POINTER value = iterator.value_as_string();
        out.piece(text.symbol, value);
        break;
      }
      case PC_BSON_TYPE::BSON_CODEWSCOPE: {
        const NM_CLASS_POINTER<PD_BSON_ITERATOR> at_iterator = iterator.as_class_pointer();
        const NM_INTEGER_8_POINTER code = PD_BSON_ITERATOR::value_as_code(at_iterator);
        out.piece(text.code_w_scope, code);
        if (!scope) scope.emplace().make_from_pointer(scope_block);
        element_code_scope(at_iterator, scope->as_class_pointer());
        out.text(text.scope, text.scope_piece);
        // The scope is printed from depth 0, whatever the depth of its element.
        if (enter(scope->buffer_pointer(), 0)) continue;
        break;
      }
      case PC_BSON_TYPE::BSON_INT:
        out.piece(text.d, iterator.value_as_int());
        break;
      case PC_BSON_TYPE::BSON_TIMESTAMP: {
        const PD_BSON_TIMESTAMP_T timestamp = element_timestamp(iterator.as_class_pointer());
        out.piece(text.timestamp, timestamp.i(), timestamp.t());
        break;
      }
      case PC_BSON_TYPE::BSON_LONG:
        out.piece(text.lld, iterator.value_as_long());
        break;
      default:
        // The DB pointer, and every code the iterator does not know.
        print_piece(error_printer_hook()->value(), text.cannot_print, type);
        break;
    }
    out.text(text.newline, text.newline_piece);
  }
}
