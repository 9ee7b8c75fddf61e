/*
 * Reads, writes and queries the extension blocks in front of a GIF frame. Loading starts in the
 * extension list: for each introducer byte it has the block's class resolved by looking ahead
 * through the registries, creates an object of that class and lets it read the block from the
 * introducer on. Saving mirrors this, with each class writing its body after the shared two-byte
 * start. Graphic control blocks also keep two fields of their frame in step, ControlExtension and
 * HasTransparency, and the frame queries rely on both. The registries are built on first use under
 * one mutex.
 */
#include "gif/model/GIFExtension.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "gif/model/GIFColorMap.h"

namespace gif2bmp {

namespace {

// Gives the extension classes a factory of one signature, so that a pointer to it fits
// TGIFExtensionClass::Create.
template <class T>
std::unique_ptr<TGIFExtension> Make(TGIFFrameItem* frame) {
  return std::make_unique<T>(frame);
}

// Extensions other than application blocks read nothing ahead: they are their own class.
const TGIFExtensionClass* RefineToSelf(const TGIFExtensionClass* self, TStream&) { return self; }

// The text must have at least 11 characters: exactly 11 are copied, without the terminator.
// "NETSCAPE2.0" fits as 8 + 3.
TGIFAppId AppIdOf(const char* text) {
  TGIFAppId id{};
  std::memcpy(id.data(), text, id.size());
  return id;
}

}  // namespace

// ---- TGIFExtension

TGIFExtension::TGIFExtension(TGIFFrameItem* frame)
    : TGIFItem(frame->OwnerImage()), OwnerFrame_(frame) {}

// Also runs for an extension that was never appended, such as one whose loading threw, so Detach
// is called for objects the list does not hold. The frame must still exist at this point.
TGIFExtension::~TGIFExtension() {
  if (OwnerFrame_ != nullptr) OwnerFrame_->Extensions()->Detach(this);
}

void TGIFExtension::SaveToStream(TStream& stream) {
  const uint8_t bytes[2] = {kExtensionIntroducer, ExtensionLabel()};
  stream.Write(bytes, 2);
}

void TGIFExtension::LoadFromStream(TStream& stream) {
  uint8_t bytes[2];
  ReadExact(stream, bytes, 2);
  if (bytes[0] != kExtensionIntroducer) RaiseGIFError(GIFMessage::InvalidExtensionIntroducer);
  if (bytes[1] != ExtensionLabel()) RaiseGIFError(GIFMessage::ExtensionLabelMismatch);
}

// Looks up the label, then lets each class refine itself until one answers its own address. A
// NETSCAPE2.0 block goes from the plain application class to TGIFAppExtNSLoop, which sees the data
// length 3, answers itself and ends the loop. Null means an unregistered label or a stream that
// ended during the look-ahead.
const TGIFExtensionClass* TGIFExtension::ResolveClass(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t label = 0;
  if (stream.Read(&label, 1) != 1) return nullptr;
  const TGIFExtensionClass* cls = ExtensionRegistry().ClassForLabel(label);
  // Every refinement step reads at least one byte or answers its own class, so this ends.
  while (cls != nullptr) {
    const TGIFExtensionClass* refined = cls->Refine(cls, stream);
    if (refined == cls) break;
    cls = refined;
  }
  // The look-ahead may have consumed the label, the identifier and more; the chosen class reads
  // all of that again itself.
  stream.SetPosition(start);
  return cls;
}

// ---- TGIFGraphicControlExtension

const TGIFExtensionClass& TGIFGraphicControlExtension::StaticClass() {
  // A function-local static gives one object with a fixed address, which the comparisons by
  // address in ResolveClass and RefineClass depend on. It is also initialised safely when several
  // threads come here first.
  static const TGIFExtensionClass cls{"TGIFGraphicControlExtension",
                                      Make<TGIFGraphicControlExtension>, RefineToSelf};
  return cls;
}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFFrameItem* frame)
    : TGIFExtension(frame) {
  // The size counts the flags, two delay bytes and the transparent index (1 + 2 + 1 = 4), not
  // itself or the terminator in Body[5].
  Body[0] = 4;
  // The first control extension created for a frame stays its ControlExtension; later ones are
  // only found through the extension list.
  if (frame->ControlExtension == nullptr) frame->ControlExtension = this;
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
  TGIFFrameItem* frame = OwnerFrame();
  if (TransparentFlag()) frame->HasTransparency = false;
  // With several control extensions the frame may point at another one, so the pointer is cleared
  // only when it would be left dangling.
  if (frame->ControlExtension == this) frame->ControlExtension = nullptr;
}

void TGIFGraphicControlExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  stream.Write(Body.data(), static_cast<int64_t>(Body.size()));
}

// A body cut short only gives a warning, so the extension is kept, but the frame's HasTransparency
// is left as it was. A complete body can set HasTransparency and does not clear it.
void TGIFGraphicControlExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  // Exactly six body bytes, whatever the block size byte says.
  if (ReadFully(stream, Body.data(), static_cast<int64_t>(Body.size())) <
      static_cast<int64_t>(Body.size())) {
    ReportWarning(severityWarning, GIFMessage::PrematureEnd);
    return;
  }
  if (TransparentFlag()) OwnerFrame()->HasTransparency = true;
}

// Changes the frame's HasTransparency together with the flag bit, because TransparentIndexOrNone
// asks the frame and not the bit.
void TGIFGraphicControlExtension::SetTransparentFlag(bool value) {
  OwnerFrame()->HasTransparency = value;
  Body[1] =
      static_cast<uint8_t>(value ? Body[1] | kControlTransparent : Body[1] & ~kControlTransparent);
}

// With 16 entries in the active table, index 15 is stored as it is and 16 becomes 0 with a
// warning. With an empty table there is nothing to check against, so any index is stored.
void TGIFGraphicControlExtension::SetTransparentIndex(uint8_t index) {
  const int count = OwnerFrame()->ActiveColorTable()->ColorCount();
  if (count > 0 && index >= count) {
    ReportWarning(severityWarning, GIFMessage::InvalidColorIndex);
    index = 0;
  }
  Body[4] = index;
}

// ---- TGIFTextExtension

const TGIFExtensionClass& TGIFTextExtension::StaticClass() {
  static const TGIFExtensionClass cls{"TGIFTextExtension", Make<TGIFTextExtension>, RefineToSelf};
  return cls;
}

TGIFTextExtension::TGIFTextExtension(TGIFFrameItem* frame) : TGIFExtension(frame) {
  // The size byte does not count itself: 12 of the 13 header bytes follow it.
  TextHeader.Bytes[0] = 12;
}

void TGIFTextExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  stream.Write(TextHeader.Bytes.data(), TGIFTextHeader::kSize);
  WriteTextBlocks(stream, TextLines);
}

void TGIFTextExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  ReadExact(stream, TextHeader.Bytes.data(), TGIFTextHeader::kSize);
  ReadTextBlocks(stream, TextLines);
}

// ---- TGIFCommentExtension

const TGIFExtensionClass& TGIFCommentExtension::StaticClass() {
  static const TGIFExtensionClass cls{"TGIFCommentExtension", Make<TGIFCommentExtension>,
                                      RefineToSelf};
  return cls;
}

void TGIFCommentExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  WriteTextBlocks(stream, TextLines);
}

void TGIFCommentExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  ReadTextBlocks(stream, TextLines);
}

// ---- TGIFApplicationExtension

const TGIFExtensionClass& TGIFApplicationExtension::StaticClass() {
  static const TGIFExtensionClass cls{"TGIFApplicationExtension", Make<TGIFApplicationExtension>,
                                      TGIFApplicationExtension::RefineClass};
  return cls;
}

void TGIFApplicationExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  // Matches the size of AppId, whatever block size the identifier was read with.
  WriteOneByte(stream, 11);
  stream.Write(AppId.data(), static_cast<int64_t>(AppId.size()));
  WriteAppData(stream);
}

// After the 11 identifier bytes the stream moves by size - 11: size 10 steps back one byte, so
// that ReadAppData sees it as the first sub-block length, 11 stays put and 20 skips 9 bytes.
void TGIFApplicationExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  const int size = ReadOneByte(stream);
  if (size < 10) RaiseGIFError(GIFMessage::UnsupportedAppBlockSize);
  ReadExact(stream, AppId.data(), static_cast<int64_t>(AppId.size()));
  // A 10-byte block lends its identifier the byte that follows it; longer blocks are skipped.
  stream.Seek(size - 11, TSeekOrigin::soCurrent);
  ReadAppData(stream);
}

// Starts at a size byte and decides by the size and the identifier. As ResolveClass calls it again
// on the class it answered, the second call looks at the first data sub-block instead of the
// identifier.
const TGIFExtensionClass* TGIFApplicationExtension::RefineClass(const TGIFExtensionClass* self,
                                                                TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t size = 0;
  if (stream.Read(&size, 1) != 1) return nullptr;
  if (size == 10) {
    uint8_t skipped[10];
    if (ReadFully(stream, skipped, 10) < 10) return nullptr;
    return &TGIFUnknownAppExtension::StaticClass();
  }
  if (size == 11) {
    TGIFAppId id{};
    if (ReadFully(stream, id.data(), 11) == 11) {
      const TGIFExtensionClass* cls = AppExtensionRegistry().ClassForAppId(id);
      // An unregistered identifier goes to the unknown class, which keeps the data sub-blocks so
      // that they can be written back.
      return cls != nullptr ? cls : &TGIFUnknownAppExtension::StaticClass();
    }
  } else if (size > 11 && self == &TGIFApplicationExtension::StaticClass()) {
    // A block longer than 11 bytes: the plain application class could not read its data, so it
    // is kept as an unknown application block (identifier from its first 11 bytes, rest skipped).
    std::vector<uint8_t> skipped(size);
    if (ReadFully(stream, skipped.data(), size) == size)
      return &TGIFUnknownAppExtension::StaticClass();
  }
  // Sizes below 10 end up here, among them the 3 of a loop sub-block. Answering self ends the
  // refinement; a plain application block with such a size is then refused by LoadFromStream.
  stream.SetPosition(start);
  return self;
}

// ---- TGIFBlock

void TGIFBlock::SaveToStream(TStream& stream) const {
  WriteOneByte(stream, DataLength());
  stream.Write(Bytes.data(), DataLength());
}

void TGIFBlock::LoadFromStream(TStream& stream) { ReadExact(stream, Bytes.data(), DataLength()); }

// ---- TGIFUnknownAppExtension

const TGIFExtensionClass& TGIFUnknownAppExtension::StaticClass() {
  static const TGIFExtensionClass cls{"TGIFUnknownAppExtension", Make<TGIFUnknownAppExtension>,
                                      TGIFApplicationExtension::RefineClass};
  return cls;
}

void TGIFUnknownAppExtension::WriteAppData(TStream& stream) {
  for (const auto& block : Blocks) block->SaveToStream(stream);
  WriteOneByte(stream, 0);
}

// Replaces any earlier blocks. A zero length or the end of the stream finishes the list, so stored
// blocks hold 1 to 255 bytes and the terminator is not among them; WriteAppData adds it again.
void TGIFUnknownAppExtension::ReadAppData(TStream& stream) {
  Blocks.clear();
  for (;;) {
    uint8_t length = 0;
    if (stream.Read(&length, 1) != 1 || length == 0) return;
    auto block = std::make_unique<TGIFBlock>(length);
    block->LoadFromStream(stream);
    Blocks.push_back(std::move(block));
  }
}

// ---- TGIFAppExtNSLoop

const TGIFExtensionClass& TGIFAppExtNSLoop::StaticClass() {
  static const TGIFExtensionClass cls{"TGIFAppExtNSLoop", Make<TGIFAppExtNSLoop>,
                                      TGIFApplicationExtension::RefineClass};
  return cls;
}

// Default for a newly made extension; loading overwrites it, so a block read as ANIMEXTS1.0 is
// saved under that identifier.
TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFFrameItem* frame) : TGIFApplicationExtension(frame) {
  AppId = AppIdOf("NETSCAPE2.0");
}

// A loop count of 10 without a buffer size gives the bytes 3, 1, 10, 0, 0: length, sub-block id,
// low and high byte of the count, terminator. A BufferBytes of 0 counts as absent and writes no
// second sub-block.
void TGIFAppExtNSLoop::WriteAppData(TStream& stream) {
  uint8_t loop[4] = {3, 1};
  littleendian::Put16(&loop[2], LoopCount);
  stream.Write(loop, 4);
  if (BufferBytes > 0) {
    uint8_t buffer[6] = {5, 2};
    littleendian::Put32(&buffer[2], BufferBytes);
    stream.Write(buffer, 6);
  }
  WriteOneByte(stream, 0);
}

void TGIFAppExtNSLoop::ReadAppData(TStream& stream) {
  // ReadOneByte yields 0 at the end of the stream, which ends this loop there.
  int n = ReadOneByte(stream);
  while (n != 0) {
    // The low three bits select the sub-block's meaning. From here n counts its unread bytes, so
    // whatever is left of a longer or unknown sub-block can be skipped before the next length is
    // read.
    const int id = ReadOneByte(stream) & 7;
    --n;
    if (id == 1) {
      if (n < 2) RaiseGIFError(GIFMessage::InvalidData);
      uint8_t bytes[2];
      ReadExact(stream, bytes, 2);
      LoopCount = littleendian::Get16(bytes);
      n -= 2;
    } else if (id == 2) {
      if (n < 4) RaiseGIFError(GIFMessage::InvalidData);
      uint8_t bytes[4];
      ReadExact(stream, bytes, 4);
      BufferBytes = littleendian::Get32(bytes);
      n -= 4;
    }
    if (n > 0) stream.Seek(n, TSeekOrigin::soCurrent);
    n = ReadOneByte(stream);
  }
}

// ---- frame queries

uint8_t FrameDisposal(const TGIFFrameItem& frame) {
  uint8_t disposal = disposeKeep;
  const TGIFExtensionList* extensions = frame.Extensions();
  for (int i = 0; i < extensions->ItemCount(); ++i)
    if (auto* control = dynamic_cast<TGIFGraphicControlExtension*>(extensions->Extension(i)))
      disposal = KnownDisposal(control->DisposalMode());
  return disposal;
}

uint8_t ControlDisposal(const TGIFFrameItem& frame) {
  const TGIFGraphicControlExtension* control = frame.ControlExtension;
  return control != nullptr ? KnownDisposal(control->DisposalMode()) : uint8_t{disposeUnspecified};
}

// The result is an int so that -1 stays distinct from every index from 0 to 255.
int TransparentIndexOrNone(const TGIFFrameItem& frame) {
  if (!frame.HasTransparency || frame.ControlExtension == nullptr) return -1;
  return frame.ControlExtension->TransparentIndex();
}

// A delay of 0 gives 10, delays 1 and 2 are raised to 3, and 5 stays 5.
int ShownDelay(const TGIFFrameItem& frame) {
  const int delay = frame.ControlExtension ? frame.ControlExtension->DelayHundredths() : 0;
  return delay == 0 ? kDefaultFrameDelay : std::max(delay, kMinimumFrameDelay);
}

TGIFAppExtNSLoop* LoopExtensionOf(const TGIFFrameItem& frame) {
  const TGIFExtensionList* extensions = frame.Extensions();
  for (int i = 0; i < extensions->ItemCount(); ++i)
    if (auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(extensions->Extension(i))) return loop;
  return nullptr;
}

// The constructor enters the new object in frame.ControlExtension, and Append hands it to the
// list. The reference stays valid because moving the unique_ptr does not move the object.
TGIFGraphicControlExtension& EnsureControlExtension(TGIFFrameItem& frame) {
  if (frame.ControlExtension != nullptr) return *frame.ControlExtension;
  auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
  TGIFGraphicControlExtension& made = *control;
  frame.Extensions()->Append(std::move(control));
  return made;
}

// ---- TGIFExtensionList

void TGIFExtensionList::LoadFromStream(TStream& stream, TObject* parent) {
  auto* frame = dynamic_cast<TGIFFrameItem*>(parent);
  if (frame == nullptr) throw EInvalidCast();
  uint8_t b = 0;
  // At the end of the stream no byte was read, so this returns without the step back that the
  // other exits need.
  if (stream.Read(&b, 1) != 1) return;
  while (b != kImageSeparator && b != kTrailer) {
    if (b != kExtensionIntroducer) {
      ReportWarning(severityWarning, GIFMessage::InvalidExtensionIntroducer);
      break;
    }
    const TGIFExtensionClass* cls = TGIFExtension::ResolveClass(stream);
    if (cls == nullptr) RaiseGIFError(GIFMessage::UnknownExtensionType);
    // Steps back onto the introducer, since ResolveClass starts after it but the extension's
    // LoadFromStream reads and checks it itself.
    stream.Seek(-1, TSeekOrigin::soCurrent);
    std::unique_ptr<TGIFExtension> extension = cls->Create(frame);
    extension->LoadFromStream(stream);  // a failed extension is destroyed on the way out
    Append(std::move(extension));
    if (stream.Read(&b, 1) != 1) return;
  }
  // Puts back the separator, the trailer or the unexpected byte for the caller to read.
  stream.Seek(-1, TSeekOrigin::soCurrent);
}

// ---- registries

const TGIFExtensionClass* TExtensionList::ClassForLabel(uint8_t label) const {
  // Searches from the newest record, so a class added later for the same label replaces a built-in
  // one.
  for (auto it = Records_.rbegin(); it != Records_.rend(); ++it)
    if (it->Label == label) return it->Class;
  return nullptr;
}

const TGIFExtensionClass* TAppExtensionList::ClassForAppId(const TGIFAppId& id) const {
  for (auto it = Records_.rbegin(); it != Records_.rend(); ++it)
    if (it->Id == id) return it->Class;
  return nullptr;
}

namespace {
std::unique_ptr<TExtensionList> gExtensionRegistry;
std::unique_ptr<TAppExtensionList> gAppExtensionRegistry;
// Two threads reading GIFs may ask for a registry at once, the first time too.
std::mutex gRegistryMutex;
}  // namespace

// The lock is held until the registry is filled, so another thread cannot get a half-filled one.
// The mutex is not recursive: nothing called under it may ask for a registry.
TExtensionList& ExtensionRegistry() {
  const std::lock_guard<std::mutex> lock(gRegistryMutex);
  if (!gExtensionRegistry) {
    gExtensionRegistry = std::make_unique<TExtensionList>();
    gExtensionRegistry->Add(&TGIFTextExtension::StaticClass(), kPlainTextLabel);
    gExtensionRegistry->Add(&TGIFGraphicControlExtension::StaticClass(), kGraphicControlLabel);
    gExtensionRegistry->Add(&TGIFCommentExtension::StaticClass(), kCommentLabel);
    gExtensionRegistry->Add(&TGIFApplicationExtension::StaticClass(), kApplicationLabel);
  }
  return *gExtensionRegistry;
}

TAppExtensionList& AppExtensionRegistry() {
  const std::lock_guard<std::mutex> lock(gRegistryMutex);
  if (!gAppExtensionRegistry) {
    gAppExtensionRegistry = std::make_unique<TAppExtensionList>();
    gAppExtensionRegistry->Add(&TGIFAppExtNSLoop::StaticClass(), AppIdOf("NETSCAPE2.0"));
    gAppExtensionRegistry->Add(&TGIFAppExtNSLoop::StaticClass(), AppIdOf("ANIMEXTS1.0"));
  }
  return *gAppExtensionRegistry;
}

// References obtained earlier from either registry function dangle after this, so no reading may
// be in progress.
void FreeExtensionRegistries() {
  const std::lock_guard<std::mutex> lock(gRegistryMutex);
  gExtensionRegistry.reset();
  gAppExtensionRegistry.reset();
}

}  // namespace gif2bmp
