// The temporary files (names ending ".dvktmp") in a directory, sorted by name.
#pragma once
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

inline std::vector<std::string> temp_files_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= 7 && name.compare(name.size() - 7, 7, ".dvktmp") == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}
