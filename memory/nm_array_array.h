// Multi-dimension arrays: the C array of two or more dimensions, such as char table[1000][4].
//
// NM_ARRAY_ARRAY<G> is one contiguous block of scalar elements laid out row after row, seen as
// an array whose elements are rows. Row i is an array object that views the block in place: an
// array of G (NM_INTEGER_8_ARRAY for G = int8_t) for two dimensions, or again a multi-dimension
// array for more. For three dimensions G is itself an array class: NM_ARRAY_ARRAY over
// NM_INTEGER_8_ARRAY has rows of class NM_ARRAY_ARRAY over int8_t, whose rows are
// NM_INTEGER_8_ARRAYs. Rows are made on first use and kept by the array object; they never own
// memory and are valid only as long as the block is.
//
// Fields, for dimensions (d1, d2, ..., dn):
//   byte_count    d1 * element_size: not the block's size, so that `count` is the row count
//   total_count   d1 * d2 * ... * dn: the scalar elements of the block
//   element_size  the size of one innermost scalar element
//   c_pointer     the start of the block
// An object made by `make`, `make_from_rows` or `copy` owns its calloc'ed block and frees it
// once, when destroyed; one made by `make_from_pointer_and_dimensions` owns nothing.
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

#include "nm_array.h"
#include "nm_failure.h"
#include "nm_pointer.h"
#include "nm_type.h"
#include "nm_utilities.h"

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
  // The rows built so far, one slot per row; an empty slot means not built yet.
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
  // Takes other's block and rows, and its ownership when other owns it. A view that starts at
  // this array's own block leaves the block owned here.
  NM_ARRAY_ARRAY& operator=(NM_ARRAY_ARRAY&& other) noexcept {
    if (this != &other) {
      const bool keeps_block =
          is_allocated_memory && !other.is_allocated_memory && other.c_pointer == this->c_pointer;
      if (!keeps_block) release();
      BASE::operator=(other);
      take(other);
      is_allocated_memory = is_allocated_memory || keeps_block;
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

  // Allocating creation: a zero-filled block of shape `dims` (calloc, unchecked), owned.
  void make(NM_DIMENSIONS dims) {
    this->make_from_pointer_and_dimensions(this->c_pointer, dims);
    this->c_pointer = std::calloc(static_cast<size_t>(static_cast<uint32_t>(total_count)),
                                  static_cast<size_t>(element_size_));
    is_allocated_memory = true;
  }
  void make(std::initializer_list<int32_t> dims) { make(NM_DIMENSIONS(dims.begin(), dims.size())); }

  // Makes this object a deep copy of `other`: a new owned block of the same shape and bytes,
  // with an empty row cache. A block this object owned before is not released.
  void copy(const NM_ARRAY_ARRAY* other) {
    nm_attached(other);
    std::vector<int32_t> dims;
    dims.reserve(other->subarray_dimensions.size() + 1);
    dims.push_back(static_cast<int32_t>(other->subarray_cache.size()));
    dims.insert(dims.end(), other->subarray_dimensions.begin(), other->subarray_dimensions.end());
    make(dims);
    if (this->c_pointer != nullptr && other->c_pointer != nullptr) {
      std::memcpy(this->c_pointer, other->c_pointer, block_size());
    }
  }
  void copy(const NM_ARRAY_ARRAY& other) { copy(&other); }

  // Allocating creation filled from `rows` in order: the shape is the number of rows, then the
  // first row's shape. A row longer than the first has no room in its slot and is refused
  // (failed check) before anything is made, as is an empty list, which gives no shape; a
  // shorter row leaves the rest of its slot zero.
  void make_from_rows(std::span<const ROW* const> rows) {
    nm_check(!rows.empty());
    const ROW& first = *nm_attached(rows[0]);
    std::vector<int32_t> dims{static_cast<int32_t>(rows.size())};
    if constexpr (requires { first.subarray_dimensions; }) {
      // Its row count (count, without dividing by the element size of a blank row).
      dims.push_back(static_cast<int32_t>(first.subarray_cache.size()));
      dims.insert(dims.end(), first.subarray_dimensions.begin(), first.subarray_dimensions.end());
    } else {
      dims.push_back(first.count());
    }
    const int32_t slot = NM_ARRAY_ARRAY_SUPPORT::checked_total_count(NM_DIMENSIONS(dims).subspan(1));
    for (const ROW* row : rows) {
      nm_attached(row);
      nm_check(row->total_count >= 0 && row->total_count <= slot);
    }
    make(dims);
    for (size_t j = 0; j < rows.size(); ++j) {
      const ROW& row = *rows[j];
      void* target = item_at(static_cast<int32_t>(j)).c_pointer;
      if (target != nullptr && row.c_pointer != nullptr) {
        std::memcpy(target, row.c_pointer,
                    static_cast<size_t>(row.total_count) * static_cast<size_t>(element_size_));
      }
    }
  }
  void make_from_rows(std::initializer_list<const ROW*> rows) {
    make_from_rows(std::span<const ROW* const>(rows.begin(), rows.size()));
  }

  int32_t element_size() const override { return element_size_; }

  // Row i (0-based), built over the block on first use and then the same object every time.
  // An index outside 0 to count - 1 has no row: a failed check.
  ROW& item_at(int32_t i) const {
    nm_check(i >= 0 && static_cast<size_t>(i) < subarray_cache.size());
    std::unique_ptr<ROW>& slot = subarray_cache[static_cast<size_t>(i)];
    if (slot == nullptr) [[unlikely]]
      slot = make_row(i);
    return *slot;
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
    subarray_cache.clear();
    subarray_cache.resize(static_cast<size_t>(dims[0]));
  }
  bool same_memory(const NM_POINTER_BASE& other) const override {
    return nm_array_same_memory(*this, other);
  }

 private:
  int32_t element_size_ = 0;  // scalar element size; 0 until set_element_info

  size_t block_size() const {
    return static_cast<size_t>(total_count) * static_cast<size_t>(element_size_);
  }

  std::unique_ptr<ROW> make_row(int32_t i) const {
    std::unique_ptr<ROW> row = nm_new_blank_as<ROW>(element_type_id);
    const int32_t row_elements = total_count / static_cast<int32_t>(subarray_cache.size());
    row->make_from_pointer_and_dimensions(
        nm_offset(this->c_pointer, nm_mul32(nm_mul32(i, element_size_), row_elements)),
        NM_DIMENSIONS(subarray_dimensions));
    return row;
  }

  // The move: rows keep viewing the same block, now held by this object.
  void take(NM_ARRAY_ARRAY& other) {
    subarray_dimensions = std::move(other.subarray_dimensions);
    subarray_cache = std::move(other.subarray_cache);
    is_allocated_memory = std::exchange(other.is_allocated_memory, false);
    total_count = other.total_count;
    element_type_id = other.element_type_id;
    element_size_ = other.element_size_;
  }

  void release() {
    if (is_allocated_memory) {
      std::free(this->c_pointer);
      is_allocated_memory = false;
    }
  }
};

#endif
