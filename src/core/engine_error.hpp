#pragma once
// The Windows engine's error as an application error: its code follows from
// its kind and curl's exit code, and from its text where the kind says
// nothing (an Io failure carries what other programs wrote).
#include "engines/win/error.hpp"
#include "src/core/errors.hpp"

namespace morva {

AppError to_app_error(const morva_win_engine::EngineError& error);

}  // namespace morva
