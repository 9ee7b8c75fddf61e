#include "gif/frames/GIFSubImage.h"

// Frames are written by the encoders once they exist; until then saving image data is refused.
void TGIFSubImage::EncodePixelData(TStream&) { RaiseGIFError("Unsupported compression"); }
