// Loading whole GIF files into TGIFImage: the block sequence, the growth of the logical screen,
// warnings, progress, the state after a failed load, and the corpus against giflib.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFExtension.h"
#include "gif/model/GIFHeader.h"
#include "support/Corpus.h"
#include "support/GifBuilder.h"

#ifdef HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace gif2bmp {

namespace {

// Gives the message of a GIFException, or an empty string when the load succeeds, so tests compare
// one string for both outcomes. Other exception types pass through and fail the test.
std::string LoadError(TGIFImage& image, TStream& stream) {
  try {
    image.LoadFromStream(stream);
  } catch (const GIFException& e) {
    return e.what();
  }
  return "";
}

struct LoadFixture : ::testing::Test {
  TGIFImage image;
  // Declared after image because it is built from it; members are initialised in declaration
  // order.
  WarningLog log{image};
  std::string Load(const GifBuilder& gif) {
    TMemoryStream in = gif.Stream();
    return LoadError(image, in);
  }
  // Bound once, when the fixture is built, so the tests count on the image keeping the same list
  // object through Reset and repeated loads.
  TGIFImageList& frames = *image.Frames();
};

// An unknown block or a missing trailer does not fail the load: LoadError must stay empty for
// every row. What was noticed shows up only in the warnings, which are compared as a whole list,
// order included.
TEST_F(LoadFixture, BlockSequences) {
  struct Row {
    const char* name;
    std::function<void(GifBuilder&)> body;
    int frames;
    TStrings warnings;
  };
  const Row rows[] = {
      {"one image", [](GifBuilder& g) { g.SolidImage(0, 0, 2, 2).Trailer(); }, 1, {}},
      {"zero bytes between blocks",
       [](GifBuilder& g) {
         g.SolidImage(0, 0, 2, 2).Raw({0, 0}).SolidImage(0, 0, 1, 1).Trailer();
       },
       2,
       {}},
      {"no trailer", [](GifBuilder& g) { g.SolidImage(0, 0, 2, 2); }, 1, {}},
      {"no frames", [](GifBuilder& g) { g.Trailer(); }, 0, {}},
      {"comment after the last image",
       [](GifBuilder& g) { g.Comment({"a"}).SolidImage(0, 0, 2, 2).Comment({"b"}).Trailer(); },
       2,
       {}},
      {"unknown block",
       [](GifBuilder& g) { g.SolidImage(0, 0, 2, 2).Byte(0x99); },
       1,
       {"Unknown GIF block type", "Invalid Image trailer"}},
  };
  for (const Row& row : rows) {
    // One image and one log serve all rows, so both are emptied first; otherwise warnings of an
    // earlier row would be counted again.
    image.Reset();
    log.Messages.clear();
    GifBuilder gif;
    gif.Header(2, 2, 0x80);
    row.body(gif);
    EXPECT_EQ(Load(gif), "") << row.name;
    EXPECT_EQ(frames.ItemCount(), row.frames) << row.name;
    EXPECT_EQ(log.Messages, row.warnings) << row.name;
  }
}

// The first comment precedes an image and belongs to its frame. The second has no image after it,
// so it gets frame 1 for itself, and saving that frame must give back just the comment's bytes.
TEST_F(LoadFixture, TrailingExtensionsMakeAnEmptyFrameThatIsWrittenBack) {
  GifBuilder gif;
  gif.Header(2, 2, 0x80).Comment({"a"}).SolidImage(0, 0, 2, 2).Comment({"b"}).Trailer();
  ASSERT_EQ(Load(gif), "");
  TGIFSubImage* last = frames.Frame(1);
  EXPECT_TRUE(last->IsEmpty());
  EXPECT_EQ(last->Extensions()->ItemCount(), 1);
  TMemoryStream out;
  last->SaveToStream(out);
  EXPECT_EQ(out.Bytes(), GifBuilder().Comment({"b"}).Bytes());
}

TEST_F(LoadFixture, ScreenGrowsToHoldEveryFrameAndZeroSizeFramesTakeTheScreen) {
  GifBuilder gif;
  gif.Header(10, 10, 0x80).SolidImage(8, 2, 5, 3).SolidImage(0, 0, 0, 4).Trailer();
  ASSERT_EQ(Load(gif), "");
  // The first frame ends at 8 + 5 = 13, past the width of 10, so the screen widens. Vertically it
  // ends at 2 + 3 = 5, which fits, so the height stays 10.
  EXPECT_EQ(image.LogicalWidth(), 13);
  EXPECT_EQ(image.LogicalHeight(), 10);
  TGIFSubImage* zero = frames.Frame(1);
  // The zero-width frame takes the 10 x 10 of the header, not the widened 13, and its own height
  // of 4 is dropped too.
  EXPECT_EQ(zero->FrameWidth(), 10);
  EXPECT_EQ(zero->FrameHeight(), 10);
  EXPECT_EQ(log.Messages, TStrings{"Image exceeds Logical Screen size"});
}

TEST_F(LoadFixture, FrameFields) {
  GifBuilder gif;
  // In 0x09 the lowest bit marks a transparent colour. In 0x81 | 0x40 the top bit announces a
  // local table, the low bits value 1 gives 2^(1+1) = 4 colours, and 0x40 means interlaced.
  gif.Header(4, 4, 0).GraphicControl(0x09, 5, 1).SolidImage(1, 1, 3, 2, 0x81 | 0x40).Trailer();
  ASSERT_EQ(Load(gif), "");
  TGIFSubImage* frame = frames.Frame(0);
  // Right and bottom are exclusive: 1 + 3 = 4 and 1 + 2 = 3.
  EXPECT_EQ(frame->FrameRect(), (TRect{1, 1, 4, 3}));
  EXPECT_EQ(frame->LocalColorTable()->ColorCount(), 4);
  EXPECT_EQ(frame->ActiveColorTable(), frame->LocalColorTable());
  EXPECT_TRUE(frame->IsInterlaced());
  EXPECT_TRUE(frame->HasTransparency);
  EXPECT_EQ(frame->ControlExtension->DelayHundredths(), 5);
  EXPECT_EQ(frame->RequiredVersion(), version89a);
  // Coordinates are relative to the frame, not the screen: (2, 1) is the last pixel of a 3 x 2
  // frame, and one step beyond an edge must raise.
  EXPECT_EQ(frame->PixelAt(2, 1), 0);
  for (auto [x, y] : {std::pair{3, 0}, {-1, 0}, {0, 2}})
    EXPECT_THROW(frame->PixelAt(x, y), GIFException) << x << "," << y;
}

TEST_F(LoadFixture, ProgressReportsStartRunningAndEnd) {
  std::vector<std::pair<int, int>> reports;
  image.OnProgress = [&](TObject*, TProgressStage stage, int percent, bool, const TRect&,
                         const std::string& message) {
    EXPECT_EQ(message, "Loading...");
    reports.emplace_back(stage, percent);
  };
  GifBuilder gif;
  gif.Header(2, 2, 0x80).SolidImage(0, 0, 2, 2).SolidImage(0, 0, 2, 2).Trailer();
  ASSERT_EQ(Load(gif), "");
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports.front(), std::make_pair(int{psStarting}, 0));
  EXPECT_EQ(reports[2].first, psRunning);
  // The last running report comes when all but the trailer byte has been read, hence size - 1 out
  // of size.
  EXPECT_EQ(reports[2].second, MulDiv(static_cast<int64_t>(gif.Bytes().size()) - 1, 100,
                                      static_cast<int64_t>(gif.Bytes().size())));
  EXPECT_EQ(reports.back(), std::make_pair(int{psEnding}, 100));
}

TEST_F(LoadFixture, FailedLoadKeepsEarlierFramesAndRestoresTheStream) {
  GifBuilder gif;
  // 0x21 introduces an extension and 0x02 is a label the loader rejects, so the failure comes
  // after one complete frame.
  gif.Raw({9, 9}).Header(2, 2, 0x80).SolidImage(0, 0, 2, 2).Raw({0x21, 0x02, 0});
  TMemoryStream in = gif.Stream();
  in.SetPosition(2);
  EXPECT_EQ(LoadError(image, in), "Unknown extension type");
  // The position goes back to where the load began, which is 2 here and not the start of the
  // stream.
  EXPECT_EQ(in.Position(), 2);
  EXPECT_EQ(frames.ItemCount(), 1);

  in.SetPosition(0);  // two stray bytes: neither offset 0 nor offset 4 holds the signature
  EXPECT_EQ(LoadError(image, in), "Invalid GIF signature");
  EXPECT_EQ(in.Position(), 0);
  // Even a load that fails at the signature first discards the frames of the load before it.
  EXPECT_EQ(frames.ItemCount(), 0);
}

// A stream that hands out at most one byte per read, as a slow source would.
class TrickleStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int64_t Read(void* buffer, int64_t count) override {
    // A request for zero bytes must stay zero, since the buffer may then have no room for even
    // one.
    return TMemoryStream::Read(buffer, count > 0 ? 1 : 0);
  }
};

// Sizes, and 0..255 pixel indices of every image frame, of a load of bytes by us or by giflib.
struct Decoded {
  // Filled in by Ours only; Giflib leaves them at 0, so the comparison rests on rects and pixels,
  // which run in parallel.
  int width = 0, height = 0;
  std::vector<TRect> rects;
  std::vector<std::vector<uint8_t>> pixels;
};

Decoded Ours(TGIFImage& image) {
  Decoded d;
  d.width = image.LogicalWidth();
  d.height = image.LogicalHeight();
  for (int i = 0; i < image.Frames()->ItemCount(); ++i) {
    TGIFSubImage* frame = image.Frames()->Frame(i);
    if (frame->IsEmpty()) continue;  // extensions after the last image: no image of their own
    d.rects.push_back(frame->FrameRect());
    // Copies the pixels, so the result stays valid after the image is gone.
    d.pixels.emplace_back(frame->PixelData(), frame->PixelData() + frame->PixelDataSize());
  }
  return d;
}

#ifdef HAVE_GIFLIB
struct ByteSource {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

int ReadBytes(GifFileType* gif, GifByteType* out, int n) {
  auto* source = static_cast<ByteSource*>(gif->UserData);
  // Clamps to what is left, so at never passes the end and the subtraction cannot wrap; at the end
  // giflib gets a short count.
  const size_t count = std::min<size_t>(static_cast<size_t>(n), source->bytes->size() - source->at);
  std::memcpy(out, source->bytes->data() + source->at, count);
  source->at += count;
  return static_cast<int>(count);
}

bool Giflib(const std::vector<uint8_t>& bytes, Decoded& d) {
  ByteSource source{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadBytes, &error);
  if (gif == nullptr) return false;
  const bool ok = DGifSlurp(gif) == GIF_OK;
  if (ok) {
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& image = gif->SavedImages[i];
      const GifImageDesc& desc = image.ImageDesc;
      d.rects.push_back(TRect{desc.Left, desc.Top, desc.Left + desc.Width, desc.Top + desc.Height});
      d.pixels.emplace_back(image.RasterBits,
                            image.RasterBits + static_cast<size_t>(desc.Width) * desc.Height);
    }
  }
  // Closing frees the raster data, so it must follow the copying above, and it is needed whether
  // or not the slurp succeeded.
  DGifCloseFile(gif, &error);
  return ok;
}
#endif

TEST(CorpusLoad, EveryFileLoadsOrRaisesAndWellFormedOnesMatchGiflib) {
  SKIP_WITHOUT_CORPUS();
  int compared = 0;
  for (const corpus::Entry& entry : corpus::Entries()) {
    SCOPED_TRACE(entry.path);
    const std::vector<uint8_t> bytes = corpus::ReadFile(entry.path);
    TGIFImage image;
    TMemoryStream in(bytes.data(), bytes.size());
    const std::string error = LoadError(image, in);
    if (entry.expect == "error" && entry.note == "Unknown extension type") {
      EXPECT_EQ(error, entry.note);
      continue;
    }
    if (entry.expect == "frames") {
      EXPECT_EQ(error, "");
    }
#ifdef HAVE_GIFLIB
    // Only files that both decoders accept can be compared.
    if (!entry.giflibOk || !error.empty()) continue;
    Decoded theirs;
    ASSERT_TRUE(Giflib(bytes, theirs));
    const Decoded ours = Ours(image);
    ASSERT_EQ(ours.rects.size(), theirs.rects.size());
    for (size_t i = 0; i < ours.rects.size(); ++i) {
      EXPECT_EQ(ours.rects[i], theirs.rects[i]) << "frame " << i;
      // Compared inside EXPECT_TRUE so that a mismatch does not print whole pixel arrays.
      EXPECT_TRUE(ours.pixels[i] == theirs.pixels[i]) << "pixels of frame " << i;
    }
    ++compared;
#endif
  }
  RecordProperty("compared", compared);
}

// Every prefix of a few corpus files, and a trickling stream, load or raise GIFException; the
// image keeps what it read and the stream is set back on an error.
TEST(CorpusLoad, PrefixesAndTrickleReadsLoadOrFailCleanly) {
  SKIP_WITHOUT_CORPUS();
  int tested = 0;
  for (const corpus::Entry& entry : corpus::Entries()) {
    if (entry.expect != "frames" || tested >= 4) continue;
    const std::vector<uint8_t> bytes = corpus::ReadFile(entry.path);
    if (bytes.size() > 40000) continue;
    ++tested;
    SCOPED_TRACE(entry.path);
    TGIFImage whole;
    TrickleStream trickle(bytes.data(), bytes.size());
    ASSERT_EQ(LoadError(whole, trickle), "");
    const Decoded reference = Ours(whole);
    // Keeps the number of prefixes near 600 for larger files: 40000 bytes give a step of 66 and
    // 607 prefixes. For 500 bytes the division gives 0, so max makes the step 1 and every prefix
    // is tried, the empty one included.
    const size_t step = std::max<size_t>(1, bytes.size() / 600);
    for (size_t n = 0; n < bytes.size(); n += step) {
      TGIFImage image;
      TMemoryStream in(bytes.data(), n);
      in.SetPosition(0);
      // A prefix may also load without error, for instance when only the trailer is cut off, so
      // the position is checked just for failures.
      if (!LoadError(image, in).empty()) {
        EXPECT_EQ(in.Position(), 0);
      }
      const Decoded partial = Ours(image);
      EXPECT_LE(partial.rects.size(), reference.rects.size());
    }
  }
}

}  // namespace

}  // namespace gif2bmp
