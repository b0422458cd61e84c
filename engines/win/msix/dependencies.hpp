#pragma once
// Before a staged MSIX package is sideloaded: are the Microsoft framework
// packages it declares (VCLibs, Windows App Runtime, UI.Xaml, .NET Native)
// registered for the current user with a fitting publisher, architecture
// and version? The precheck never fails; every problem is folded into its
// result, and only a probe that ran and found frameworks missing says no.
#include <string>
#include <string_view>
#include <vector>

#include "engines/common/process.hpp"
#include "engines/win/msix/msix.hpp"

namespace morva_win_engine {

struct MsixDependencyPrecheck {
  // The probe's findings, one per comma-separated piece of its answer.
  std::vector<std::string> missing;
  // Empty, or a sentence for the user and the log.
  std::string message;
  // The check ran to an answer (or there was nothing to check).
  bool probed = false;
  // No missing framework was found; always true when not probed.
  bool satisfied = true;

  bool operator==(const MsixDependencyPrecheck&) const = default;
};

MsixDependencyPrecheck precheck_msix_dependencies(const std::string& msix_path,
                                                  morva::Clock& clock = morva::system_clock());

}  // namespace morva_win_engine
