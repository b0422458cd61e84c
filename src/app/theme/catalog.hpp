#pragma once
// What the online catalog keeps on disk for a while: a downloaded package
// on its way into the store. The catalog's commands themselves are
// ThemeStoreService's (theme_store.hpp).
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace morva {

// A verified package written where no one else can reach or replace it: a
// folder made new for it below `temp_root` (this user's own temporary
// folder, itself checked to be a real folder of this user), for this user
// alone, and in it "morvaskin-online-{pid}-{skin id made safe}.morvaskin",
// made exclusively and never through a link. The file and its folder are
// removed when the value is dropped, whatever happened in between.
class DownloadedPackage {
 public:
  // The system's text when a step fails; nothing is left behind then.
  static Expected<DownloadedPackage, std::string> write(const std::filesystem::path& temp_root,
                                                        std::string_view skin_id, std::string_view bytes);

  DownloadedPackage(DownloadedPackage&& other) noexcept;
  DownloadedPackage& operator=(DownloadedPackage&&) = delete;
  DownloadedPackage(const DownloadedPackage&) = delete;
  DownloadedPackage& operator=(const DownloadedPackage&) = delete;
  ~DownloadedPackage();

  const std::filesystem::path& path() const { return file_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  DownloadedPackage(std::filesystem::path folder, std::filesystem::path file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  void remove();

  std::filesystem::path folder_;
  std::filesystem::path file_;
};

}  // namespace morva
