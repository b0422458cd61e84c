// The release feed of the manager's own update.
#include "src/app/self_update/manager_update.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(update_feed) {
  for (const char* target : {"windows-x86_64", "windows-aarch64"}) {
    const auto offer = morva::read_update_feed(data, "0.5.3", target);
    if (!offer || !*offer) continue;
    // Only a newer version over a web address is offered.
    const auto order = morva::compare_semver((*offer)->version, "0.5.3");
    FUZZ_CHECK(order && *order > 0);
    FUZZ_CHECK((*offer)->package_url.starts_with("http://") || (*offer)->package_url.starts_with("https://"));
  }
}
