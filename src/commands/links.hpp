#pragma once
// open_url: an http(s) address handed to the desktop's browser unchanged,
// once its text passed the checks.
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The checks of open_url on the text: the refusal message, or none.
std::optional<std::string_view> open_url_refusal(std::string_view url);
Expected<void, AppError> open_url(AppHandle& app, std::string url);

}  // namespace morva
