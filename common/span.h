// A read-only run of values held elsewhere, as the command tail's pieces.
#pragma once

#include <stddef.h>

namespace core {

template <typename T>
class Span {
 public:
  constexpr Span() = default;
  constexpr Span(T* values, size_t size) : values_(values), size_(size) {}
  // Anything that holds its values in a row, with data() and size().
  template <typename Values>
    requires requires(const Values& v) { static_cast<T*>(v.data()) + v.size(); }
  constexpr Span(const Values& values)  // NOLINT: containers pass as they are
      : values_(values.data()), size_(static_cast<size_t>(values.size())) {}

  constexpr T* data() const { return values_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr T& operator[](size_t i) const { return values_[i]; }
  constexpr T* begin() const { return values_; }
  constexpr T* end() const { return values_ + size_; }

 private:
  T* values_ = nullptr;
  size_t size_ = 0;
};

}  // namespace core
