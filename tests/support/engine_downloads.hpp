#pragma once
// Test support: the engines' own downloaders and the Downloads service over
// them, for code that takes the service without the whole application.
#include "engines/mac/sys.hpp"
#include "engines/win/fetch/download.hpp"
#include "src/app/ops/downloads.hpp"

namespace morva::testing {

struct EngineDownloads {
  morva_win_engine::Downloader windows;
  morva_mac_engine::MacDownloader mac;
  Downloads downloads{windows, mac};
};

}  // namespace morva::testing
