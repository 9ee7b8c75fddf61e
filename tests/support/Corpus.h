#pragma once
// Access to the shared GIF corpus: its folder, the manifest and the expectations, and file bytes.
// Tests that use it skip with a notice when the folder is absent.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

inline std::vector<uint8_t> ReadFile(const std::string& relative) {
  std::ifstream in(Dir() / relative, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

}  // namespace corpus
