// The end of the newest log file that diagnostics read, and the warning and
// error lines kept from it. The first byte is how many KiB of earlier log
// lines come before the rest of the input, so that the cut of a long file is
// reached from small inputs.
#include <string>

#include "base/text.hpp"
#include "src/app/store/logging.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

namespace text = morva::text;

// One line of 64 bytes as the file sink writes them.
constexpr std::string_view kEarlierLine = "[INFO] [morva_app_manager_lib::app::logging] [logging.cpp:1] ok\n";
static_assert(kEarlierLine.size() == 64);

}  // namespace

MORVA_FUZZ_TARGET(log_tail) {
  if (data.empty()) return;
  std::string file_bytes;
  for (size_t i = 0; i < (static_cast<unsigned char>(data.front()) % 20) * 16; ++i) file_bytes += kEarlierLine;
  file_bytes += data.substr(1);
  const auto file = morva::fuzz::scratch_file("morva-app-manager.log", file_bytes);

  const std::string tail = morva::read_log_tail(file);
  FUZZ_CHECK(text::is_valid_utf8(tail));
  const std::string whole = text::lossy_utf8(file_bytes);
  if (file_bytes.size() <= morva::kLogTailBytes) {
    FUZZ_CHECK(tail == whole);
  } else {
    // Whole lines of the file's end, from no further back than the limit;
    // nothing when the part read holds no line start.
    const size_t cut = file_bytes.size() - morva::kLogTailBytes;
    const size_t first_newline = file_bytes.find('\n', cut);
    if (first_newline == std::string::npos || first_newline + 1 == file_bytes.size()) {
      FUZZ_CHECK(tail.empty());
    } else {
      FUZZ_CHECK(whole.ends_with(tail));
      FUZZ_CHECK(whole[whole.size() - tail.size() - 1] == '\n');
      FUZZ_CHECK(tail == text::lossy_utf8(std::string_view(file_bytes).substr(first_newline + 1)));
    }
  }

  const std::vector<std::string> lines = morva::recent_error_lines(tail);
  FUZZ_CHECK(lines.size() <= morva::kMaxRecentErrors);
  size_t at = 0;
  for (const std::string& line : lines) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    FUZZ_CHECK(text::contains(line, "[ERROR]") || text::contains(line, "[WARN]"));
    // Oldest first: each is found after the one before.
    at = tail.find(line, at);
    FUZZ_CHECK(at != std::string::npos);
    at += line.size();
  }
}
