// The frame model: geometry against the logical screen (growth and its warnings, a new buffer on
// a new size), pixel access and its errors, and the image data a frame keeps from its load and
// writes again where that is the shorter.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gif/encode/LZWEncoder.h"
#include "gif/frames/GIFSubImage.h"
#include "platform/graphics/Bitmap.h"
#include "support/FrameHost.h"
#include "support/GifBuilder.h"

namespace gif2bmp {

namespace {

// ---- geometry

constexpr const char* kWidthTooSmall = "Image width too small for contained frames";
constexpr const char* kHeightTooSmall = "Image height too small for contained frames";
constexpr const char* kExceeds = "Image exceeds Logical Screen size";

struct BoundsCase {
  const char* Name;
  int ScreenWidth, ScreenHeight;
  TRect Bounds;  // given to SetFrameBounds as left, top, width, height
  int WantWidth, WantHeight;
  TStrings Warnings;
};

class FrameBounds : public testing::TestWithParam<BoundsCase> {};

TEST_P(FrameBounds, GrowTheScreenToHoldTheFrame) {
  const BoundsCase& c = GetParam();
  FrameHost host(c.ScreenWidth, c.ScreenHeight);
  TGIFSubImage* frame =
      host.AddFrame(c.Bounds.Left, c.Bounds.Top, c.Bounds.Width(), c.Bounds.Height());
  EXPECT_EQ(frame->FrameRect(), c.Bounds);
  EXPECT_EQ(host.LogicalWidth(), c.WantWidth);
  EXPECT_EQ(host.LogicalHeight(), c.WantHeight);
  EXPECT_EQ(host.Warnings, c.Warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameBounds,
    testing::Values(
        BoundsCase{"InsideTheScreen", 10, 10, TRect{2, 3, 10, 10}, 10, 10, {}},
        BoundsCase{"AScreenOfNoSizeTakesTheFrameSilently", 0, 0, TRect{2, 3, 6, 8}, 6, 8, {}},
        BoundsCase{"OnlyTheSideWithoutSizeGrowsSilently", 10, 0, TRect{0, 0, 4, 5}, 10, 5, {}},
        BoundsCase{
            "WiderThanTheScreen", 10, 10, TRect{8, 0, 12, 2}, 12, 10, {kWidthTooSmall, kExceeds}},
        BoundsCase{
            "TallerThanTheScreen", 10, 10, TRect{0, 7, 2, 13}, 10, 13, {kHeightTooSmall, kExceeds}},
        BoundsCase{"BeyondBothEdgesWarnsOnceForAll",
                   10,
                   10,
                   TRect{9, 9, 11, 12},
                   11,
                   12,
                   {kWidthTooSmall, kHeightTooSmall, kExceeds}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A frame with a local table, its pixels set to 7 and its bitmap rendered.
TGIFSubImage* RenderedFrame(FrameHost& host, int width, int height) {
  TGIFSubImage* frame = host.AddFrame(0, 0, width, height);
  for (int i = 0; i < 8; ++i) frame->LocalColorTable()->AppendColor(0x101010u * i);
  for (int y = 0; y < height; ++y) std::fill_n(frame->PixelRow(y), width, uint8_t{7});
  EXPECT_NE(frame->RenderedBitmap(), nullptr);
  EXPECT_FALSE(frame->MaskPending);
  return frame;
}

struct ResizeCase {
  const char* Name;
  std::function<void(TGIFSubImage&)> Change;
  int WantWidth, WantHeight;
  bool NewBuffer;  // zeroed pixels, bitmap and mask dropped
};

class FrameResize : public testing::TestWithParam<ResizeCase> {};

TEST_P(FrameResize, ANewSizeStartsFromZeroedPixels) {
  const ResizeCase& c = GetParam();
  FrameHost host(100, 100);
  TGIFSubImage* frame = RenderedFrame(host, 4, 3);
  c.Change(*frame);
  ASSERT_EQ(frame->FrameWidth(), c.WantWidth);
  ASSERT_EQ(frame->FrameHeight(), c.WantHeight);
  EXPECT_EQ(frame->PixelDataSize(), static_cast<uint32_t>(c.WantWidth * c.WantHeight));
  const uint8_t* pixels = frame->PixelData();
  const size_t count = static_cast<size_t>(c.WantWidth) * c.WantHeight;
  EXPECT_TRUE(
      std::all_of(pixels, pixels + count, [&](uint8_t p) { return p == (c.NewBuffer ? 0 : 7); }));
  EXPECT_EQ(frame->HasCachedBitmap(), !c.NewBuffer);
  EXPECT_EQ(frame->MaskPending, c.NewBuffer);
  EXPECT_EQ(host.Held, count) << "the budget holds the new buffer only";
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameResize,
    testing::Values(ResizeCase{"NewWidth", [](TGIFSubImage& f) { f.SetFrameWidth(6); }, 6, 3, true},
                    ResizeCase{"NewHeight", [](TGIFSubImage& f) { f.SetFrameHeight(1); }, 4, 1,
                               true},
                    ResizeCase{"SameSizeElsewhere",
                               [](TGIFSubImage& f) { f.SetFrameBounds(5, 6, 4, 3); }, 4, 3, false},
                    // Two warnings, the screen grows, and the pixels stay.
                    ResizeCase{"MovedBeyondTheScreenKeepsItsPixels",
                               [](TGIFSubImage& f) {
                                 f.SetFrameLeft(98);
                                 EXPECT_EQ(f.OwnerImage()->LogicalWidth(), 102);
                               },
                               4, 3, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- pixel access

struct AccessCase {
  const char* Name;
  int Width, Height;
  std::function<uint8_t(TGIFSubImage&)> Access;
  const char* Error;  // nullptr: the access answers 0
};

class PixelAccess : public testing::TestWithParam<AccessCase> {};

TEST_P(PixelAccess, ChecksTheFrameBeforeItTouchesABuffer) {
  const AccessCase& c = GetParam();
  FrameHost host(10, 10);
  TGIFSubImage* frame = host.AddFrame(0, 0, c.Width, c.Height);
  try {
    EXPECT_EQ(c.Access(*frame), 0);
    EXPECT_EQ(c.Error, nullptr) << "no error";
  } catch (const GIFException& error) {
    ASSERT_NE(c.Error, nullptr) << error.what();
    EXPECT_STREQ(error.what(), c.Error);
  }
}

constexpr const char* kInvalid = "Invalid pixel coordinates";

INSTANTIATE_TEST_SUITE_P(
    Frames, PixelAccess,
    testing::Values(
        AccessCase{"LastPixel", 4, 3, [](TGIFSubImage& f) { return f.PixelAt(3, 2); }, nullptr},
        AccessCase{"XAtTheWidth", 4, 3, [](TGIFSubImage& f) { return f.PixelAt(4, 0); }, kInvalid},
        AccessCase{"NegativeX", 4, 3, [](TGIFSubImage& f) { return f.PixelAt(-1, 0); }, kInvalid},
        AccessCase{"YAtTheHeight", 4, 3, [](TGIFSubImage& f) { return f.PixelAt(0, 3); }, kInvalid},
        AccessCase{"RowAtTheHeight", 4, 3, [](TGIFSubImage& f) { return *f.PixelRow(3); },
                   kInvalid},
        AccessCase{"NegativeRow", 4, 3, [](TGIFSubImage& f) { return *f.PixelRow(-1); }, kInvalid},
        AccessCase{"ReleasedPixelsComeBackZeroed", 4, 3,
                   [](TGIFSubImage& f) {
                     f.PixelRow(1)[2] = 9;
                     f.ReleasePixels();
                     return f.PixelRow(1)[2];
                   },
                   nullptr},
        // A row inside the height of a frame without width has no buffer to point into.
        AccessCase{"RowOfAFrameWithoutWidth", 0, 3, [](TGIFSubImage& f) { return *f.PixelRow(0); },
                   "Image is empty"},
        AccessCase{"PixelOfAFrameWithoutWidth", 0, 3,
                   [](TGIFSubImage& f) { return f.PixelAt(0, 0); }, kInvalid},
        AccessCase{"RowOfAFrameWithoutHeight", 3, 0, [](TGIFSubImage& f) { return *f.PixelRow(0); },
                   kInvalid}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- the image data kept from the load

// The LZW data (code size byte through the terminator) of the pixels at the given code size.
std::vector<uint8_t> Encoded(const std::vector<uint8_t>& pixels, int width, int height, int bits,
                             bool interlaced = false) {
  TMemoryStream out;
  TLZWEncoder().EncodeFrame(out, bits, width, height, interlaced, pixels.data(), 256);
  return out.Bytes();
}

// Pixels of 0 to 3 that differ from row to row.
std::vector<uint8_t> Pattern(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>((x / 3 + y) % 4);
  return pixels;
}

struct LoadedCase {
  const char* Name;
  int Width = 6, Height = 6;
  uint8_t Flags = 0x87;  // a local table of 256 entries, while the pixels need 2 bits
  int DataBits = 2;      // the code size of the data in the file
  bool Keep = true;      // the owner asks for the data to be kept
  std::function<void(TGIFSubImage&)> Change = nullptr;
  bool Kept = true;     // the frame holds the data after the load (and the change)
  bool Written = true;  // the data is written again (else a new encoding)
  // The data as it is in the file, from the pixels, code size and row order of the case.
  std::function<std::vector<uint8_t>(const LoadedCase&)> Data = nullptr;
};

// A screen with a 256-entry global table, a small frame and the frame of the case after it (the
// first frame's pixels are what is written next to the frame of the case).
std::vector<uint8_t> FileOf(const LoadedCase& c, const std::vector<uint8_t>& data) {
  GifBuilder gif;
  gif.Header(static_cast<uint16_t>(c.Width), static_cast<uint16_t>(c.Height), 0x87)
      .SolidImage(0, 0, 1, 1)
      .Descriptor(0, 0, static_cast<uint16_t>(c.Width), static_cast<uint16_t>(c.Height), c.Flags)
      .Raw(data);
  return gif.Bytes();
}

std::vector<uint8_t> FileData(const LoadedCase& c) {
  if (c.Data) return c.Data(c);
  return Encoded(Pattern(c.Width, c.Height), c.Width, c.Height, c.DataBits, (c.Flags & 0x40) != 0);
}

class LoadedCode : public testing::TestWithParam<LoadedCase> {};

TEST_P(LoadedCode, IsWrittenAgainWhereItHoldsThePixelsAndIsShorter) {
  const LoadedCase& c = GetParam();
  FrameHost host(0, 0);
  host.KeepCode = c.Keep;
  const std::vector<uint8_t> data = FileData(c);
  const std::vector<uint8_t> file = FileOf(c, data);
  TMemoryStream in(file.data(), file.size());
  in.SetPosition(13 + 3 * 256);
  host.LoadFrames(in);
  ASSERT_EQ(host.Frames()->ItemCount(), 2);
  TGIFSubImage* frame = host.Frames()->Frame(1);
  if (c.Change) c.Change(*frame);
  ASSERT_EQ(frame->LoadedCode() != nullptr, c.Kept);

  TMemoryStream out;
  host.Frames()->SaveToStream(out);
  TMemoryStream fresh;
  frame->EncodePixelData(fresh);
  const std::vector<uint8_t>& want = c.Written ? data : fresh.Bytes();
  ASSERT_NE(data, fresh.Bytes()) << "the case cannot tell the two apart";
  const std::vector<uint8_t>& bytes = out.Bytes();
  ASSERT_GE(bytes.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes.end() - static_cast<long>(want.size())))
      << (c.Written ? "the loaded data" : "a new encoding") << " should end the frames";
}

std::vector<uint8_t> DataWithoutEndCode(const LoadedCase&) {
  // 36 pixels of 0 as strings of 1 to 8 pixels, then the terminator without an end code.
  std::vector<uint8_t> data{2};
  LzwCodeWriter codes(2);
  codes.Put({0, 6, 7, 8, 9, 10, 11, 12});
  GifBuilder blocks;
  blocks.SubBlocks(codes.Finish());
  data.insert(data.end(), blocks.Bytes().begin(), blocks.Bytes().end());
  return data;
}

// Pixels 0 and 1 at a code size of 1 (clear 2, end 3): a decoder that reads it as it stands
// gives the pixels, but GIF89a asks for 2 to 8.
std::vector<uint8_t> CodeSizeOne(const LoadedCase&) {
  std::vector<uint8_t> data{1};
  LzwCodeWriter codes(1);
  codes.Put(2);
  for (int i = 0; i < 36; ++i) codes.Put({i % 2, 2});
  codes.Put(3);
  GifBuilder blocks;
  blocks.SubBlocks(codes.Finish());
  data.insert(data.end(), blocks.Bytes().begin(), blocks.Bytes().end());
  return data;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, LoadedCode,
    testing::Values(
        LoadedCase{.Name = "UnchangedFrame"},
        LoadedCase{.Name = "WithoutTheOwnerAskingNothingIsKept",
                   .Keep = false,
                   .Kept = false,
                   .Written = false},
        LoadedCase{.Name = "AChangedPixelIsEncodedAnew",
                   .Change = [](TGIFSubImage& f) { f.PixelRow(2)[1] ^= 1; },
                   .Written = false},
        // The data is compared with the pixels as they are, not with a record of changes.
        LoadedCase{.Name = "PixelsChangedAndChangedBack",
                   .Change =
                       [](TGIFSubImage& f) {
                         f.PixelRow(2)[1] ^= 1;
                         f.PixelRow(2)[1] ^= 1;
                       }},
        LoadedCase{
            .Name = "LongerDataIsEncodedAnew", .Flags = 0x81, .DataBits = 8, .Written = false},
        // With a local table the frame is written in plain row order.
        LoadedCase{.Name = "InterlacedWithALocalTableIsEncodedAnew",
                   .Flags = 0x87 | 0x40,
                   .Written = false},
        LoadedCase{.Name = "InterlacedOnTheGlobalTable", .Flags = 0x40},
        LoadedCase{.Name = "CodeSizeOneIsEncodedAnew", .Written = false, .Data = CodeSizeOne},
        LoadedCase{.Name = "DataWithoutEndCodeIsNotKept",
                   .Kept = false,
                   .Written = false,
                   .Data = DataWithoutEndCode},
        LoadedCase{.Name = "ANewSizeDropsIt",
                   .Change = [](TGIFSubImage& f) { f.SetFrameWidth(5); },
                   .Kept = false,
                   .Written = false},
        // Frames from 65536 pixels on are encoded on a second thread while the frame before
        // them is written.
        LoadedCase{.Name = "LargeFrameEncodedAside", .Width = 300, .Height = 300},
        // The encoding made aside, before the descriptor is prepared, takes the row order the
        // frame is written in as well.
        LoadedCase{.Name = "LargeInterlacedFrameWithALocalTableIsWrittenInPlainOrder",
                   .Width = 300,
                   .Height = 300,
                   .Flags = 0x87 | 0x40,
                   .Keep = false,
                   .Kept = false,
                   .Written = false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LoadedCodeCopy, ACopyOfTheFrameSharesItAndWritesIt) {
  LoadedCase c{.Name = "copy"};
  FrameHost host(0, 0);
  host.KeepCode = true;
  const std::vector<uint8_t> data = FileData(c);
  const std::vector<uint8_t> file = FileOf(c, data);
  TMemoryStream in(file.data(), file.size());
  in.SetPosition(13 + 3 * 256);
  host.LoadFrames(in);
  FrameHost other(0, 0);
  TGIFSubImage* copy = other.AddFrame(0, 0, 1, 1);
  copy->AssignFrom(host.Frames()->Frame(1));
  ASSERT_EQ(copy->LoadedCode(), host.Frames()->Frame(1)->LoadedCode());
  TMemoryStream out;
  copy->SaveToStream(out);
  const std::vector<uint8_t>& bytes = out.Bytes();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.end() - static_cast<long>(data.size())));
}

// The kept bytes are charged to the decode budget while a frame holds them; a budget one byte
// short of them costs the frame its data, not the load.
TEST(LoadedCodeBudget, IsChargedWhileHeldAndLeftOutWithoutRoom) {
  LoadedCase c{.Name = "budget"};
  const std::vector<uint8_t> data = FileData(c);
  const std::vector<uint8_t> file = FileOf(c, data);
  const uint64_t first = 1 + SolidLzwData(1).size();  // the 1 x 1 frame's pixel and data
  const uint64_t all = first + 36 + data.size();
  for (const bool room : {true, false}) {
    SCOPED_TRACE(room ? "room" : "no room");
    FrameHost host(0, 0);
    host.KeepCode = true;
    host.Budget = room ? all : all - 1;
    TMemoryStream in(file.data(), file.size());
    in.SetPosition(13 + 3 * 256);
    host.LoadFrames(in);
    ASSERT_EQ(host.Frames()->ItemCount(), 2);
    TGIFSubImage* frame = host.Frames()->Frame(1);
    EXPECT_EQ(frame->LoadedCode() != nullptr, room);
    EXPECT_EQ(host.Held, room ? all : all - data.size());
    frame->Reset();
    EXPECT_EQ(host.Held, first);
  }
}

}  // namespace

}  // namespace gif2bmp
