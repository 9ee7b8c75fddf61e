// The composition rules shared by the painter and the command line's frame extraction.

#include "gif/graphic/GIFComposition.h"

#include "gif/frames/GIFSubImage.h"
#include "gif/model/GIFExtension.h"

namespace gif2bmp {

uint8_t FrameDisposal(const TGIFSubImage& frame) {
  uint8_t disposal = 1;
  TGIFExtensionList* extensions = frame.Extensions();
  for (int i = 0; i < extensions->ItemCount(); ++i)
    if (auto* control = dynamic_cast<TGIFGraphicControlExtension*>(extensions->Extension(i)))
      disposal = KnownDisposal(control->DisposalMode());
  return disposal;
}

}  // namespace gif2bmp
