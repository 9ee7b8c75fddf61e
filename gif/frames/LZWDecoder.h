#pragma once
// LZW decoding of one GIF frame: expands the frame's image data (minimum code size byte and the
// chain of data sub-blocks) into one colour index per pixel, in natural row order.

#include <cstdint>

#include "gif/model/GIFItem.h"
#include "platform/core/Streams.h"

namespace gif2bmp {

// Expands the image data of one frame into pixels (width × height bytes, rows top to bottom, owned
// by the caller; interlaced frames are stored in natural order too). The stream stands on the LZW
// minimum code size byte; afterwards it stands behind the block terminator when the data ended with
// an end code, else wherever decoding stopped. Every pixel the data does not reach keeps fillIndex.
// Damage that does not stop the load ("Premature end of data", "Decoder bit buffer under-run") goes
// to reporter->ReportWarning with severityWarning (reporter may be null: warnings are dropped).
// Raises GIFException "Circular decoder table entry" for a string table that loops and "Premature
// end of data" when the stream delivers fewer bytes than its size promises; the pixels decoded
// before the error stay. An end code ends the data for good: nothing after it is read. With
// pixelsZeroed the caller promises an all-zero buffer, so a fill index of 0 needs no fill pass.
// Answers whether the data was whole: every pixel came from it, an end code followed the last one
// and a block terminator closed the data, and nothing was warned; the stream then stands right
// behind that terminator, so the bytes read are the frame's complete image data.
bool DecodeImageData(TStream& stream, uint8_t* pixels, uint16_t width, uint16_t height,
                     bool interlaced, uint8_t fillIndex, TGIFItem* reporter,
                     bool pixelsZeroed = false);

}  // namespace gif2bmp
