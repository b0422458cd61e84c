
# morva-script: msix-install-folder
$ErrorActionPreference = 'SilentlyContinue'
$p = Get-AppxPackage -Name {0} | Sort-Object -Property Version -Descending | Select-Object -First 1
if ($null -eq $p) { 'no-package'; exit 0 }
$location = [string]$p.InstallLocation
if ([string]::IsNullOrWhiteSpace($location)) { 'no-location'; exit 0 }
$resolved = Convert-Path -LiteralPath $location
if ([string]::IsNullOrWhiteSpace($resolved)) { $resolved = $location }
$resolved.TrimEnd('\')
