#pragma once
// The embedded PowerShell scripts: scripts::<name> for every
// engines/win/powershell/scripts/<name>.ps1 (dashes become underscores), and
// scripts::all listing them with their names.
#include "engines/win/powershell/embedded_script.hpp"
#include "engines/win/powershell/embedded_scripts.hpp"
