#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "grains/BinaryHeap.h"

namespace tavrix {
namespace {

struct TItem {
  int Key;
  char Name;
};

// The heap with comparers bound at run time (the std::function defaults).
using THeap = TBinaryHeap<TItem>;

THeap MakeHeap(std::uint32_t Size) {
  THeap Heap([](const TItem& A, const TItem& B) { return A.Key < B.Key; },
             [](const TItem& A, const TItem& B) { return A.Name == B.Name; });
  Heap.Create(Size);
  return Heap;
}

std::string Drain(THeap& Heap) {
  std::string Order;
  while (!Heap.IsEmpty()) Order += Heap.Pop().Name;
  return Order;
}

// Equal keys leave in an order fixed by the sift rules alone; the search's
// ties depend on it. Growing the storage must not change it.
TEST(BinaryHeap, EqualKeysLeaveInTheOrderTheSiftRulesGive) {
  struct Case {
    std::vector<TItem> Pushed;
    std::string Expected;
  } Cases[] = {
      {{{1, 'A'}, {1, 'B'}, {1, 'C'}, {1, 'D'}}, "ACBD"},
      {{{2, 'a'}, {1, 'b'}, {1, 'c'}, {1, 'd'}, {0, 'e'}, {1, 'f'}}, "ecfdba"},
  };
  for (const Case& c : Cases) {
    for (const std::uint32_t Size : {0u, 1u, 3u, 64u}) {
      THeap Heap = MakeHeap(Size);
      for (const TItem& Item : c.Pushed) Heap.Push(Item);
      EXPECT_EQ(Drain(Heap), c.Expected) << "initial size " << Size;
    }
  }
}

TEST(BinaryHeap, PopOfTheOnlyItemEmptiesTheHeap) {
  THeap Heap = MakeHeap(4);
  EXPECT_TRUE(Heap.IsEmpty());
  Heap.Push({7, 'x'});
  EXPECT_FALSE(Heap.IsEmpty());
  const TItem Item = Heap.Pop();
  EXPECT_EQ(Item.Key, 7);
  EXPECT_EQ(Item.Name, 'x');
  EXPECT_TRUE(Heap.IsEmpty());
}

TEST(BinaryHeap, ClearKeepsTheStorageForLaterPushes) {
  THeap Heap = MakeHeap(0);
  for (int k = 0; k < 40; ++k) Heap.Push({k % 7, static_cast<char>('0' + k % 10)});
  const std::size_t Storage = Heap.Capacity();
  ASSERT_GE(Storage, 40u);
  Heap.Clear();
  EXPECT_TRUE(Heap.IsEmpty());
  EXPECT_EQ(Heap.Capacity(), Storage);
  Heap.Push({3, 'c'});
  Heap.Push({1, 'a'});
  Heap.Push({2, 'b'});
  EXPECT_EQ(Drain(Heap), "abc");
  EXPECT_EQ(Heap.Capacity(), Storage);
}

TEST(BinaryHeap, UpdateItemMovesALoweredKeyUpAndIgnoresUnknownItems) {
  THeap Heap = MakeHeap(8);
  for (const TItem& Item : {TItem{5, 'a'}, {6, 'b'}, {7, 'c'}, {8, 'd'}, {9, 'e'}}) Heap.Push(Item);

  const std::vector<char> Before = [&] {
    std::vector<char> Names;
    for (const TItem& Item : Heap.Items()) Names.push_back(Item.Name);
    return Names;
  }();
  Heap.UpdateItem({0, 'z'});  // no stored item is 'z'
  ASSERT_EQ(Heap.Count(), 5u);
  for (std::uint32_t i = 0; i < Heap.Count(); ++i) EXPECT_EQ(Heap.Items()[i].Name, Before[i]);

  Heap.UpdateItem({1, 'e'});   // fallen key: to the root
  Heap.UpdateItem({10, 'a'});  // risen key: to the end
  EXPECT_EQ(Drain(Heap), "ebcda");
}

// Many pushes from an empty storage (the search creates its heap with the
// low 16 bits of the pixel count, which can be 0) interleaved with pops:
// nothing is lost and every pop returns a least key.
TEST(BinaryHeap, GrowsFromZeroAndAlwaysPopsALeastKey) {
  THeap Heap = MakeHeap(0);
  std::multiset<int> Model;
  std::mt19937 Rnd(7);
  for (int Step = 0; Step < 20000; ++Step) {
    if (Model.empty() || Rnd() % 3 != 0) {
      const int Key = static_cast<int>(Rnd() % 500);
      Heap.Push({Key, 'k'});
      Model.insert(Key);
    } else {
      ASSERT_EQ(Heap.Pop().Key, *Model.begin()) << "step " << Step;
      Model.erase(Model.begin());
    }
    ASSERT_LE(Heap.Count(), Heap.Capacity());
  }
  while (!Model.empty()) {
    ASSERT_EQ(Heap.Pop().Key, *Model.begin());
    Model.erase(Model.begin());
  }
  EXPECT_TRUE(Heap.IsEmpty());
}

}  // namespace
}  // namespace tavrix
