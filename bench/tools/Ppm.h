#pragma once
// Binary PPM pictures (P6, 8 bits per component) for the comparison tools: read and written
// whole, red, green, blue per pixel.

#include <cstdint>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

namespace gif2bmp {

namespace ppm {

struct TPpm {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgb;  // red, green, blue per pixel, rows top to bottom
};

// Reads the next header number, skipping white space and comments.
inline bool ReadNumber(std::istream& in, int& value) {
  for (;;) {
    const int c = in.peek();
    if (c == '#') {
      std::string comment;
      std::getline(in, comment);
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      in.get();
    } else {
      break;
    }
  }
  return static_cast<bool>(in >> value);
}

inline bool ReadPpm(const char* path, TPpm& picture) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  int maxValue = 0;
  if (!in.read(magic, 2) || magic[0] != 'P' || magic[1] != '6') return false;
  if (!ReadNumber(in, picture.Width) || !ReadNumber(in, picture.Height) ||
      !ReadNumber(in, maxValue))
    return false;
  if (picture.Width <= 0 || picture.Height <= 0 || maxValue != 255) return false;
  in.get();  // the one white-space byte before the pixels
  picture.Rgb.resize(size_t{3} * size_t(picture.Width) * size_t(picture.Height));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(picture.Rgb.data()),
                                   static_cast<std::streamsize>(picture.Rgb.size())));
}

inline bool WritePpm(const char* path, const TPpm& picture) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << picture.Width << " " << picture.Height << "\n255\n";
  out.write(reinterpret_cast<const char*>(picture.Rgb.data()),
            static_cast<std::streamsize>(picture.Rgb.size()));
  return static_cast<bool>(out);
}

}  // namespace ppm

}  // namespace gif2bmp
