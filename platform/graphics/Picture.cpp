/*
 * Holds one graphic and replaces it as a whole. A load or copy first builds a complete new graphic
 * and only then passes it to Adopt, which drops the old one, hooks the new one's events and
 * notifies, so a failure on the way leaves the picture unchanged. The class to create comes from a
 * process-wide registry, searched under a lock by file extension or clipboard format, newest
 * registration first.
 */
#include "platform/graphics/Picture.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include "platform/core/Exceptions.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/PngImage.h"

namespace gif2bmp {

namespace {

// One clipboard registration. Several may name the same format; the one added last is used.
struct TClipboardFormatEntry {
  uint32_t Format;
  TGraphicClass GraphicClass;
};

// Made on first use with the platform's own classes in it, so that registrations from static
// initialisers in other files find it ready whatever the order of initialisation.
struct TRegistry {
  // Guards both lists. The constructor fills them without it, because the static in Registry is
  // initialised by one thread while others wait.
  std::mutex Lock;
  std::vector<TFileFormat> FileFormats;
  std::vector<TClipboardFormatEntry> ClipboardFormats;

  TRegistry() {
    // The built-in classes go in first, so the backward searches reach them last: a class
    // registered later for "bmp" takes over from TBitmap, which comes back into use once that
    // class is unregistered.
    FileFormats.push_back({"bmp", "Bitmaps", TBitmap::StaticClass()});
    FileFormats.push_back({"ico", "Icon", TIcon::StaticClass()});
    FileFormats.push_back({"png", "Portable Network Graphics", TPngImage::StaticClass()});
    FileFormats.push_back({"jpg", "JPEG Image File", TJpegImage::StaticClass()});
    FileFormats.push_back({"jpeg", "JPEG Image File", TJpegImage::StaticClass()});
    ClipboardFormats.push_back({CF_BITMAP, TBitmap::StaticClass()});
  }
};

TRegistry& Registry() {
  static auto* registry = new TRegistry;  // never freed: unregistration may run at exit
  return *registry;
}

// The size check comes first because std::equal is given no end for b. Characters are taken as
// unsigned char since std::tolower is undefined for negative values other than EOF.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The extension of the file name without the dot; empty when it has none.
std::string ExtensionOf(const std::string& fileName) {
  // A dot counts only after the last slash: "a.b/c" has no extension, "x.tar.gz" gives "gz" and
  // "name." gives an empty one.
  const size_t dot = fileName.find_last_of('.');
  const size_t slash = fileName.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fileName.substr(dot + 1);
}

// Takes the lock itself, and std::mutex is not recursive, so it must not be called with the lock
// held.
TGraphicClass ClipboardFormatClass(uint32_t format) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  for (auto it = registry.ClipboardFormats.rbegin(); it != registry.ClipboardFormats.rend(); ++it)
    if (it->Format == format) return it->GraphicClass;
  return nullptr;
}

}  // namespace

TPicture::~TPicture() = default;

void TPicture::SetGraphic(const TGraphic* source) {
  if (source == nullptr) {
    Adopt(nullptr);
    return;
  }
  // The old graphic stays alive until the copy is done, so source may be the very graphic this
  // picture holds.
  std::unique_ptr<TGraphic> copy = source->GraphicClass()->Create();
  copy->AssignFrom(source);
  Adopt(std::move(copy));
}

// Replacing the graphic goes through Adopt and so fires OnChange. The pointer stays owned by the
// picture and dangles once another graphic is adopted.
TBitmap* TPicture::Bitmap() {
  if (dynamic_cast<TBitmap*>(Graphic_.get()) == nullptr) Adopt(std::make_unique<TBitmap>());
  return static_cast<TBitmap*>(Graphic_.get());
}

int TPicture::Width() const { return Graphic_ != nullptr ? Graphic_->Width() : 0; }
int TPicture::Height() const { return Graphic_ != nullptr ? Graphic_->Height() : 0; }

void TPicture::LoadFromFile(const std::string& fileName) {
  const std::string extension = ExtensionOf(fileName);
  // Looked up before the file is touched, so an unknown extension fails without opening it.
  TGraphicClass graphicClass = FileFormatClass(extension);
  if (graphicClass == nullptr)
    throw EInvalidGraphic(FormatMessage("Unknown picture file extension (.%s)", extension.c_str()));
  std::unique_ptr<TGraphic> graphic = graphicClass->Create();
  // Progress of the load already reaches this picture's handler.
  graphic->OnProgress = [this](TObject* sender, TProgressStage stage, int percent, bool redraw,
                               const TRect& rect, const std::string& message) {
    Progress(sender, stage, percent, redraw, rect, message);
  };
  // OnChange is not hooked yet: changes the new graphic reports while loading don't reach the
  // picture, which still holds the old one. Adopt sends the notice when the load has succeeded.
  graphic->LoadFromFile(fileName);
  Adopt(std::move(graphic));
}

void TPicture::SaveToFile(const std::string& fileName) {
  if (Graphic_ != nullptr) Graphic_->SaveToFile(fileName);
}

void TPicture::LoadFromClipboardFormat(uint32_t format, THandle data, HPALETTE palette) {
  TGraphicClass graphicClass = ClipboardFormatClass(format);
  if (graphicClass == nullptr) throw EInvalidGraphic("Unsupported clipboard format");
  std::unique_ptr<TGraphic> graphic = graphicClass->Create();
  graphic->LoadFromClipboardFormat(format, data, palette);
  Adopt(std::move(graphic));
}

void TPicture::SaveToClipboardFormat(uint32_t& format, THandle& data, HPALETTE& palette) {
  if (Graphic_ != nullptr) Graphic_->SaveToClipboardFormat(format, data, palette);
}

void TPicture::AssignFrom(const TPersistent* source) {
  // Null is tested first, as a dynamic_cast of null would fail both checks below and end in the
  // base class.
  if (source == nullptr) {
    SetGraphic(nullptr);
  } else if (const auto* picture = dynamic_cast<const TPicture*>(source)) {
    if (picture != this) SetGraphic(picture->Graphic());
  } else if (const auto* graphic = dynamic_cast<const TGraphic*>(source)) {
    SetGraphic(graphic);
  } else {
    TPersistent::AssignFrom(source);
  }
}

void TPicture::CopyTo(TPersistent* dest) const {
  auto* graphic = dynamic_cast<TGraphic*>(dest);
  // The classes must be equal, not merely related; any other destination, or a picture without a
  // graphic, is left to the base class.
  if (Graphic_ != nullptr && graphic != nullptr &&
      graphic->GraphicClass() == Graphic_->GraphicClass()) {
    graphic->AssignFrom(Graphic_.get());
    return;
  }
  TPersistent::CopyTo(dest);
}

// The sender is dropped because OnChange reports the picture itself; Progress, in contrast, passes
// its sender on as received. Both test the handler first, since calling an empty std::function
// throws.
void TPicture::Changed(TObject* /*sender*/) {
  if (OnChange) OnChange(this);
}

void TPicture::Progress(TObject* sender, TProgressStage stage, int percent, bool redrawNow,
                        const TRect& rect, const std::string& message) {
  if (OnProgress) OnProgress(sender, stage, percent, redrawNow, rect, message);
}

// Pointers obtained earlier from Graphic or Bitmap to the old graphic are invalid after this.
// Hooking precedes the notice, so if an OnChange handler edits the new graphic, that change is
// passed on too.
void TPicture::Adopt(std::unique_ptr<TGraphic> graphic) {
  Graphic_ = std::move(graphic);
  if (Graphic_ != nullptr) Hook(*Graphic_);
  Changed(this);
}

// The handlers capture this picture's address and live inside the graphic it owns, which is one
// reason the picture cannot be copied.
void TPicture::Hook(TGraphic& graphic) {
  graphic.OnChange = [this](TObject*) { Changed(this); };
  graphic.OnProgress = [this](TObject* sender, TProgressStage stage, int percent, bool redraw,
                              const TRect& rect, const std::string& message) {
    Progress(sender, stage, percent, redraw, rect, message);
  };
}

// ---- registries

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  TGraphicClass graphicClass) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // Repeated registrations are kept as separate entries. The extension must come without its dot,
  // the form in which ExtensionOf returns it for the search.
  registry.FileFormats.push_back({extension, description, graphicClass});
}

void TPicture::RegisterClipboardFormat(uint32_t format, TGraphicClass graphicClass) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.ClipboardFormats.push_back({format, graphicClass});
}

void TPicture::UnregisterGraphicClass(TGraphicClass graphicClass) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // Both lists are purged under one lock, so no other thread sees the class half removed. Pictures
  // already holding such a graphic keep it.
  std::erase_if(registry.FileFormats,
                [&](const TFileFormat& f) { return f.GraphicClass == graphicClass; });
  std::erase_if(registry.ClipboardFormats,
                [&](const TClipboardFormatEntry& f) { return f.GraphicClass == graphicClass; });
}

bool TPicture::SupportsClipboardFormat(uint32_t format) {
  return ClipboardFormatClass(format) != nullptr;
}

std::vector<TFileFormat> TPicture::FileFormats() {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // Returns a copy made under the lock, so the caller can walk it while others register.
  return registry.FileFormats;
}

TGraphicClass TPicture::FileFormatClass(const std::string& extension) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // An empty extension matches only an entry registered with an empty one, so a file name without
  // an extension normally finds no class.
  for (auto it = registry.FileFormats.rbegin(); it != registry.FileFormats.rend(); ++it)
    if (SameText(it->Extension, extension)) return it->GraphicClass;
  return nullptr;
}

}  // namespace gif2bmp
