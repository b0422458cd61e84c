
# morva-script: msix-deploy
$ErrorActionPreference = 'Stop'
$packagePath = {0}
$identityName = {1}
try {
  $cmd = Get-Command Add-AppxPackage -ErrorAction Stop
  $params = @{ ErrorAction = 'Stop' }
  if ($cmd.Parameters.ContainsKey('LiteralPath')) { $params.LiteralPath = $packagePath } else { $params.Path = $packagePath }
  if ($cmd.Parameters.ContainsKey('ForceUpdateFromAnyVersion')) { $params.ForceUpdateFromAnyVersion = $true }
  if ($cmd.Parameters.ContainsKey('ForceTargetApplicationShutdown')) {
    $params.ForceTargetApplicationShutdown = $true
  } elseif ($cmd.Parameters.ContainsKey('ForceApplicationShutdown')) {
    $params.ForceApplicationShutdown = $true
  }
  Add-AppxPackage @params
  $p = Get-AppxPackage -Name $identityName -ErrorAction SilentlyContinue | Sort-Object -Property Version -Descending | Select-Object -First 1
  $installed = $null
  if ($null -ne $p) {
    $installed = [ordered]@{
      path = [string]$p.InstallLocation
      version = [string]$p.Version
      arch = $null
      source = 'msix'
      packageFamilyName = [string]$p.PackageFamilyName
    }
  }
  [ordered]@{
    success = $true
    message = 'Add-AppxPackage succeeded'
    installed = $installed
    fallbackRecommended = $false
    rawError = $null
  } | ConvertTo-Json -Compress -Depth 4
} catch {
  [ordered]@{
    success = $false
    message = [string]$_.Exception.Message
    installed = $null
    fallbackRecommended = $true
    rawError = [string]$_
  } | ConvertTo-Json -Compress -Depth 4
}
