// Writes the benchmark animations of BenchAnimations.h as GIF files into a folder, for the
// side-by-side comparison of whole extractors (bench/compare_extractors.sh).
//
// Usage: make_bench_inputs DIR

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench/BenchAnimations.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_bench_inputs DIR\n");
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  for (const auto& desc : bench_inputs::AnimationDescs()) {
    const std::vector<uint8_t> bytes = bench_inputs::EncodeAnimation(desc);
    const auto path = std::filesystem::path(argv[1]) / (std::string(desc.Name) + ".gif");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
