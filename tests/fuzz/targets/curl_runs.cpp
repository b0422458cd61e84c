// curl's standard error where it is read inside a run: the manager's update
// check (the failure line of the feed transfer) and the engine's package
// download (the retry without the progress meter option and the one without
// the revocation check). A stand-in curl ends with the exit code of the
// first byte and writes the rest to its standard error.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "engines/win/fetch/download.hpp"
#include "src/app/self_update/manager_update.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace fs = std::filesystem;
namespace engine = morva_win_engine;
namespace text = morva::text;

namespace {

// The deployment's default updater key: only its form matters here.
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDdCMjhCRkVCNkVDRkE5N0QKUldSOXFjOXU2NzhvZTFJNEgvWGg2Y0dzNmFs"
    "b3ZjUENuSmxwS0EvVE5tbzA1SXVQODQ2SmcvRHcK";

struct StandIn {
  fs::path folder = morva::fuzz::scratch_folder("curl");
  fs::path status = folder / "status";
  fs::path err = folder / "stderr";
  fs::path runs = folder / "runs";
  fs::path program = folder / "curl";

  StandIn() {
    std::ofstream(program) << "#!/bin/sh\necho \"$*\" >> '" << runs.string() << "'\n/bin/cat '" << err.string()
                           << "' >&2\nread code < '" << status.string() << "'\nexit \"$code\"\n";
    fs::permissions(program, fs::perms::owner_all);
    // The engine starts the curl that the search path names.
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (folder.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }

  void answer(int code, std::string_view bytes) const {
    std::ofstream(status) << code << "\n";
    std::ofstream(err, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::remove(runs);
  }

  std::vector<std::string> arguments_of_runs() const {
    std::vector<std::string> lines;
    std::ifstream in(runs);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

const StandIn& stand_in() {
  static const StandIn made;
  return made;
}

void update_check(int code, std::string_view err) {
  static const auto updater = [] {
    morva::ManagerUpdaterBuilder builder(
        {{"https://updates.example.test/manager/latest.json"}, std::string(kPublicKey)}, "0.5.3", "windows-x86_64");
    builder.curl_program(stand_in().program);
    return MUST(builder.build());
  }();
  const auto checked = updater.check();
  FUZZ_CHECK(!checked.has_value());
  // One line of curl's text (its last) or "curl failed", then the code.
  const std::string& message = checked.error();
  const std::string prefix = "no update endpoint answered: https://updates.example.test: ";
  const std::string suffix = " (curl exit=" + std::to_string(code) + ")";
  FUZZ_CHECK(message.starts_with(prefix) && message.ends_with(suffix));
  const std::string_view line =
      std::string_view(message).substr(prefix.size(), message.size() - prefix.size() - suffix.size());
  FUZZ_CHECK(!line.empty() && line.find('\n') == std::string_view::npos && text::trim_ascii(line) == line);
  if (line != "curl failed") FUZZ_CHECK(text::contains(err, line));
  if (text::trim_ascii(err).empty()) FUZZ_CHECK(line == "curl failed");
}

void package_download(int code, std::string_view err) {
  const fs::path dest = morva::fuzz::scratch_folder("download") / "Tavren.Morva_1.4.2.0_x64.msix";
  engine::Downloader downloader;
  const auto downloaded = downloader.download("https://mirror.example.org/morva/Tavren.Morva_1.4.2.0_x64.msix", dest,
                                              1 << 20, nullptr, engine::NetworkProxy::direct());
  FUZZ_CHECK(!downloaded.has_value());
  FUZZ_CHECK(downloaded.error().curl_exit_code == code);
  FUZZ_CHECK(text::contains(downloaded.error().message, "exit=" + std::to_string(code) + ": stderr='"));
  FUZZ_CHECK(!fs::exists(dest));

  // The plain run first; the quiet retry only after a usage error; the run
  // without the revocation check exactly when the reader calls the failure
  // a revocation failure, and as the last run.
  const std::vector<std::string> runs = stand_in().arguments_of_runs();
  FUZZ_CHECK(!runs.empty() && runs.size() <= 3);
  FUZZ_CHECK(text::contains(runs[0], "--no-progress-meter") && !text::contains(runs[0], "--ssl-no-revoke"));
  const bool quiet = runs.size() > 1 && text::contains(runs[1], "-sS");
  if (quiet) FUZZ_CHECK(code == 2);
  const bool unchecked = text::contains(runs.back(), "--ssl-no-revoke");
  FUZZ_CHECK(unchecked == engine::is_schannel_revocation_error(code, engine::lossy_utf8(err)));
  FUZZ_CHECK(runs.size() == 1u + (quiet ? 1u : 0u) + (unchecked ? 1u : 0u));
}

}  // namespace

MORVA_FUZZ_TARGET(curl_runs) {
  // A run that ends with 0 has succeeded: its standard error is not read.
  if (data.empty() || data.front() == 0) return;
  const int code = static_cast<unsigned char>(data.front());
  const std::string_view err = data.substr(1);
  stand_in().answer(code, err);
  update_check(code, err);
  stand_in().answer(code, err);
  package_download(code, err);
}
