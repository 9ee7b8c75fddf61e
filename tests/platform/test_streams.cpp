// The file stream's buffered reads against the memory stream: the same random sequence of reads,
// seeks in every direction, writes and size changes must give the same bytes, positions and sizes,
// and the size the file stream keeps must be the file's size on disk.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"

namespace gif2bmp {

namespace {

TEST(FileStream, BehavesLikeTheMemoryStreamUnderRandomReadsSeeksAndWrites) {
  // A unique name: two runs of the suite at once must not share the file.
  std::string path = (std::filesystem::temp_directory_path() / "gif2bmp-stream-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::vector<uint8_t> content(200000);
  std::mt19937 rng(7);
  for (auto& b : content) b = static_cast<uint8_t>(rng());
  {
    TFileStream out(path, fmCreate);
    out.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
  }
  TFileStream file(path, fmOpenReadWrite);
  TMemoryStream memory(content.data(), content.size());
  std::uniform_int_distribution<int> op(0, 12);
  for (int step = 0; step < 20000; ++step) {
    const int kind = op(rng);
    if (kind < 5) {
      const int64_t n = kind == 0 ? 70000 : rng() % 300;
      std::vector<uint8_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
      ASSERT_EQ(file.Read(a.data(), n), memory.Read(b.data(), n)) << step;
      ASSERT_EQ(a, b) << step;
    } else if (kind < 8) {
      const int64_t offset = static_cast<int64_t>(rng() % 600) - 300;
      ASSERT_EQ(file.Seek(offset, TSeekOrigin::soCurrent),
                memory.Seek(offset, TSeekOrigin::soCurrent))
          << step;
    } else if (kind == 8) {
      const int64_t at = rng() % content.size();
      file.SetPosition(at);
      memory.SetPosition(at);
    } else if (kind == 9) {
      const uint8_t bytes[3] = {1, 2, 3};
      ASSERT_EQ(file.Write(bytes, 3), memory.Write(bytes, 3)) << step;
    } else if (kind == 10) {
      // From the end, on either side of it: a write there grows the file (across a gap of zeros).
      const int64_t offset = static_cast<int64_t>(rng() % 400) - 200;
      ASSERT_EQ(file.Seek(offset, TSeekOrigin::soEnd), memory.Seek(offset, TSeekOrigin::soEnd))
          << step;
    } else if (kind == 11) {
      std::vector<uint8_t> bytes(rng() % 5000, static_cast<uint8_t>(step));
      const auto n = static_cast<int64_t>(bytes.size());
      ASSERT_EQ(file.Write(bytes.data(), n), memory.Write(bytes.data(), n)) << step;
    } else if (step % 50 == 0) {
      const int64_t size = memory.Size() + static_cast<int64_t>(rng() % 2000) - 1000;
      file.SetSize(size);
      memory.SetSize(size);
    }
    ASSERT_EQ(file.Position(), memory.Position()) << step;
    ASSERT_EQ(file.Size(), memory.Size()) << step;
    if (step % 500 == 0) {
      ASSERT_EQ(file.Size(), static_cast<int64_t>(std::filesystem::file_size(path))) << step;
    }
  }
  ASSERT_EQ(file.Size(), static_cast<int64_t>(std::filesystem::file_size(path)));
  std::vector<uint8_t> all(static_cast<size_t>(memory.Size()));
  file.SetPosition(0);
  ASSERT_EQ(file.Read(all.data(), memory.Size()), memory.Size());
  ASSERT_EQ(all, memory.Bytes());
  std::remove(path.c_str());
}

TEST(FileStream, SizeIsTheFilesAtOpenAndZeroAfterCreate) {
  std::string path = (std::filesystem::temp_directory_path() / "gif2bmp-stream-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "GIF89a", 6), 6);
  ::close(fd);
  {
    TFileStream read(path, fmOpenRead);
    EXPECT_EQ(read.Size(), 6);
    EXPECT_EQ(read.Seek(-2, TSeekOrigin::soEnd), 4);
  }
  {
    TFileStream create(path, fmCreate);
    EXPECT_EQ(create.Size(), 0);
  }
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  std::remove(path.c_str());
}

TEST(FileStream, OpenErrorsNameTheFile) {
  try {
    TFileStream missing("/nonexistent/x.gif", fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file \"/nonexistent/x.gif\""),
              std::string::npos);
  }
}

}  // namespace

}  // namespace gif2bmp
