#pragma once
// Helpers for the extractor's tests: folders of their own for one test (one of them made
// current), the frame files in a folder, their pixels, and the SHA-256 of their pixel data (the
// corpus reference).

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/core/LittleEndian.h"
#include "support/FrameHash.h"

namespace gif2bmp {

namespace frame_files {

// A folder of its own under the system's temporary folder, removed with all it holds when the
// object goes. mkdtemp makes the name unique, so two runs of the suite on one machine never see
// each other's files; the test's name in front of it says whose folder a left-over one was.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("gif2bmp-") + (info ? info->test_suite_name() : "t") + "-" +
                       (info ? info->name() : "x");
    for (char& c : name)
      if (c == '/') c = '_';
    name.resize(std::min<size_t>(name.size(), 120));  // room for the suffix in a file name
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    Path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // A test may have taken the write permission away.
    std::filesystem::permissions(Path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(Path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return Path_; }

 private:
  std::filesystem::path Path_;
};

// A TempDir that is the current folder while the object lives.
class ScratchDir {
 public:
  ScratchDir() : Previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(Dir_.Path());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::current_path(Previous_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return Dir_.Path(); }

 private:
  TempDir Dir_;
  std::filesystem::path Previous_;
};

// The names of the regular files in dir, sorted.
inline std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// The little-endian field at byte at of a frame file.
inline uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return littleendian::Get32(&b[at]);
}
inline uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return littleendian::Get16(&b[at]);
}

// The 16-bit 5-6-5 value of pixel (x, y) (y = 0 at the top) of a frame file.
inline uint16_t Pixel565(const std::vector<uint8_t>& bmp, int x, int y) {
  if (bmp.size() < 66) return 0xFFFF;  // no frame file: matches no colour a test expects
  const int width = static_cast<int>(U32(bmp, 18));
  const int height = static_cast<int>(U32(bmp, 22));
  const size_t stride = static_cast<size_t>((width * 16 + 31) / 32 * 4);
  return U16(bmp, 66 + static_cast<size_t>(height - 1 - y) * stride + static_cast<size_t>(x) * 2);
}
constexpr uint16_t To565(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// A PNG frame file's pixels as 8-bit R, G, B, A, top row first, decoded by libpng; nothing for a
// file that is not an 8-bit RGBA PNG.
struct RgbaPixels {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Bytes;
};
inline std::optional<RgbaPixels> ReadRgbaPng(const std::vector<uint8_t>& file) {
  // Colour type 6 (RGBA) at 8 bits in the header chunk.
  if (file.size() < 33 || file[24] != 8 || file[25] != 6) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  RgbaPixels pixels;
  pixels.Width = static_cast<int>(image.width);
  pixels.Height = static_cast<int>(image.height);
  pixels.Bytes.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.Bytes.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return pixels;
}

// The digest the corpus keeps for a frame file: of the bytes after offset 66.
inline std::string PixelDataSha256(const std::filesystem::path& file) {
  const std::vector<uint8_t> bytes = ReadBytes(file);
  if (bytes.size() < 66) return "(short file)";
  return sha256::Hex(bytes.data() + 66, bytes.size() - 66);
}

}  // namespace frame_files

}  // namespace gif2bmp
