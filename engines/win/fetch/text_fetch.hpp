#pragma once
// Small text documents of the release source (the mirror manifest, the
// checksums lists, the historical release catalog) fetched through the
// system's curl: at most 8 MiB, 60 s for the transfer, 75 s for the whole
// curl process. Nothing is written to disk, and the download flags do not
// reach a fetch.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "engines/common/process.hpp"
#include "engines/win/error.hpp"
#include "engines/win/fetch/download.hpp"

namespace morva_win_engine {

using morva_engine::NetworkProxy;

using morva::Expected;

inline constexpr std::chrono::milliseconds kTextFetchDeadline{75'000};

// The response exactly as received (not trimmed, line endings kept), which
// must be valid UTF-8. Failures are Io errors.
Expected<std::string, EngineError> fetch_windows_text(std::string_view url, const NetworkProxy& proxy,
                                                      morva::Clock& clock = morva::system_clock());

}  // namespace morva_win_engine
