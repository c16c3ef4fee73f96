// A binary min-heap over an item type, ordered by a comparer its owner
// supplies. The Tavrix search uses it as its priority queue; the order in
// which items of equal key leave the heap decides ties there, so the sift
// rules below are fixed and must not be "improved".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

namespace tavrix {

// T is the item type. TCmp is a callable (A, B) -> bool, true when A must
// come out before B (a strict "less than"); TEqul a callable (A, B) -> bool,
// true when A and B stand for the same item. Cheap function objects keep the
// heap's hot path free of indirect calls; the std::function defaults serve
// owners that bind the comparers at run time.
template <typename T, typename TCmp = std::function<bool(const T&, const T&)>,
          typename TEqul = std::function<bool(const T&, const T&)>>
class TBinaryHeap {
 public:
  explicit TBinaryHeap(TCmp ACmp = TCmp(), TEqul AEqul = TEqul())
      : Equl(std::move(AEqul)), Cmp(std::move(ACmp)) {}

  // Storage for aSize items; the heap is empty. aSize may be 0: the storage
  // grows by doubling whenever a push finds it full.
  void Create(std::uint32_t aSize) {
    fItems.assign(aSize, T());
    fCount = 0;
  }

  // Empties the heap; the storage stays allocated for later pushes.
  void Clear() { fCount = 0; }

  bool IsEmpty() const { return fCount == 0; }

  // Adds a copy of x.
  void Push(const T& x) {
    if (fCount == fItems.size()) {
      const T Item = x;  // x may live in the storage that Grow moves
      Grow();
      fItems[fCount] = Item;
    } else {
      fItems[fCount] = x;
    }
    fCount += 1;
    SiftUp(0, fCount - 1);
  }

  // Removes and returns a least item. The heap must not be empty (test
  // IsEmpty first).
  T Pop() {
    T Last = fItems[fCount - 1];
    fCount -= 1;
    if (fCount > 0) {
      T Result = fItems[0];
      fItems[0] = Last;
      SiftDown(0);
      return Result;
    }
    return Last;
  }

  // Replaces the first stored item for which Equl(stored, x) holds by x and
  // restores the order; without such an item nothing changes. Linear search.
  void UpdateItem(const T& x) {
    for (std::uint32_t I = 0; I < fCount; ++I) {
      if (Equl(fItems[I], x)) {
        fItems[I] = x;
        SiftUp(0, I);
        SiftDown(I);
        return;
      }
    }
  }

  // Empties the heap and frees its storage.
  void Release() {
    std::vector<T>().swap(fItems);
    fCount = 0;
  }

  // The number of items in the heap.
  std::uint32_t Count() const { return fCount; }
  // The items in their stored order (the root first), for tests.
  std::span<const T> Items() const { return {fItems.data(), fCount}; }
  // The storage length in items: Create's size, doubled by pushes that find
  // it full; Clear keeps it.
  std::size_t Capacity() const { return fItems.size(); }
  // Bytes the storage holds.
  std::size_t Bytes() const { return fItems.capacity() * sizeof(T); }

 private:
  // Moves the item at I towards the root, no higher than From. The strict
  // comparison keeps an item that equals its parent below it.
  void SiftUp(std::uint32_t From, std::uint32_t I) {
    T Tmp = fItems[I];
    while (I > From) {
      const std::uint32_t P = (I - 1) / 2;
      if (!Cmp(Tmp, fItems[P])) break;
      fItems[I] = fItems[P];
      I = P;
    }
    fItems[I] = Tmp;
  }

  // Bottom-up sift: the hole at I goes down to a leaf along the lesser
  // children (the right one between equals), then the saved item sifts up
  // from there, no higher than I.
  void SiftDown(std::uint32_t I) {
    const std::uint64_t N = fCount;
    const std::uint32_t Start = I;
    T Tmp = fItems[I];
    std::uint64_t C = 2 * static_cast<std::uint64_t>(I) + 1;
    while (C < N) {
      const std::uint64_t R = C + 1;
      if (R < N && !Cmp(fItems[C], fItems[R])) C = R;
      fItems[I] = fItems[C];
      I = static_cast<std::uint32_t>(C);
      C = 2 * C + 1;
    }
    fItems[I] = Tmp;
    SiftUp(Start, I);
  }

  void Grow() {
    constexpr std::size_t kMax = UINT32_MAX;
    const std::size_t Size = fItems.size();
    if (Size >= kMax) throw std::length_error("binary heap: more than 2^32 - 1 items");
    std::size_t NewSize = Size < 8 ? 16 : 2 * Size;
    if (NewSize > kMax) NewSize = kMax;
    fItems.resize(NewSize);
  }

  std::uint32_t fCount = 0;
  std::vector<T> fItems;  // its size is the storage length
  TEqul Equl;
  TCmp Cmp;
};

}  // namespace tavrix
