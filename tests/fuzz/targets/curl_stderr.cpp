// What curl writes to its standard error, as the engines and the manager
// read it: the Schannel revocation check, the failure message, the exit code
// read back from that message and the error code the interface gets. The
// first byte is curl's exit code; the rest is its standard error.
#include <set>
#include <string>

#include "base/text.hpp"
#include "engines/mac/sys.hpp"
#include "engines/win/fetch/download.hpp"
#include "src/core/errors.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

namespace engine = morva_win_engine;
namespace text = morva::text;

// The eleven codes an engine error can get.
const std::set<std::string_view> kEngineCodes = {
    morva::error_code::kNetwork,   morva::error_code::kTimeout,      morva::error_code::kDiskSpace,
    morva::error_code::kDiskWrite, morva::error_code::kPermission,   morva::error_code::kSignature,
    morva::error_code::kArtifact,  morva::error_code::kIncompatible, morva::error_code::kInstall,
    morva::error_code::kCancelled, morva::error_code::kEngineError};

constexpr std::string_view kUrl = "https://mirror.example.org/morva/Tavren.Morva_1.4.2.0_x64.msix";

}  // namespace

MORVA_FUZZ_TARGET(curl_stderr) {
  if (data.empty()) return;
  const int32_t code = static_cast<unsigned char>(data.front());
  const std::string_view raw = data.substr(1);
  const std::string err = engine::lossy_utf8(raw);
  FUZZ_CHECK(text::is_valid_utf8(err));

  // The revocation failure is found anywhere in the text, and only for 35.
  const bool revocation = engine::is_schannel_revocation_error(code, err);
  if (revocation) {
    FUZZ_CHECK(code == 35);
    FUZZ_CHECK(engine::is_schannel_revocation_error(code, "curl: (35) " + err + "\n"));
  }

  // The failure message names the host and the exit code, and carries the
  // trimmed text.
  const std::string message = engine::describe_curl_failure(engine::CurlFailure::non_zero_exit(code, err), kUrl);
  FUZZ_CHECK(message.starts_with("curl failed for host=mirror.example.org exit=" + std::to_string(code) + ": "));
  FUZZ_CHECK(text::contains(message, "stderr='" + std::string(text::trim(err)) + "'"));
  FUZZ_CHECK(text::is_valid_utf8(message));

  // The code read back from the message is curl's, unless the text itself
  // names another one later.
  const std::string lowered = text::lower_for_matching(message);
  const auto read_back = morva::parse_exit_code(lowered);
  const size_t own = lowered.find("exit=");
  FUZZ_CHECK(own != std::string::npos);
  if (lowered.find("exit=", own + 1) == std::string::npos) FUZZ_CHECK(read_back && *read_back == code);

  // The interface gets an engine code; from the text alone it is the code
  // the typed error gets wherever the text names curl's own exit code.
  const morva::AppError typed = morva::AppError::engine(engine::EngineError::curl(message, code));
  const std::string_view typed_code = morva::classify_engine_error(typed);
  FUZZ_CHECK(kEngineCodes.contains(typed_code));
  const std::string_view free_code = morva::classify_engine_error(typed.message);
  FUZZ_CHECK(kEngineCodes.contains(free_code));
  const auto in_text = morva::parse_exit_code(text::lower_for_matching(typed.message));
  if (in_text && *in_text == code) FUZZ_CHECK(free_code == typed_code);

  // The macOS engine's reading of the same stream.
  const std::string shown = morva_mac_engine::output_text(raw);
  FUZZ_CHECK(text::is_valid_utf8(shown) && text::trim(shown) == shown);
}
