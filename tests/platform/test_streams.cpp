// The file stream's buffered reads against the memory stream: the same random sequence of reads,
// seeks in every direction and writes must give the same bytes and positions.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"

namespace {

TEST(FileStream, BehavesLikeTheMemoryStreamUnderRandomReadsSeeksAndWrites) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "gif2bmp_stream_test.bin").string();
  std::vector<uint8_t> content(200000);
  std::mt19937 rng(7);
  for (auto& b : content) b = static_cast<uint8_t>(rng());
  {
    TFileStream out(path, fmCreate);
    out.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
  }
  TFileStream file(path, fmOpenReadWrite);
  TMemoryStream memory(content.data(), content.size());
  std::uniform_int_distribution<int> op(0, 9);
  for (int step = 0; step < 20000; ++step) {
    const int kind = op(rng);
    if (kind < 5) {
      const int64_t n = kind == 0 ? 70000 : rng() % 300;
      std::vector<uint8_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
      ASSERT_EQ(file.Read(a.data(), n), memory.Read(b.data(), n)) << step;
      ASSERT_EQ(a, b) << step;
    } else if (kind < 8) {
      const int64_t offset = static_cast<int64_t>(rng() % 600) - 300;
      ASSERT_EQ(file.Seek(offset, TSeekOrigin::soCurrent), memory.Seek(offset, TSeekOrigin::soCurrent))
          << step;
    } else if (kind == 8) {
      const int64_t at = rng() % content.size();
      file.SetPosition(at);
      memory.SetPosition(at);
    } else {
      const uint8_t bytes[3] = {1, 2, 3};
      ASSERT_EQ(file.Write(bytes, 3), memory.Write(bytes, 3)) << step;
    }
    ASSERT_EQ(file.Position(), memory.Position()) << step;
  }
  ASSERT_EQ(file.Size(), memory.Size());
  std::remove(path.c_str());
}

TEST(FileStream, OpenErrorsNameTheFile) {
  try {
    TFileStream missing("/nonexistent/x.gif", fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file \"/nonexistent/x.gif\""), std::string::npos);
  }
}

}  // namespace
