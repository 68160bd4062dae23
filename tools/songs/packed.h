// The iterator of a list held packed: it reads one value at a time, each
// from the words that follow the one before, and gives it back whole.
#pragma once

#include <cstddef>
#include <iterator>

namespace kestrafon::songs {

// `Decode(at, value)` reads the value whose words start at `at` over the
// one before it, left in `value` (a value as constructed before the
// first), and returns where the next one starts.
template <typename Value, typename Word, const Word* (*Decode)(const Word* at, Value& value)>
class PackedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = const Value*;
  using reference = const Value&;

  PackedIterator() = default;
  PackedIterator(const Word* at, const Word* end) : at_(at), end_(end) { Load(); }
  const Value& operator*() const { return value_; }
  const Value* operator->() const { return &value_; }
  PackedIterator& operator++() {
    at_ = next_;
    Load();
    return *this;
  }
  bool operator==(const PackedIterator& other) const { return at_ == other.at_; }

 private:
  void Load() { next_ = at_ == end_ ? end_ : Decode(at_, value_); }

  const Word* at_ = nullptr;    // the first word of this value
  const Word* next_ = nullptr;  // the first of the next
  const Word* end_ = nullptr;
  Value value_{};
};

}  // namespace kestrafon::songs
