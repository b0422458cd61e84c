
# morva-script: capability-probe
$ErrorActionPreference = 'SilentlyContinue'
$languageMode = [string]$ExecutionContext.SessionState.LanguageMode
$constrained = $languageMode -eq 'ConstrainedLanguage'

$addAppx = Get-Command Add-AppxPackage -ErrorAction SilentlyContinue
$appxSvc = Get-Service AppXSvc -ErrorAction SilentlyContinue
$appInstaller = Get-AppxPackage -Name Microsoft.DesktopAppInstaller | Select-Object -First 1

$allowAllTrustedApps = $null
$allowAllTrustedAppsSource = ''
foreach ($policyPath in @('HKLM:\SOFTWARE\Policies\Microsoft\Windows\Appx', 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\AppModelUnlock')) {
  try {
    $item = Get-ItemProperty -Path $policyPath -Name AllowAllTrustedApps -ErrorAction Stop
    $allowAllTrustedApps = [int]$item.AllowAllTrustedApps
    $allowAllTrustedAppsSource = $policyPath
    break
  } catch {
    $allowAllTrustedApps = $null
  }
}

$meteredKnown = $false
$metered = $null
$networkCostType = ''
if (-not $constrained) {
  try {
    [void][Windows.Networking.Connectivity.NetworkInformation, Windows.Networking.Connectivity, ContentType = WindowsRuntime]
    $connectionProfile = [Windows.Networking.Connectivity.NetworkInformation]::GetInternetConnectionProfile()
    if ($connectionProfile) {
      $cost = $connectionProfile.GetConnectionCost()
      $meteredKnown = $true
      $networkCostType = [string]$cost.NetworkCostType
      $metered = ($networkCostType -ne 'Unrestricted') -or [bool]$cost.Roaming -or [bool]$cost.OverDataLimit
    }
  } catch {
    $meteredKnown = $false
    $metered = $null
    $networkCostType = ''
  }
}

$msixDeploymentKnown = $false
$msixDeploymentOk = $false
$msixDeploymentError = ''
if ($constrained) {
  $msixDeploymentError = 'PackageManager probe skipped in ConstrainedLanguage'
} else {
  try {
    $packageManager = New-Object -TypeName Windows.Management.Deployment.PackageManager -ErrorAction Stop
    $msixDeploymentKnown = $true
    $msixDeploymentOk = $null -ne $packageManager
  } catch {
    $msixDeploymentKnown = $true
    $msixDeploymentOk = $false
    $exception = $_.Exception
    $msixDeploymentError = [string]$exception.Message
    if ($exception.HResult -ne 0) {
      $msixDeploymentError = $msixDeploymentError + ' (HRESULT=0x' + $exception.HResult.ToString('X8') + ')'
    }
  }
}

@{
  languageMode = $languageMode
  addAppxPackage = $null -ne $addAppx
  appxSvcExists = $null -ne $appxSvc
  appxSvcStatus = if ($appxSvc) { [string]$appxSvc.Status } else { '' }
  appxSvcStartType = if ($appxSvc) { [string]$appxSvc.StartType } else { '' }
  appInstallerInstalled = $null -ne $appInstaller
  appInstallerVersion = if ($appInstaller) { [string]$appInstaller.Version } else { '' }
  allowAllTrustedApps = $allowAllTrustedApps
  allowAllTrustedAppsSource = $allowAllTrustedAppsSource
  meteredKnown = $meteredKnown
  metered = $metered
  networkCostType = $networkCostType
  msixDeploymentKnown = $msixDeploymentKnown
  msixDeploymentOk = $msixDeploymentOk
  msixDeploymentError = $msixDeploymentError
} | ConvertTo-Json -Compress
