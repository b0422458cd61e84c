#pragma once
// The theme package of the theme benchmarks: theme.json of "bench-theme",
// theme.css and `files` asset files holding `content_bytes` between them
// (mixed_content: half of them compressible, half not), deflated by libzip.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "bench/support/mixed_content.hpp"
#include "tests/support/theme_packages.hpp"

namespace morva::bench {

inline bool write_theme_package(const std::filesystem::path& path, size_t files, size_t content_bytes) {
  std::vector<std::string> contents;
  contents.reserve(files);
  for (size_t i = 0; i < files; ++i)
    contents.push_back(mixed_content(i, content_bytes / files + (i < content_bytes % files ? 1 : 0),
                                     "morva theme assets and styles "));
  const std::string manifest = morva::testing::theme_manifest("bench-theme");
  const std::string css = ":root{}";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  bool ok = true;
  const auto add = [&](const std::string& name, const std::string& bytes) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    ok = ok && source && zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) >= 0;
  };
  add("theme.json", manifest);
  add("theme.css", css);
  for (size_t i = 0; i < files; ++i) add(fmt::format("assets/part-{:03}.bin", i), contents[i]);
  if (!ok || zip_close(archive) != 0) {
    zip_discard(archive);
    return false;
  }
  return true;
}

}  // namespace morva::bench
