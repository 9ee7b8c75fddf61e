// Stream utilities, sub-block text chains and the owned item list.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "gif/model/GIFExtension.h"
#include "support/FakeOwner.h"

namespace gif2bmp {

namespace {

// Checks byte-exact text chains and list ownership against in-memory streams. Text tests go
// through two helpers, one turning strings into bytes and one turning bytes into strings, so each
// direction can be checked alone. List tests append items that push their id to a shared log when
// destroyed, which makes both the moment and the order of destruction visible. That log is
// declared before the list in each test, because items still listed at scope end write to it. The
// remaining tests send assignments, warnings and files through a fake owner and frame.
std::vector<uint8_t> Written(const TStrings& strings) {
  TMemoryStream out;
  WriteTextBlocks(out, strings);
  return out.Bytes();
}

// The list starts with a stale entry, so a reader that appended instead of replacing would fail
// the comparisons, including the one for empty input.
TStrings ReadBack(const std::vector<uint8_t>& bytes) {
  TMemoryStream in(bytes.data(), bytes.size());
  TStrings strings{"stale"};
  ReadTextBlocks(in, strings);
  return strings;
}

// An empty string adds no sub-block, since a length byte of 0 would end the chain before "a".
TEST(TextBlocks, EmptyListWritesOnlyTheTerminator) {
  EXPECT_EQ(Written({}), std::vector<uint8_t>{0});
  EXPECT_EQ(Written({"", "a"}), (std::vector<uint8_t>{1, 'a', 0}));
}

// 600 bytes split into 255 + 255 + 90. With a length byte before each piece, the lengths sit at
// offsets 0, 256 and 512, and the terminator brings the total to 604.
TEST(TextBlocks, LongStringIsCutInto255ByteSubBlocksAndReadsBackAsPieces) {
  const std::string text(600, 'x');
  const std::vector<uint8_t> bytes = Written({text});
  ASSERT_EQ(bytes.size(), 1 + 255 + 1 + 255 + 1 + 90 + 1u);
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[256], 255);
  EXPECT_EQ(bytes[512], 90);
  EXPECT_EQ(bytes.back(), 0);
  const TStrings back = ReadBack(bytes);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2], std::string(90, 'x'));
}

// Input may end between sub-blocks, but not inside one. The third input is a single block of five
// bytes whose text stops at its embedded zero, so "cd" is dropped.
TEST(TextBlocks, ReaderToleratesMissingTerminatorAndCutsAtZeroByte) {
  EXPECT_TRUE(ReadBack({}).empty());
  EXPECT_EQ(ReadBack({2, 'h', 'i'}), TStrings{"hi"});
  EXPECT_EQ(ReadBack({5, 'a', 'b', 0, 'c', 'd', 0}), TStrings{"ab"});
  EXPECT_THROW(
      {
        try {
          ReadBack({5, 'a', 'b', 'c'});
        } catch (const GIFException& e) {
          EXPECT_STREQ(e.what(), "Premature end of data");
          // Rethrown so that the outer EXPECT_THROW still sees the exception after its text was
          // checked.
          throw;
        }
      },
      GIFException);
}

// The result is the smallest width that can number the colours: 16 fit in 4 bits, 17 need 5. One
// colour still takes 1 bit, and zero colours take none.
TEST(StreamUtilities, BitsForColorCountAndAlignedRowBytes) {
  const std::pair<int, int> bits[] = {{0, 0}, {1, 1},  {2, 1},  {3, 2},   {4, 2},
                                      {5, 3}, {16, 4}, {17, 5}, {129, 8}, {256, 8}};
  for (auto [count, want] : bits) EXPECT_EQ(BitsForColorCount(count), want) << count;
  struct Row {
    int pixels, bpp;
    int64_t want;
  };
  // Rows round up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, which become 128 bits
  // or 16 bytes.
  for (const Row& r : {Row{1, 1, 4}, Row{3, 8, 4}, Row{5, 24, 16}, Row{10, 4, 8}, Row{0, 8, 0}})
    EXPECT_EQ(AlignedRowBytes(r.pixels, r.bpp, 32), r.want) << r.pixels << "x" << r.bpp;
}

TEST(StreamUtilities, ReadExactKeepsPartialBytesAndReadOneByteYieldsZeroAtEnd) {
  const uint8_t data[] = {7, 8};
  TMemoryStream in(data, 2);
  uint8_t buffer[4] = {};
  EXPECT_THROW(ReadExact(in, buffer, 4), GIFException);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(buffer[1], 8);
  EXPECT_EQ(ReadOneByte(in), 0);
}

// Items for list tests: record their destruction.
class CountedItem : public TGIFItem {
 public:
  CountedItem(TGIFOwner* owner, std::vector<int>* log, int id)
      : TGIFItem(owner), Log(log), Id(id) {}
  ~CountedItem() override { Log->push_back(Id); }
  // One byte per item lets the list's saved stream show the item order.
  void SaveToStream(TStream& stream) override { WriteOneByte(stream, static_cast<uint8_t>(Id)); }
  void LoadFromStream(TStream&) override {}
  std::vector<int>* Log;
  int Id;
};

class TestList : public TGIFList {
 public:
  using TGIFList::TGIFList;
  void LoadFromStream(TStream&, TObject*) override {}
};

// Deleting index 1 destroys id 2 at once. The inner scope then ends the list, which destroys 1
// before 3.
TEST(ItemList, OwnsItemsAndDestroysThemFrontToBack) {
  FakeOwner owner;
  std::vector<int> destroyed;
  {
    TestList list(&owner);
    for (int id = 1; id <= 3; ++id)
      EXPECT_EQ(list.Append(std::make_unique<CountedItem>(&owner, &destroyed, id)), id - 1);
    TMemoryStream out;
    list.SaveToStream(out);
    EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{1, 2, 3}));
    list.DeleteAt(1);
    EXPECT_EQ(destroyed, std::vector<int>{2});
  }
  EXPECT_EQ(destroyed, (std::vector<int>{2, 1, 3}));
}

TEST(ItemList, BadIndexRaisesListErrorAndDestroysNothing) {
  FakeOwner owner;
  std::vector<int> destroyed;
  TestList list(&owner);
  list.Append(std::make_unique<CountedItem>(&owner, &destroyed, 1));
  try {
    list.DeleteAt(1);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (1)");
  }
  EXPECT_THROW(list.ItemAt(-1), EListError);
  EXPECT_TRUE(destroyed.empty());
  EXPECT_EQ(list.ItemCount(), 1);
}

// The predicate receives an index, and true means delete. Indices 1 and 3 hold ids 2 and 4, so the
// log reads 4, 2 and the survivors come from old indices 0, 2 and 4.
TEST(ItemList, DeleteWhereKeepsTheOthersInOrderAndDestroysTheDoomedLastFirst) {
  FakeOwner owner;
  std::vector<int> destroyed;
  TestList list(&owner);
  std::vector<TGIFItem*> items;
  for (int id = 1; id <= 5; ++id) {
    list.Append(std::make_unique<CountedItem>(&owner, &destroyed, id));
    items.push_back(list.ItemAt(id - 1));
  }
  EXPECT_EQ(list.DeleteWhere([](int i) { return i % 2 == 1; }), 2);
  EXPECT_EQ(destroyed, (std::vector<int>{4, 2}));
  ASSERT_EQ(list.ItemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list.ItemAt(i), items[static_cast<size_t>(2 * i)]);
    EXPECT_EQ(list.ItemAt(i)->ListedIn(), &list);
  }
  EXPECT_EQ(list.DeleteWhere([](int) { return false; }), 0);
  EXPECT_EQ(list.ItemCount(), 3);
}

// Detach answers -1 for an item that is not in the list, whether it was never added or has already
// been taken out. Take clears the item's link to the list and passes ownership to the caller
// without destroying it.
TEST(ItemList, DetachHandsOwnershipBack) {
  FakeOwner owner;
  std::vector<int> destroyed;
  TestList list(&owner);
  list.Append(std::make_unique<CountedItem>(&owner, &destroyed, 1));
  CountedItem outsider(&owner, &destroyed, 9);
  EXPECT_EQ(list.Detach(&outsider), -1);
  std::unique_ptr<TGIFItem> taken = list.Take(list.ItemAt(0));
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->ListedIn(), nullptr);
  EXPECT_EQ(list.Detach(taken.get()), -1);
  EXPECT_EQ(list.ItemCount(), 0);
  EXPECT_TRUE(destroyed.empty());
}

TEST(Persistent, UnrelatedAssignmentRaisesTheAssignError) {
  FakeOwner owner;
  FakeFrame frame(&owner);
  TGIFCommentExtension comment(&frame);
  try {
    comment.AssignFrom(&frame);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a FakeFrame to a TGIFCommentExtension");
  }
}

// The comment reports through its frame, yet the owner must see the comment itself as sender.
TEST(ItemWarnings, ReachTheOwnerWithTheItemAsSender) {
  FakeOwner owner;
  FakeFrame frame(&owner);
  TGIFCommentExtension comment(&frame);
  frame.ReportWarning(severityWarning, "something");
  comment.ReportWarning(severityError, "else");
  ASSERT_EQ(owner.Messages(), (TStrings{"something", "else"}));
  EXPECT_EQ(owner.Warnings[0].Sender, &frame);
  EXPECT_EQ(owner.Warnings[1].Sender, &comment);
  EXPECT_EQ(owner.Warnings[1].Severity, severityError);
  TestList list(&owner);
  list.ReportWarning(severityInfo, "from the list");
  EXPECT_EQ(owner.Warnings[2].Sender, &list);
}

}  // namespace

namespace {

TEST(ItemFiles, SaveToPathWritesTheItemAloneAndLoadFromPathReadsItBack) {
  // mkdtemp overwrites the X characters in place, so this has to be a writable array.
  char pattern[] = "/tmp/gif-item-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string path = folder + "/comment.bin";
  FakeOwner owner;
  FakeFrame frame(&owner);
  TGIFCommentExtension comment(&frame);
  comment.TextLines = {"first", std::string(300, 'x')};
  comment.SaveToPath(path);
  comment.SaveToPath(path);  // an existing file is replaced, not appended to
  TMemoryStream expected;
  comment.SaveToStream(expected);
  TFileStream written(path, fmOpenRead | fmShareDenyWrite);
  // Equal sizes after two saves show that the second one did not append.
  EXPECT_EQ(written.Size(), expected.Size());

  TGIFCommentExtension back(&frame);
  back.LoadFromPath(path);
  // The 300-character line comes back as 255 + 45, because the reader makes one string of each
  // sub-block and does not rejoin them.
  EXPECT_EQ(back.TextLines, (TStrings{"first", std::string(255, 'x'), std::string(45, 'x')}));
  EXPECT_THROW(back.LoadFromPath(folder + "/missing.bin"), Exception);
  std::filesystem::remove_all(folder);
}

}  // namespace

}  // namespace gif2bmp
