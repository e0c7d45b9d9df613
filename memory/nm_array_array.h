// Multi-dimension arrays: the C array of two or more dimensions, such as char table[1000][4].
//
// NM_ARRAY_ARRAY<G> is one contiguous block of scalar elements laid out row after row, seen as
// an array whose elements are rows. Row i is an array object that views the block in place: an
// array of G (NM_INTEGER_8_ARRAY for G = int8_t) for two dimensions, or again a multi-dimension
// array for more. For three dimensions G is itself an array class: NM_ARRAY_ARRAY over
// NM_INTEGER_8_ARRAY has rows of class NM_ARRAY_ARRAY over int8_t, whose rows are
// NM_INTEGER_8_ARRAYs. Rows are made on first use and kept by the array object; they never own
// memory. A row object handed out lives as long as the array object: when the array gets another
// block or shape (an assignment, a new creation), each row kept is moved onto its place in the
// new block, and a row whose index no longer exists views nothing (null, no elements) until the
// array needs a row object again.
//
// Fields, for dimensions (d1, d2, ..., dn):
//   byte_count    d1 * element_size: not the block's size, so that `count` is the row count
//   total_count   d1 * d2 * ... * dn: the scalar elements of the block
//   element_size  the size of one innermost scalar element
//   c_pointer     the start of the block
// An object made by `make`, `make_from_rows` or `copy` owns its calloc'ed block and frees it
// once, when destroyed; one made by `make_from_pointer_and_dimensions` owns nothing. One of
// these three creations on an object that owns a block gives that block up, as NM_ARRAY does:
// it stays readable (the source of the creation, views and rows of other objects may lie over
// it) and is freed at the object's release; a move carries the given-up blocks along. A
// creation or assignment that cannot get its block (its byte size beyond 32 bits, a calloc that
// answers null) throws std::bad_alloc and leaves the object as it was, its rows included.
//
// The pointer-only creations, `put_at` and `plus` are refused: "Not possible for multi-dimension
// arrays." for make_from_pointer and put_at, "Not possible for arrays." for
// make_from_pointer_and_count and make_from_other, a failed check for plus.
#ifndef BRINDLE_MEMORY_NM_ARRAY_ARRAY_H
#define BRINDLE_MEMORY_NM_ARRAY_ARRAY_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "memory/nm_array.h"
#include "memory/nm_failure.h"
#include "memory/nm_pointer.h"
#include "memory/nm_type.h"
#include "memory/nm_utilities.h"

template <class G>
class NM_ARRAY_ARRAY;

// The row class of a multi-dimension array over G: the array class of G for an element type;
// for G an array class over T, the multi-dimension array over T, so that each added dimension
// adds one level of rows.
template <class G>
struct NM_ARRAY_ARRAY_ROW {
  using type = NM_ARRAY<NM_ELEMENT_POINTER<G>>;
};
template <class P>
struct NM_ARRAY_ARRAY_ROW<NM_ARRAY<P>> {
  using type = NM_ARRAY_ARRAY<typename P::element>;
};
template <class T>
struct NM_ARRAY_ARRAY_ROW<NM_ARRAY_ARRAY<T>> {
  using type = NM_ARRAY_ARRAY<typename NM_ARRAY_ARRAY_ROW<T>::type>;
};

// What all multi-dimension arrays share, whatever their element type.
struct NM_ARRAY_ARRAY_SUPPORT {
  // The element information of every element type, made on first use and kept for the run:
  // 10000 entries, all -1 when made; for the element type with type id k, entry 2k holds the
  // row class's type id and entry 2k+1 the scalar element size (-1: not known yet).
  static NM_INTEGER_32_ARRAY& element_info_cache();
  // The product of the dimension list, which must be a shape a block can have: at least one
  // entry, none negative, the product within 32 bits (a failed check otherwise).
  static int32_t checked_total_count(NM_DIMENSIONS dims);
  [[noreturn]] static void refuse();  // "Not possible for multi-dimension arrays."
};

template <class G>
class NM_ARRAY_ARRAY : public NM_POINTER<typename NM_ARRAY_ARRAY_ROW<G>::type> {
 public:
  using ROW = typename NM_ARRAY_ARRAY_ROW<G>::type;
  using BASE = NM_POINTER<ROW>;

  std::vector<int32_t> subarray_dimensions;  // d2 ... dn: the dimensions of each row
  // The rows built so far, by index: slots up to the highest index asked for, so a shape of
  // many rows (d1 up to 2147483647, empty rows included) takes no slots until its rows are
  // used; an empty slot means not built yet.
  mutable std::vector<std::unique_ptr<ROW>> subarray_cache;
  bool is_allocated_memory = false;  // this object allocated c_pointer and frees it
  int32_t total_count = 0;           // scalar elements in the block
  int32_t element_type_id = -1;      // type id of the row class, the class of item_at's result

  // Registered as "NM_ARRAY_ARRAY [<G>]"; its element type is the row class.
  static const NM_TYPE& static_type() {
    static const NM_TYPE& type = NM_TYPE_REGISTRY::instance().add(
        "NM_ARRAY_ARRAY [" + nm_type<G>().name + "]", NM_TYPE_POINTER | NM_TYPE_ARRAY,
        &ROW::static_type(), {}, [] { return std::unique_ptr<NM_ANY>(new NM_ARRAY_ARRAY()); });
    return type;
  }
  const NM_TYPE& generating_type() const override { return static_type(); }

  NM_ARRAY_ARRAY() = default;
  // The duplication: a deep copy into a new block of its own.
  NM_ARRAY_ARRAY(const NM_ARRAY_ARRAY& other) : BASE() { copy(other); }
  NM_ARRAY_ARRAY(NM_ARRAY_ARRAY&& other) noexcept : BASE(other) { take(other); }
  // Assignment duplicates first and then frees the block owned before, so a source lying over
  // that block is read before it goes.
  NM_ARRAY_ARRAY& operator=(const NM_ARRAY_ARRAY& other) {
    if (this != &other) {
      NM_ARRAY_ARRAY duplicate(other);
      *this = std::move(duplicate);
    }
    return *this;
  }
  // Takes other's block and shape, and its ownership when other owns it; the rows kept here move
  // onto the new block, and other's rows fill the indexes that had none. A view that starts
  // inside this array's own block leaves the block owned here (freed whole at the end).
  NM_ARRAY_ARRAY& operator=(NM_ARRAY_ARRAY&& other) noexcept {
    if (this != &other) {
      const bool keeps_block = !other.is_allocated_memory && owned_.holds(other.c_pointer);
      if (!keeps_block) release();
      BASE::operator=(other);
      take(other);
    }
    return *this;
  }
  ~NM_ARRAY_ARRAY() override { release(); }

  static NM_INTEGER_32_ARRAY& element_info_cache() {
    return NM_ARRAY_ARRAY_SUPPORT::element_info_cache();
  }

  // Fills element_type_id and element_size from the cache, working them out on the first use
  // of the element type: the row class by effective_type_id, the size from a blank row.
  void set_element_info() {
    const int32_t k = nm_type<G>().id;
    NM_INTEGER_32_ARRAY& cache = element_info_cache();
    // Entries 2k and 2k + 1 must lie inside the table.
    nm_check(k >= 0 && k < cache.total_count / 2);
    element_type_id = cache.item_at(2 * k);
    element_size_ = cache.item_at(2 * k + 1);
    if (element_type_id != -1) [[likely]]
      return;
    // Registers the row class, so that effective_type_id finds it by its name.
    ROW::static_type();
    element_type_id = NM_UTILITIES::effective_type_id(false, nm_type<G>());
    std::unique_ptr<ROW> row = nm_new_blank_as<ROW>(element_type_id);
    element_size_ = row->element_size();
    if (element_size_ == 0) {
      // A multi-dimension row knows its element size only once shaped; the address is a
      // non-null dummy that is never read.
      row->make_from_pointer_and_dimensions(reinterpret_cast<void*>(1), {0});
      element_size_ = row->element_size();
    }
    cache.put_at(element_type_id, 2 * k);
    cache.put_at(element_size_, 2 * k + 1);
  }

  // An array of shape `dims` over memory at p that the caller owns.
  using BASE::make_from_pointer_and_dimensions;
  void make_from_pointer_and_dimensions(void* p, std::initializer_list<int32_t> dims) {
    this->make_from_pointer_and_dimensions(p, NM_DIMENSIONS(dims.begin(), dims.size()));
  }

  // Allocating creation: a zero-filled block of shape `dims` (calloc), owned.
  void make(NM_DIMENSIONS dims) { adopt(zeroed_block_for(dims), dims); }
  void make(std::initializer_list<int32_t> dims) { make(NM_DIMENSIONS(dims.begin(), dims.size())); }

  // Makes this object a deep copy of `other`: a new owned block of the same shape and bytes;
  // rows built from other are not shared (this object's own rows move onto the new block).
  void copy(const NM_ARRAY_ARRAY* other) {
    nm_attached(other);
    std::vector<int32_t> dims;
    dims.reserve(other->subarray_dimensions.size() + 1);
    dims.push_back(other->row_count_);
    dims.insert(dims.end(), other->subarray_dimensions.begin(), other->subarray_dimensions.end());
    void* block = zeroed_block_for(dims);
    // Filled before this object changes: other may be this object or lie over its block.
    if (block != nullptr && other->c_pointer != nullptr) {
      std::memcpy(block, other->c_pointer, other->block_size());
    }
    adopt(block, dims);
  }
  void copy(const NM_ARRAY_ARRAY& other) { copy(&other); }

  // Allocating creation filled from `rows` in order: the shape is the number of rows, then the
  // first row's shape. A row longer than the first has no room in its slot and is refused
  // (failed check) before anything is made, as is an empty list, which gives no shape; a
  // shorter row leaves the rest of its slot zero. The rows may lie over this object's own block
  // (its own rows): they are read before the block is given up.
  void make_from_rows(std::span<const ROW* const> rows) {
    nm_check(!rows.empty());
    const ROW& first = *nm_attached(rows[0]);
    std::vector<int32_t> dims{static_cast<int32_t>(rows.size())};
    if constexpr (requires { first.subarray_dimensions; }) {
      // Its row count (count, without dividing by the element size of a blank row).
      dims.push_back(first.row_count());
      dims.insert(dims.end(), first.subarray_dimensions.begin(), first.subarray_dimensions.end());
    } else {
      dims.push_back(first.count());
    }
    const int32_t slot =
        NM_ARRAY_ARRAY_SUPPORT::checked_total_count(NM_DIMENSIONS(dims).subspan(1));
    for (const ROW* row : rows) {
      nm_attached(row);
      nm_check(row->total_count >= 0 && row->total_count <= slot);
    }
    void* block = zeroed_block_for(dims);
    // Slot offsets stay below the block's size, which fits 32 bits.
    const auto slot_bytes = static_cast<size_t>(slot) * static_cast<size_t>(element_size_);
    for (size_t j = 0; j < rows.size(); ++j) {
      const ROW& row = *rows[j];
      if (block != nullptr && row.c_pointer != nullptr) {
        std::memcpy(static_cast<char*>(block) + j * slot_bytes, row.c_pointer,
                    static_cast<size_t>(row.total_count) * static_cast<size_t>(element_size_));
      }
    }
    adopt(block, dims);
  }
  void make_from_rows(std::initializer_list<const ROW*> rows) {
    make_from_rows(std::span<const ROW* const>(rows.begin(), rows.size()));
  }

  int32_t element_size() const override { return element_size_; }
  // d1, the number of rows.
  int32_t row_count() const { return row_count_; }

  // Row i (0-based), built over the block on first use and then the same object every time.
  // An index outside 0 to d1 - 1 has no row: a failed check.
  ROW& item_at(int32_t i) const {
    // The slots never outnumber the rows (keep_rows cuts them to a new shape), so an index
    // below their count is a row that exists, and a row made before is one load; a negative i
    // becomes an index past every slot. Anything else is checked at the row's first use.
    const auto index = static_cast<size_t>(static_cast<uint32_t>(i));
    if (index < subarray_cache.size()) [[likely]] {
      if (ROW* row = subarray_cache[index].get(); row != nullptr) [[likely]]
        return *row;
    }
    return first_use_of_row(i);
  }
  [[noreturn]] void put_at(const ROW&, int32_t) const { NM_ARRAY_ARRAY_SUPPORT::refuse(); }
  // No pointer arithmetic on a multi-dimension array.
  [[noreturn]] void plus(int32_t) const { nm_check_failed(); }

  bool is_array() const override { return true; }
  int32_t array_total_count() const override { return total_count; }

 protected:
  [[noreturn]] void creation_from_pointer(void*) override { NM_ARRAY_ARRAY_SUPPORT::refuse(); }
  [[noreturn]] void creation_from_pointer_and_count(void*, int32_t) override {
    nm_raise("Not possible for arrays.");
  }
  [[noreturn]] void creation_from_other(const NM_POINTER_BASE&) override {
    nm_raise("Not possible for arrays.");
  }
  void creation_from_pointer_and_dimensions(void* p, NM_DIMENSIONS dims) override {
    const int32_t total = NM_ARRAY_ARRAY_SUPPORT::checked_total_count(dims);
    set_element_info();
    subarray_dimensions.assign(dims.begin() + 1, dims.end());
    total_count = total;
    this->byte_count = nm_mul32(dims[0], element_size_);
    this->c_pointer = p;
    row_count_ = dims[0];
    keep_rows(static_cast<size_t>(row_count_));
    place_rows();
  }
  bool same_memory(const NM_POINTER_BASE& other) const override {
    return nm_array_same_memory(*this, other);
  }

 private:
  int32_t element_size_ = 0;  // scalar element size; 0 until set_element_info
  int32_t row_count_ = 0;     // d1
  NM_OWNED_BLOCK owned_;      // the block this array allocated, while is_allocated_memory holds
  NM_GIVEN_UP_BLOCKS given_up_;
  // Row objects handed out earlier whose index no longer exists, at their index: kept, viewing
  // nothing, so that a reference to one stays valid; row i again when the array has a row i.
  mutable std::vector<std::unique_ptr<ROW>> spare_rows_;

  size_t block_size() const {
    return static_cast<size_t>(total_count) * static_cast<size_t>(element_size_);
  }

  // The zero-filled block of an allocating creation of shape `dims`, taken before this object
  // changes: a shape that is not one fails a check, a block that cannot be had throws
  // std::bad_alloc (nm_zeroed_block).
  void* zeroed_block_for(NM_DIMENSIONS dims) {
    const int32_t total = NM_ARRAY_ARRAY_SUPPORT::checked_total_count(dims);
    set_element_info();
    return nm_zeroed_block(total, element_size_);
  }
  // Takes `block`, from zeroed_block_for(dims), as this object's own, shaped `dims`: the block
  // owned before is given up, and the rows kept move onto the new one.
  void adopt(void* block, NM_DIMENSIONS dims) {
    if (is_allocated_memory) given_up_.keep_for(owned_.start, block);
    is_allocated_memory = true;
    owned_ = {block, 0};
    this->make_from_pointer_and_dimensions(block, dims);
    owned_.size = block_size();
  }

  // Row i at its first use: a slot for it (slots are taken up to the highest row asked for)
  // holding a new row object. Out of line, so that the hot path of item_at stays small.
  [[gnu::noinline]] ROW& first_use_of_row(int32_t i) const {
    nm_check(static_cast<uint32_t>(i) < static_cast<uint32_t>(row_count_));
    const auto index = static_cast<size_t>(i);
    if (index >= subarray_cache.size()) subarray_cache.resize(index + 1);
    std::unique_ptr<ROW>& slot = subarray_cache[index];
    if (slot == nullptr) slot = new_row(i);
    return *slot;
  }

  // A row object for index i, placed over its part of the block.
  std::unique_ptr<ROW> new_row(int32_t i) const {
    const auto index = static_cast<size_t>(i);
    std::unique_ptr<ROW> row;
    if (index < spare_rows_.size() && spare_rows_[index] != nullptr) {
      row = std::move(spare_rows_[index]);
    } else {
      row = nm_new_blank_as<ROW>(element_type_id);
    }
    place_row(*row, i);
    return row;
  }
  void place_row(ROW& row, int32_t i) const {
    const int32_t row_elements = total_count / row_count_;
    row.make_from_pointer_and_dimensions(
        nm_offset(this->c_pointer, nm_mul32(nm_mul32(i, element_size_), row_elements)),
        NM_DIMENSIONS(subarray_dimensions));
  }
  // Moves every row object kept onto its place in the current block and shape.
  void place_rows() const {
    for (size_t i = 0; i < subarray_cache.size(); ++i) {
      if (subarray_cache[i] != nullptr) place_row(*subarray_cache[i], static_cast<int32_t>(i));
    }
  }
  // Keeps the row slots of the indexes below `count`, setting aside (viewing nothing) the rows
  // of the indexes that go. Takes no slots.
  void keep_rows(size_t count) {
    for (size_t i = count; i < subarray_cache.size(); ++i) {
      if (subarray_cache[i] != nullptr) {
        subarray_cache[i]->make_from_pointer_and_dimensions(nullptr, {0});
        if (spare_rows_.size() <= i) spare_rows_.resize(i + 1);
        spare_rows_[i] = std::move(subarray_cache[i]);
      }
    }
    if (subarray_cache.size() > count) subarray_cache.resize(count);
  }

  // The move: this object takes other's block, shape and ownership; its own rows move onto the
  // block, other's rows fill the indexes that have none (they already view the block). other is
  // left a view of the same block that owns nothing; its given-up blocks come along.
  void take(NM_ARRAY_ARRAY& other) {
    subarray_dimensions = other.subarray_dimensions;
    total_count = other.total_count;
    element_type_id = other.element_type_id;
    element_size_ = other.element_size_;
    row_count_ = other.row_count_;
    if (other.is_allocated_memory) {
      is_allocated_memory = std::exchange(other.is_allocated_memory, false);
      owned_ = std::exchange(other.owned_, {});
    }
    given_up_.take_all(other.given_up_);
    keep_rows(static_cast<size_t>(row_count_));
    if (subarray_cache.size() < other.subarray_cache.size()) {
      subarray_cache.resize(other.subarray_cache.size());
    }
    for (size_t i = 0; i < other.subarray_cache.size(); ++i) {
      if (subarray_cache[i] == nullptr) subarray_cache[i] = std::move(other.subarray_cache[i]);
    }
    place_rows();
  }

  void release() {
    if (is_allocated_memory) {
      std::free(owned_.start);
      is_allocated_memory = false;
      owned_ = {};
    }
  }
};

#endif
