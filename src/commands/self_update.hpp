#pragma once
// The manager's own update: checking the feed and installing the signed
// package. Both block on the network, so their bodies run on the blocking
// pool.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/core/errors.hpp"

namespace morva {

class AppHandle;
class WindowPresence;

// manager_check_update: the update on offer, or null.
boost::asio::awaitable<Expected<json::Json, AppError>> manager_check_update_command(AppHandle& app,
                                                                                    WindowPresence& presence);
// manager_install_update: installs the offered version when the offer and
// the running version are still the ones the caller saw.
boost::asio::awaitable<Expected<void, AppError>> manager_install_update_command(AppHandle& app,
                                                                                WindowPresence& presence,
                                                                                std::string expected_version,
                                                                                std::string expected_current_version);

}  // namespace morva
