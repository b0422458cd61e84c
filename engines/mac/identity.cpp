/*
 * Takes the three identities from macros that must be defined when this is compiled.
 */
#include "engines/mac/identity.hpp"

namespace morva_mac_engine {

const std::string_view kMorvaBundleIdentifier = MORVA_MAC_BUNDLE_ID;
const std::string_view kMakerTeamIdentifier = MORVA_MAC_TEAM_ID;
const std::string_view kChatBundleIdentifier = MORVA_MAC_CHAT_BUNDLE_ID;

}  // namespace morva_mac_engine
