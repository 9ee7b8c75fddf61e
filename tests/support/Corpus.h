#pragma once
// Access to the shared GIF corpus: its folder, the manifest and the expectations, and file bytes.
// Tests that use it skip with a notice when the folder is absent.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace gif2bmp {

namespace corpus {

inline std::filesystem::path Dir() { return GIF2BMP_CORPUS_DIR; }

inline bool Available() { return std::filesystem::exists(Dir() / "manifest.tsv"); }

#define SKIP_WITHOUT_CORPUS()                                                          \
  do {                                                                                 \
    if (!corpus::Available()) GTEST_SKIP() << "corpus not found at " << corpus::Dir(); \
  } while (0)

// Rows of a tab-separated file as maps from the header's column names to the values.
inline std::vector<std::map<std::string, std::string>> ReadTable(const std::string& name) {
  std::vector<std::map<std::string, std::string>> rows;
  std::ifstream in(Dir() / name);
  std::string line;
  std::vector<std::string> columns;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '\t')) cells.push_back(cell);
    if (columns.empty()) {
      columns = cells;
      continue;
    }
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < columns.size() && i < cells.size(); ++i) row[columns[i]] = cells[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

struct Entry {
  std::string path;    // relative to the corpus folder
  std::string expect;  // frames, error or tolerate
  int pictures = 0;
  std::string note;
  bool giflibOk = false;
};

inline std::vector<Entry> Entries() {
  std::map<std::string, bool> giflib;
  for (auto& row : ReadTable("manifest.tsv")) giflib[row["path"]] = row["giflib"] == "ok";
  std::vector<Entry> entries;
  for (auto& row : ReadTable("expectations.tsv")) {
    Entry e;
    e.path = row["path"];
    e.expect = row["expect"];
    e.pictures = row["pictures"].empty() ? 0 : std::stoi(row["pictures"]);
    e.note = row["note"];
    e.giflibOk = giflib[e.path];
    entries.push_back(std::move(e));
  }
  return entries;
}

// The files whose frames are known (empty without the corpus).
inline std::vector<std::string> AnimationPaths() {
  std::vector<std::string> paths;
  if (!Available()) return paths;
  for (const Entry& entry : Entries())
    if (entry.expect == "frames") paths.push_back(entry.path);
  return paths;
}

// A test name for the path-th parameter: the path with every other character than a letter or
// digit made '_', then '_' and the parameter's index.
inline std::string PathTestName(const testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + "_" + std::to_string(info.index);
}

inline std::vector<uint8_t> ReadFile(const std::string& relative) {
  std::ifstream in(Dir() / relative, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

}  // namespace corpus

}  // namespace gif2bmp
