#pragma once
// GIF89a extension blocks (graphic control, plain text, comment, application and the loop
// extension), the per-frame extension list, and the two registries that map a label or an
// application identifier to the class that reads the block.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gif/model/GIFFrameItem.h"
#include "gif/model/GIFItem.h"
#include "platform/core/LittleEndian.h"

namespace gif2bmp {

class TGIFExtension;

// A class reference for extensions: its name, a factory taking the frame, and its refinement,
// which may read ahead in the stream and answer a more specific class. Compared by address.
struct TGIFExtensionClass {
  const char* Name;
  std::unique_ptr<TGIFExtension> (*Create)(TGIFFrameItem* frame);
  const TGIFExtensionClass* (*Refine)(const TGIFExtensionClass* self, TStream& stream);
};

class TGIFExtension : public TGIFItem {
 public:
  explicit TGIFExtension(TGIFFrameItem* frame);
  // Detaches itself from the frame's extension list when it is still in it.
  ~TGIFExtension() override;
  std::string ClassName() const override { return "TGIFExtension"; }

  TGIFFrameItem* OwnerFrame() const { return OwnerFrame_; }
  GIFVersion RequiredVersion() const override { return version89a; }
  // Writes the introducer and the label; descendants write their body after it.
  void SaveToStream(TStream& stream) override;
  // Reads and checks the introducer and the label; descendants read their body after it.
  void LoadFromStream(TStream& stream) override;

  virtual uint8_t ExtensionLabel() const = 0;
  virtual const TGIFExtensionClass& Class() const = 0;

  // With the stream just after an introducer: the class that reads the block, or null. The stream
  // position is restored.
  static const TGIFExtensionClass* ResolveClass(TStream& stream);

 private:
  TGIFFrameItem* OwnerFrame_;  // not owned
};

// Disposal methods of the graphic control extension; 4 to 7 are carried as plain numbers.
enum DisposalMethod : uint8_t {
  disposeUnspecified = 0,
  disposeKeep = 1,
  disposeBackground = 2,
  disposePrevious = 3
};

// GIF89a reserves the disposal values 4 to 7; such a frame stays, as with 0 and 1.
constexpr uint8_t KnownDisposal(uint8_t mode) {
  return mode > disposePrevious ? uint8_t{disposeUnspecified} : mode;
}
// The frame's area goes back to what lay under the picture before the animation.
constexpr bool RestoresBackground(uint8_t disposal) { return disposal == disposeBackground; }
// The frame is shown, then the picture goes back to what it was before the frame.
constexpr bool RestoresPrevious(uint8_t disposal) { return disposal == disposePrevious; }
// Either of the two: what the frame drew does not stay once it has been shown.
constexpr bool RestoresAfterDisplay(uint8_t disposal) {
  return RestoresBackground(disposal) || RestoresPrevious(disposal);
}

class TGIFGraphicControlExtension : public TGIFExtension {
 public:
  static const TGIFExtensionClass& StaticClass();
  explicit TGIFGraphicControlExtension(TGIFFrameItem* frame);
  ~TGIFGraphicControlExtension() override;
  std::string ClassName() const override { return "TGIFGraphicControlExtension"; }
  uint8_t ExtensionLabel() const override { return kGraphicControlLabel; }
  const TGIFExtensionClass& Class() const override { return StaticClass(); }

  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  bool TransparentFlag() const { return Body[1] & kControlTransparent; }
  void SetTransparentFlag(bool value);
  uint8_t TransparentIndex() const { return Body[4]; }
  // Stores 0 with the warning "Invalid color index" when the index lies beyond a non-empty active
  // colour table of the frame.
  void SetTransparentIndex(uint8_t index);
  uint16_t DelayHundredths() const { return littleendian::Get16(&Body[2]); }
  void SetDelayHundredths(uint16_t delay) { littleendian::Put16(&Body[2], delay); }
  bool WaitsForInput() const { return Body[1] & kControlUserInput; }
  uint8_t DisposalMode() const { return (Body[1] & kControlDisposalMask) >> 2; }
  void SetDisposalMode(uint8_t mode) {
    Body[1] = static_cast<uint8_t>((Body[1] & ~kControlDisposalMask) |
                                   ((mode << 2) & kControlDisposalMask));
  }
  uint8_t SizeByte() const { return Body[0]; }
  uint8_t ControlFlags() const { return Body[1]; }
  uint8_t TerminatorByte() const { return Body[5]; }

  // Block size, packed flags, delay (2 bytes), transparent index, terminator: exactly as in the
  // file.
  std::array<uint8_t, 6> Body{};
};

// The 13 bytes after the plain text label, kept as in the file.
class TGIFTextHeader {
 public:
  static constexpr size_t kSize = 13;
  uint8_t SizeByte() const { return Bytes[0]; }
  uint16_t GridLeft() const { return Word(1); }
  uint16_t GridTop() const { return Word(3); }
  uint16_t GridWidth() const { return Word(5); }
  uint16_t GridHeight() const { return Word(7); }
  uint8_t CharWidth() const { return Bytes[9]; }
  uint8_t CharHeight() const { return Bytes[10]; }
  uint8_t ForegroundIndex() const { return Bytes[11]; }
  uint8_t BackgroundIndex() const { return Bytes[12]; }
  void SetGridLeft(uint16_t v) { SetWord(1, v); }
  void SetGridTop(uint16_t v) { SetWord(3, v); }
  void SetGridWidth(uint16_t v) { SetWord(5, v); }
  void SetGridHeight(uint16_t v) { SetWord(7, v); }
  void SetCharWidth(uint8_t v) { Bytes[9] = v; }
  void SetCharHeight(uint8_t v) { Bytes[10] = v; }
  void SetForegroundIndex(uint8_t v) { Bytes[11] = v; }
  void SetBackgroundIndex(uint8_t v) { Bytes[12] = v; }

  std::array<uint8_t, kSize> Bytes{};

 private:
  uint16_t Word(size_t at) const { return littleendian::Get16(&Bytes[at]); }
  void SetWord(size_t at, uint16_t v) { littleendian::Put16(&Bytes[at], v); }
};

class TGIFTextExtension : public TGIFExtension {
 public:
  static const TGIFExtensionClass& StaticClass();
  explicit TGIFTextExtension(TGIFFrameItem* frame);
  std::string ClassName() const override { return "TGIFTextExtension"; }
  uint8_t ExtensionLabel() const override { return kPlainTextLabel; }
  const TGIFExtensionClass& Class() const override { return StaticClass(); }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  TGIFTextHeader TextHeader;
  TStrings TextLines;
};

class TGIFCommentExtension : public TGIFExtension {
 public:
  static const TGIFExtensionClass& StaticClass();
  explicit TGIFCommentExtension(TGIFFrameItem* frame) : TGIFExtension(frame) {}
  std::string ClassName() const override { return "TGIFCommentExtension"; }
  uint8_t ExtensionLabel() const override { return kCommentLabel; }
  const TGIFExtensionClass& Class() const override { return StaticClass(); }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  TStrings TextLines;
};

using TGIFAppId = std::array<uint8_t, 11>;

class TGIFApplicationExtension : public TGIFExtension {
 public:
  static const TGIFExtensionClass& StaticClass();
  explicit TGIFApplicationExtension(TGIFFrameItem* frame) : TGIFExtension(frame) {}
  std::string ClassName() const override { return "TGIFApplicationExtension"; }
  uint8_t ExtensionLabel() const override { return kApplicationLabel; }
  const TGIFExtensionClass& Class() const override { return StaticClass(); }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;
  virtual void WriteAppData(TStream&) {}
  virtual void ReadAppData(TStream&) {}

  // Shared refinement of every application extension class.
  static const TGIFExtensionClass* RefineClass(const TGIFExtensionClass* self, TStream& stream);

  // Application identifier (8 bytes) and authentication code (3 bytes).
  TGIFAppId AppId{};
};

// One raw data sub-block.
class TGIFBlock : public TObject {
 public:
  explicit TGIFBlock(uint8_t length) : Bytes(length, 0) {}
  uint8_t DataLength() const { return static_cast<uint8_t>(Bytes.size()); }
  void SaveToStream(TStream& stream) const;
  // Reads DataLength bytes; the length byte has been read by the caller.
  void LoadFromStream(TStream& stream);

  std::vector<uint8_t> Bytes;
};

// An application extension nobody here understands, kept sub-block for sub-block.
class TGIFUnknownAppExtension : public TGIFApplicationExtension {
 public:
  static const TGIFExtensionClass& StaticClass();
  explicit TGIFUnknownAppExtension(TGIFFrameItem* frame) : TGIFApplicationExtension(frame) {}
  std::string ClassName() const override { return "TGIFUnknownAppExtension"; }
  const TGIFExtensionClass& Class() const override { return StaticClass(); }
  void WriteAppData(TStream& stream) override;
  void ReadAppData(TStream& stream) override;

  std::vector<std::unique_ptr<TGIFBlock>> Blocks;
};

// The loop extension ("NETSCAPE2.0" or "ANIMEXTS1.0"): loop count and buffer size.
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
 public:
  static const TGIFExtensionClass& StaticClass();
  explicit TGIFAppExtNSLoop(TGIFFrameItem* frame);
  std::string ClassName() const override { return "TGIFAppExtNSLoop"; }
  const TGIFExtensionClass& Class() const override { return StaticClass(); }
  void WriteAppData(TStream& stream) override;
  void ReadAppData(TStream& stream) override;

  uint16_t LoopCount = 0;
  uint32_t BufferBytes = 0;
};

// The extensions in front of one frame, in stream order.
class TGIFExtensionList : public TGIFList {
 public:
  using TGIFList::TGIFList;
  std::string ClassName() const override { return "TGIFExtensionList"; }
  TGIFExtension* Extension(int index) const { return static_cast<TGIFExtension*>(ItemAt(index)); }
  // Reads extension blocks until a byte that does not start one; that byte stays in the stream.
  // The parent must be the frame (TGIFFrameItem), else EInvalidCast.
  void LoadFromStream(TStream& stream, TObject* parent) override;
};

// Registry of extension classes by label.
class TExtensionList {
 public:
  void Add(const TGIFExtensionClass* cls, uint8_t label) { Records_.push_back({cls, label}); }
  // The class registered last for the label, or null.
  const TGIFExtensionClass* ClassForLabel(uint8_t label) const;

 private:
  struct Record {
    const TGIFExtensionClass* Class;
    uint8_t Label;
  };
  std::vector<Record> Records_;
};

// Registry of application extension classes by their 11-byte identifier.
class TAppExtensionList {
 public:
  void Add(const TGIFExtensionClass* cls, const TGIFAppId& id) { Records_.push_back({cls, id}); }
  const TGIFExtensionClass* ClassForAppId(const TGIFAppId& id) const;

 private:
  struct Record {
    const TGIFExtensionClass* Class;
    TGIFAppId Id;
  };
  std::vector<Record> Records_;
};

// ---- what the extensions in front of a frame say: one home for each query that the painter,
// the optimiser, the frame operations and the tools share

// The disposal the frame is composed with: that of the last graphic control extension in front
// of it (a frame may carry several), disposeKeep without one.
uint8_t FrameDisposal(const TGIFFrameItem& frame);
// The disposal of the frame's first control extension (ControlExtension), disposeUnspecified
// without one: what the painter sizes its buffers by and the optimiser reads. It differs from
// FrameDisposal only for a frame with several control extensions.
uint8_t ControlDisposal(const TGIFFrameItem& frame);

// The index of the frame's transparent pixels, -1 when it has none.
int TransparentIndexOrNone(const TGIFFrameItem& frame);

// Delay units the painter shows a frame for without a control extension or with a delay of 0,
// and the least it shows any frame for.
constexpr int kDefaultFrameDelay = 10;
constexpr int kMinimumFrameDelay = 3;
// How long the painter shows the frame, in delay units: its control extension's delay, at least
// kMinimumFrameDelay; kDefaultFrameDelay without one or with a delay of 0. (A painter without a
// thread also caps it at its MaximumFrameDelay.)
int ShownDelay(const TGIFFrameItem& frame);

// The frame's first loop extension, or null. Not owned: it is in the frame's extension list.
TGIFAppExtNSLoop* LoopExtensionOf(const TGIFFrameItem& frame);

// The frame's control extension, appended to its extensions when it has none.
TGIFGraphicControlExtension& EnsureControlExtension(TGIFFrameItem& frame);

// The process-wide registries, created on first use with their fixed contents; any thread may
// ask for them (readers on two threads at once). A program adds its own classes at start, before
// it reads GIFs on more than one thread.
TExtensionList& ExtensionRegistry();
TAppExtensionList& AppExtensionRegistry();
// Destroys both registries (library shutdown); a later use creates them again.
void FreeExtensionRegistries();

}  // namespace gif2bmp
