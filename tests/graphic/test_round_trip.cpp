// Whole images through SaveToStream with each encoder and back: the frame's choice of encoder
// and index limit, the normalisations saving makes, and every corpus file that loads, checked
// against a second load and against giflib.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gif/encode/LZWEncoder.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/frames/LZWDecoder.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFHeader.h"
#include "support/Corpus.h"
#include "support/GifBuilder.h"
#include "support/GifOracle.h"

namespace gif2bmp {

namespace {

std::string ErrorOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Exception& e) {
    return e.Message;
  }
  return "";
}

std::vector<uint8_t> Save(TGIFImage& image, GIFCompression encoder) {
  image.SaveEncoder = encoder;
  TMemoryStream out;
  image.SaveToStream(out);
  return out.Bytes();
}

void Load(TGIFImage& image, const std::vector<uint8_t>& bytes) {
  TMemoryStream in(bytes.data(), bytes.size());
  image.LoadFromStream(in);
}

std::vector<uint8_t> PixelsOf(const TGIFSubImage& frame) {
  if (frame.PixelData() == nullptr) return {};
  return {frame.PixelData(), frame.PixelData() + frame.PixelDataSize()};
}

std::vector<TGIFColor> Colors(const TGIFColorMap& table) {
  if (table.ColorCount() == 0) return {};
  return {table.Triples(), table.Triples() + table.ColorCount()};
}

std::vector<uint8_t> ExtensionBytes(const TGIFSubImage& frame) {
  TMemoryStream out;
  frame.Extensions()->SaveToStream(out);
  return out.Bytes();
}

// The LZW data (code size byte through terminator) of one frame of a saved image.
std::vector<uint8_t> FirstFrameData(const std::vector<uint8_t>& gif) {
  size_t at = 13;
  if (gif[10] & 0x80) at += 3u << ((gif[10] & 7) + 1);
  while (gif[at] == 0x21)
    for (at += 2; gif[at] != 0;) at += gif[at] + 1u;
  const uint8_t flags = gif[at + 9];
  at += 10;
  if (flags & 0x80) at += 3u << ((flags & 7) + 1);
  size_t end = at + 1;
  while (gif[end] != 0) end += gif[end] + 1u;
  return {gif.begin() + static_cast<long>(at), gif.begin() + static_cast<long>(end) + 1};
}

// An image with one frame of the given pixels (width × 1) and a global table of globalColors
// entries; with localColors > 0 the frame has a local table of that many entries.
std::unique_ptr<TGIFImage> MakeImage(const std::vector<uint8_t>& pixels, int globalColors,
                                     int localColors = 0) {
  auto image = std::make_unique<TGIFImage>();
  for (int i = 0; i < globalColors; ++i)
    image->GIFHeader()->GlobalTable()->AppendColor(0x030201u * static_cast<TColor>(i));
  TGIFSubImage* frame = new TGIFSubImage(image.get());
  image->Frames()->Append(std::unique_ptr<TGIFItem>(frame));
  for (int i = 0; i < localColors; ++i)
    frame->LocalColorTable()->AppendColor(0x010203u * static_cast<TColor>(i));
  frame->SetFrameBounds(0, 0, static_cast<int>(pixels.size()), 1);
  std::memcpy(frame->PixelData(), pixels.data(), pixels.size());
  return image;
}

// A picture container stores a graphic with a form through the graphic's data operations.
TEST(GraphicData, ImageWrittenAsItsDataReadsBackThroughTheGraphicBase) {
  auto image = MakeImage({0, 1, 2, 3, 2, 1}, 4);
  TMemoryStream data;
  static_cast<TGraphic&>(*image).WriteGraphicData(data);
  EXPECT_EQ(data.Bytes(), Save(*image, compressLZW));  // the GIF file

  data.SetPosition(0);
  TGIFImage copy;
  static_cast<TGraphic&>(copy).ReadGraphicData(data);
  ASSERT_EQ(copy.FrameCount(), 1);
  EXPECT_EQ(PixelsOf(*copy.Frames()->Frame(0)), (std::vector<uint8_t>{0, 1, 2, 3, 2, 1}));
  EXPECT_EQ(Colors(*copy.GIFHeader()->GlobalTable()), Colors(*image->GIFHeader()->GlobalTable()));
  EXPECT_EQ(data.Position(), data.Size());
}

// ---- the frame's pixel-data operation

struct LimitCase {
  const char* Name;
  int GlobalColors;
  int LocalColors;
  uint8_t Pixel;
  bool Accepted;
};

class IndexLimit : public testing::TestWithParam<std::tuple<GIFCompression, LimitCase>> {};

TEST_P(IndexLimit, LocalTableCountOrImageIndexBitsBoundThePixels) {
  const auto& [encoder, c] = GetParam();
  auto image = MakeImage({0, c.Pixel, 1}, c.GlobalColors, c.LocalColors);
  if (!c.Accepted) {
    EXPECT_EQ(ErrorOf([&] { Save(*image, encoder); }), "Color not in color table");
    return;
  }
  const auto bytes = Save(*image, encoder);
  TGIFImage back;
  Load(back, bytes);
  ASSERT_EQ(back.Frames()->ItemCount(), 1);
  EXPECT_EQ(PixelsOf(*back.Frames()->Frame(0)), (std::vector<uint8_t>{0, c.Pixel, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Frame, IndexLimit,
    testing::Combine(testing::Values(compressLZW, compressRLE),
                     testing::Values(
                         // 5 global colours: IndexBits 3, so indices up to 7 are accepted without a
                         // local table, whatever the size of the global table.
                         LimitCase{"GlobalTableOfFiveAcceptsSeven", 5, 0, 7, true},
                         LimitCase{"GlobalTableOfFiveRefusesEight", 5, 0, 8, false},
                         // A local table bounds the frame by its own count.
                         LimitCase{"LocalTableOfFiveRefusesFive", 256, 5, 5, false},
                         LimitCase{"LocalTableOfFiveAcceptsFour", 2, 5, 4, true},
                         // No table at all: IndexBits 0, so index 0 alone (at code size 2).
                         LimitCase{"NoTablesAtAllAcceptOnlyZero", 0, 0, 1, false})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == compressRLE ? "Rle" : "Lzw") +
             std::get<1>(info.param).Name;
    });

TEST(Frame, SaveEncoderChoosesTheEncoderAndOnlyOneSelectsRle) {
  // 1 2 1 2: LZW finds the string "12" again, RLE sends four literals.
  auto image = MakeImage({1, 2, 1, 2}, 4);
  const auto dataOf = [&](GIFCompression encoder) { return FirstFrameData(Save(*image, encoder)); };
  // Codes 4 1 2 6 5 (LZW) and 4 1 2 1 2 5 (RLE); the width grows to 4 bits with the decoder's
  // entry 7.
  CodePacker lzwCodes;
  for (int code : {4, 1, 2, 6}) lzwCodes.Put(code, 3);
  lzwCodes.Put(5, 4);
  CodePacker rleCodes;
  for (int code : {4, 1, 2, 1}) rleCodes.Put(code, 3);
  for (int code : {2, 5}) rleCodes.Put(code, 4);
  const auto framed = [](std::vector<uint8_t> codes) {
    GifBuilder data;
    data.Byte(2).SubBlocks(codes);
    return data.Bytes();
  };
  EXPECT_EQ(dataOf(compressLZW), framed(lzwCodes.Finish()));
  EXPECT_EQ(dataOf(compressRLE), framed(rleCodes.Finish()));
  EXPECT_EQ(dataOf(static_cast<GIFCompression>(7)), dataOf(compressLZW));
}

// Large frames have their pixels encoded on a second thread while the frame before them is
// written: the list writes the bytes the frames give one by one, and on a failure (a pixel past
// the table in frame failing) the same bytes up to it and the same error.
TEST(FrameList, WritesTheBytesOfEachFrameInTurnAlsoUpToAFailure) {
  for (const int failing : {-1, 0, 1, 2, 3}) {
    SCOPED_TRACE(failing);
    auto image = MakeImage({0}, 16);
    image->Frames()->DeleteAll();
    for (int f = 0; f < 4; ++f) {
      auto* frame = new TGIFSubImage(image.get());
      image->Frames()->Append(std::unique_ptr<TGIFItem>(frame));
      if (f == 2) frame->LocalColorTable()->AppendColor(0x102030);  // one entry of its own
      const int side = f == 1 ? 100 : 300;  // frame 1 too small to be encoded aside
      frame->SetFrameBounds(0, 0, side, side);
      const int colors = f == 2 ? 1 : 16;
      for (int i = 0; i < side * side; ++i)
        frame->PixelData()[i] = static_cast<uint8_t>((i * 7 + i / 13 + f) % colors);
      if (f == failing) frame->PixelData()[side * side / 2] = 40;
    }
    TMemoryStream inTurn;
    const std::string expectedError = ErrorOf([&] {
      for (int f = 0; f < image->Frames()->ItemCount(); ++f)
        image->Frames()->Frame(f)->SaveToStream(inTurn);
    });
    EXPECT_EQ(expectedError, failing < 0 ? "" : "Color not in color table");
    TMemoryStream listed;
    EXPECT_EQ(ErrorOf([&] { image->Frames()->SaveToStream(listed); }), expectedError);
    EXPECT_EQ(listed.Bytes(), inTurn.Bytes());
  }
}

TEST(Frame, SavingClearsTheInterlaceFlagOfAFrameWithALocalTable) {
  // A 3×4 interlaced frame with a local table, its rows distinct.
  const std::vector<uint8_t> rows{0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 0};
  TMemoryStream lzw;
  TLZWEncoder().EncodeFrame(lzw, 2, 3, 4, true, rows.data(), 4);
  GifBuilder gif;
  gif.Header(3, 4).Descriptor(0, 0, 3, 4, 0xC1).Raw(lzw.Bytes()).Trailer();
  TGIFImage image;
  Load(image, gif.Bytes());
  ASSERT_TRUE(image.Frames()->Frame(0)->IsInterlaced());
  ASSERT_EQ(PixelsOf(*image.Frames()->Frame(0)), rows);

  for (GIFCompression encoder : {compressLZW, compressRLE}) {
    const auto bytes = Save(image, encoder);
    TGIFImage back;
    Load(back, bytes);
    EXPECT_FALSE(back.Frames()->Frame(0)->IsInterlaced());
    EXPECT_EQ(PixelsOf(*back.Frames()->Frame(0)), rows);
    EXPECT_EQ(gif_oracle::DecodeWithGiflib(bytes).Frames.at(0).Indices, rows);
  }
}

// ---- the corpus

// The index limit the frame's encoder applies, as the frame's pixel-data operation computes it.
int IndexLimitOf(const TGIFImage& image, const TGIFSubImage& frame) {
  const int local = frame.LocalColorTable()->ColorCount();
  return local > 0 ? local : 1 << image.IndexBits();
}

// The frames that saving writes: a frame without pixels and without extensions leaves nothing
// in the stream (a 0×0 frame of a damaged file).
std::vector<const TGIFSubImage*> WrittenFrames(const TGIFImage& image) {
  std::vector<const TGIFSubImage*> frames;
  for (int i = 0; i < image.Frames()->ItemCount(); ++i) {
    const TGIFSubImage* frame = image.Frames()->Frame(i);
    if (!frame->IsEmpty() || frame->Extensions()->ItemCount() > 0) frames.push_back(frame);
  }
  return frames;
}

void ExpectSameImage(TGIFImage& original, TGIFImage& back) {
  EXPECT_EQ(back.LogicalWidth(), original.LogicalWidth());
  EXPECT_EQ(back.LogicalHeight(), original.LogicalHeight());
  EXPECT_EQ(back.GIFHeader()->BackgroundIndex(), original.GIFHeader()->BackgroundIndex());
  EXPECT_EQ(back.GIFHeader()->Screen.PixelAspect(), original.GIFHeader()->Screen.PixelAspect());
  EXPECT_TRUE(Colors(*back.GIFHeader()->GlobalTable()) ==
              Colors(*original.GIFHeader()->GlobalTable()));
  const std::vector<const TGIFSubImage*> written = WrittenFrames(original);
  ASSERT_EQ(back.Frames()->ItemCount(), static_cast<int>(written.size()));
  for (int i = 0; i < back.Frames()->ItemCount(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const TGIFSubImage& a = *written[static_cast<size_t>(i)];
    const TGIFSubImage& b = *back.Frames()->Frame(i);
    EXPECT_EQ(ExtensionBytes(b), ExtensionBytes(a));
    ASSERT_EQ(b.IsEmpty(), a.IsEmpty());
    if (a.IsEmpty()) continue;
    EXPECT_EQ(b.FrameRect(), a.FrameRect());
    EXPECT_TRUE(Colors(*b.LocalColorTable()) == Colors(*a.LocalColorTable()));
    // Saving rebuilds the flags from the local table, which drops the interlace flag; the
    // encoder then writes the rows in natural order.
    const bool hasLocal = a.LocalColorTable()->ColorCount() > 0;
    EXPECT_EQ(b.IsInterlaced(), a.IsInterlaced() && !hasLocal);
    EXPECT_EQ(b.Descriptor.ImageFlags() & 0x80, hasLocal ? 0x80 : 0);
    EXPECT_TRUE(PixelsOf(b) == PixelsOf(a)) << "pixel indices differ";
  }
}

void ExpectGiflibReadsTheSamePixels(const std::vector<uint8_t>& bytes, TGIFImage& image) {
  bool anyImage = false;
  for (int i = 0; i < image.Frames()->ItemCount(); ++i)
    anyImage |= !image.Frames()->Frame(i)->IsEmpty();
  if (!anyImage) return;  // giflib refuses a GIF without an image descriptor
  gif_oracle::DecodedGif decoded;
  ASSERT_NO_THROW(decoded = gif_oracle::DecodeWithGiflib(bytes));
  size_t next = 0;
  for (int i = 0; i < image.Frames()->ItemCount(); ++i) {
    const TGIFSubImage& frame = *image.Frames()->Frame(i);
    if (frame.IsEmpty()) continue;  // extensions after the last image: no image for giflib
    ASSERT_LT(next, decoded.Frames.size());
    const gif_oracle::DecodedFrame& theirs = decoded.Frames[next++];
    EXPECT_EQ(theirs.Width, frame.FrameWidth());
    EXPECT_EQ(theirs.Height, frame.FrameHeight());
    EXPECT_TRUE(theirs.Indices == PixelsOf(frame)) << "giflib reads other indices, frame " << i;
  }
  EXPECT_EQ(next, decoded.Frames.size());
}

// For a damaged file the image as a whole need not survive saving (a graphic control extension
// is kept as read, stray bytes and all), so only its frames' image data is checked: each frame
// encoded alone must decode to its pixels, with our decoder and with giflib.
void ExpectFramesEncodeBack(TGIFImage& image, GIFCompression encoder) {
  image.SaveEncoder = encoder;
  for (int i = 0; i < image.Frames()->ItemCount(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    TGIFSubImage& frame = *image.Frames()->Frame(i);
    if (frame.IsEmpty()) continue;
    const std::vector<uint8_t> pixels = PixelsOf(frame);
    TMemoryStream data;
    const int limit = IndexLimitOf(image, frame);
    if (std::any_of(pixels.begin(), pixels.end(), [&](uint8_t p) { return p >= limit; })) {
      EXPECT_EQ(ErrorOf([&] { frame.EncodePixelData(data); }), "Color not in color table");
      continue;
    }
    frame.EncodePixelData(data);
    std::vector<uint8_t> ours(pixels.size(), 0);
    TMemoryStream in(data.Memory(), static_cast<size_t>(data.Size()));
    DecodeImageData(in, ours.data(), frame.FrameWidth(), frame.FrameHeight(), frame.IsInterlaced(),
                    0, nullptr);
    EXPECT_TRUE(ours == pixels) << "our decoder reads other indices";
    GifBuilder gif;
    gif.Header(frame.FrameWidth(), frame.FrameHeight(), 0x87)
        .Descriptor(0, 0, frame.FrameWidth(), frame.FrameHeight(), frame.IsInterlaced() ? 0x40 : 0)
        .Raw(data.Bytes())
        .Trailer();
    EXPECT_TRUE(gif_oracle::DecodeWithGiflib(gif.Bytes()).Frames.at(0).Indices == pixels)
        << "giflib reads other indices";
  }
}

// Well-formed files go through whole: save with each encoder, load again, compare,
// let giflib read what we wrote, and save once more.
// giflib 5.2 misreads an extension block without data sub-blocks (DGifSlurp takes the next
// block's first byte for a sub-block length), so it cannot read a GIF that holds one, such as an
// empty comment.
bool HasExtensionWithoutData(const std::vector<uint8_t>& gif) {
  const auto skipSubBlocks = [&](size_t at) {
    while (at < gif.size() && gif[at] != 0) at += gif[at] + 1u;
    return at + 1;
  };
  size_t at = 13;
  if (gif[10] & 0x80) at += 3u << ((gif[10] & 7) + 1);
  while (at + 2 < gif.size()) {
    if (gif[at] == 0x21) {
      if (gif[at + 2] == 0) return true;
      at = skipSubBlocks(at + 2);
    } else if (gif[at] == 0x2C && at + 10 < gif.size()) {
      const uint8_t flags = gif[at + 9];
      at += 10;
      if (flags & 0x80) at += 3u << ((flags & 7) + 1);
      at = skipSubBlocks(at + 1);
    } else {
      break;
    }
  }
  return false;
}

void ExpectWholeImageRoundTrip(TGIFImage& original, GIFCompression encoder, bool giflibReadsFile) {
  SCOPED_TRACE(encoder == compressRLE ? "RLE" : "LZW");
  bool outsideTable = false;
  for (const TGIFSubImage* frame : WrittenFrames(original)) {
    if (frame->IsEmpty()) continue;
    const int limit = IndexLimitOf(original, *frame);
    for (uint8_t p : PixelsOf(*frame)) outsideTable |= p >= limit;
  }
  if (outsideTable) {
    // A frame with indices its code size cannot express is refused, not written wrongly.
    EXPECT_EQ(ErrorOf([&] { Save(original, encoder); }), "Color not in color table");
    return;
  }
  std::vector<uint8_t> bytes;
  ASSERT_NO_THROW(bytes = Save(original, encoder));
  TGIFImage back;
  WarningLog warnings(back);
  ASSERT_NO_THROW(Load(back, bytes));
  EXPECT_TRUE(warnings.Messages.empty()) << testing::PrintToString(warnings.Messages);
  ExpectSameImage(original, back);
  if (giflibReadsFile && !HasExtensionWithoutData(bytes))
    ExpectGiflibReadsTheSamePixels(bytes, back);
  else
    ExpectFramesEncodeBack(original, encoder);
  // What we wrote is already normal: saving it again gives the same bytes.
  EXPECT_TRUE(Save(back, encoder) == bytes) << "second save differs";
}

TEST(CorpusRoundTrip, EveryLoadableFileEncodesBackToItsPixelsWithBothEncoders) {
  SKIP_WITHOUT_CORPUS();
  std::map<std::string, bool> wellFormed;
  for (auto& row : corpus::ReadTable("manifest.tsv"))
    wellFormed[row["path"]] = row["well_formed"] == "yes";
  int wholeImages = 0;
  int damaged = 0;
  for (const corpus::Entry& entry : corpus::Entries()) {
    SCOPED_TRACE(entry.path);
    const std::vector<uint8_t> file = corpus::ReadFile(entry.path);
    TGIFImage original;
    try {
      Load(original, file);
    } catch (const Exception&) {
      continue;
    }
    if (WrittenFrames(original).empty()) continue;  // "Unsupported GIF version": no frames
    for (GIFCompression encoder : {compressLZW, compressRLE}) {
      if (wellFormed[entry.path])
        ExpectWholeImageRoundTrip(original, encoder, entry.giflibOk);
      else
        ExpectFramesEncodeBack(original, encoder);
    }
    ++(wellFormed[entry.path] ? wholeImages : damaged);
    if (HasFailure()) return;  // one broken file is enough to read
  }
  EXPECT_GT(wholeImages, 100);
  std::cout << "[          ] " << wholeImages << " well-formed files saved whole, frames of "
            << damaged << " damaged files encoded alone\n";
}

}  // namespace

}  // namespace gif2bmp
