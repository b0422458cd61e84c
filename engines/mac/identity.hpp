#pragma once
// The identities of the build that bundles and signatures are compared with,
// byte for byte and case-sensitive.
#include <string_view>

namespace morva_mac_engine {

// The managed app's bundle identifier (reverse DNS, 16 characters).
extern const std::string_view kMorvaBundleIdentifier;
// The developer team of the managed app's maker (10 upper-case letters and
// digits).
extern const std::string_view kMakerTeamIdentifier;
// The bundle identifier of the maker's separate chat app (reverse DNS, 15
// characters): never managed, only named when it is refused.
extern const std::string_view kChatBundleIdentifier;

}  // namespace morva_mac_engine
