
# morva-script: msix-health-check
$ErrorActionPreference = 'SilentlyContinue'
$activationWindowSecs = {0}
$livenessWindowSecs = {1}
$identityName = {2}
$keepRunning = {3}

function Write-Answer($answer) { $answer | ConvertTo-Json -Compress }

# The managed app's processes whose executable lies in the folder or below.
function Get-PackageProcesses([string]$folder) {
  if ([string]::IsNullOrEmpty($folder)) { return @() }
  $found = @()
  foreach ($proc in @(Get-Process -Name Morva, Dorvane)) {
    $path = $proc.Path
    if ([string]::IsNullOrEmpty($path)) { $path = $proc.MainModule.FileName }
    if ([string]::IsNullOrEmpty($path)) {
      $path = (Get-CimInstance -ClassName Win32_Process -Filter ('ProcessId=' + $proc.Id)).ExecutablePath
    }
    if ([string]::IsNullOrEmpty($path)) { continue }
    $resolved = Convert-Path -LiteralPath $path
    if (-not [string]::IsNullOrEmpty($resolved)) { $path = $resolved }
    if ([string]::Equals($path, $folder, [StringComparison]::OrdinalIgnoreCase) -or
        $path.StartsWith($folder + '\', [StringComparison]::OrdinalIgnoreCase)) {
      $found += $proc
    }
  }
  return $found
}

function Stop-PackageProcesses([string]$folder) {
  $deadline = (Get-Date).AddSeconds(5)
  $pending = @()
  while ((Get-Date) -lt $deadline) {
    $ids = @($pending) + @(Get-PackageProcesses $folder | ForEach-Object { $_.Id }) | Select-Object -Unique
    foreach ($id in $ids) { Stop-Process -Id $id -Force }
    Start-Sleep -Milliseconds 200
    $left = @(Get-PackageProcesses $folder)
    if ($left.Count -eq 0) { return $true }
    $pending = @($left | ForEach-Object { $_.Id })
  }
  return (@(Get-PackageProcesses $folder).Count -eq 0)
}

$package = Get-AppxPackage -Name $identityName | Sort-Object -Property Version -Descending | Select-Object -First 1
if ($null -eq $package) {
  Write-Answer ([ordered]@{
    packageRegistered = $false; statusOk = $false; status = 'not-registered'; aumidResolved = $false
    missingDependencies = ''; activationOk = $false; failureKind = 'not-registered'; activationDetail = ''
  })
  exit 0
}

$status = [string]$package.Status
$statusOk = [string]::IsNullOrEmpty($status) -or $status -eq 'Ok'
$appId = ''
$aumidResolved = $false
$problems = New-Object System.Collections.Generic.List[string]

function ConvertTo-Version([string]$text) {
  $v = $null
  if ([Version]::TryParse($text, [ref]$v)) { return $v }
  return $null
}

try {
  $manifest = Get-AppxPackageManifest -Package $package.PackageFullName
  $app = @($manifest.Package.Applications.Application)[0]
  if ($null -ne $app) { $appId = [string]$app.Id }
  $aumidResolved = -not [string]::IsNullOrEmpty($appId)
  foreach ($dep in @($manifest.Package.Dependencies.PackageDependency)) {
    $dn = [string]$dep.Name
    if ([string]::IsNullOrEmpty($dn)) { continue }
    $depPublisher = [string]$dep.Publisher
    $depMinText = [string]$dep.MinVersion
    $depMin = ConvertTo-Version $depMinText
    $depArch = [string]$dep.ProcessorArchitecture
    if ([string]::IsNullOrEmpty($depArch)) { $depArch = [string]$package.Architecture }
    $candidates = @(Get-AppxPackage -Name $dn | Where-Object { [string]::IsNullOrEmpty($depPublisher) -or [string]$_.Publisher -eq $depPublisher })
    $archCandidates = @($candidates | Where-Object {
      $a = [string]$_.Architecture
      [string]::IsNullOrEmpty($depArch) -or $depArch -eq 'neutral' -or [string]::IsNullOrEmpty($a) -or $a -eq 'Neutral' -or $a -eq $depArch
    })
    if ($candidates.Count -gt 0 -and $archCandidates.Count -eq 0) {
      $problems.Add("$dn architecture $depArch not installed")
      continue
    }
    $depPkg = $archCandidates | Sort-Object -Property @{ Expression = { ConvertTo-Version ([string]$_.Version) } } -Descending | Select-Object -First 1
    if ($null -eq $depPkg) {
      $problems.Add("$dn not installed")
      continue
    }
    $installedVersion = ConvertTo-Version ([string]$depPkg.Version)
    if ($null -ne $depMin -and $null -ne $installedVersion -and $installedVersion -lt $depMin) {
      $problems.Add("$dn >= $depMinText required (installed $($depPkg.Version))")
    }
  }
} catch { }

$activationOk = $false
$failureKind = ''
$activationDetail = ''
if ($statusOk -and $aumidResolved -and $problems.Count -eq 0) {
  $aumid = [string]$package.PackageFamilyName + '!' + $appId
  $folder = [string]$package.InstallLocation
  $resolvedFolder = Convert-Path -LiteralPath $folder
  if (-not [string]::IsNullOrEmpty($resolvedFolder)) { $folder = $resolvedFolder }
  $folder = $folder.TrimEnd('\')
  $attempted = $true
  try {
    Start-Process -FilePath ('shell:AppsFolder\' + $aumid) -ErrorAction Stop
    $seen = $false
    $alive = $false
    $windowEnd = (Get-Date).AddSeconds($activationWindowSecs)
    while (-not $alive -and (Get-Date) -lt $windowEnd) {
      Start-Sleep -Milliseconds 300
      $targets = @(Get-PackageProcesses $folder | ForEach-Object { $_.Id } | Select-Object -Unique)
      if ($targets.Count -eq 0) { continue }
      $seen = $true
      $livenessEnd = (Get-Date).AddSeconds($livenessWindowSecs)
      $broken = $false
      while ((Get-Date) -lt $livenessEnd) {
        Start-Sleep -Milliseconds 250
        $targets = @($targets | Where-Object { $null -ne (Get-Process -Id $_) })
        if ($targets.Count -eq 0) {
          # A restarting app replaces its processes.
          $targets = @(Get-PackageProcesses $folder | ForEach-Object { $_.Id } | Select-Object -Unique)
          if ($targets.Count -eq 0) { $broken = $true; break }
        }
      }
      if (-not $broken) { $alive = $true }
    }
    if ($alive) {
      $activationOk = $true
      if (-not $keepRunning) {
        if (-not (Stop-PackageProcesses $folder)) {
          $activationOk = $false
          $failureKind = 'cleanup-failed'
          $activationDetail = 'package process remained running after health-check cleanup'
        }
      }
    } elseif ($seen) {
      $failureKind = 'immediate-exit'
      $activationDetail = 'package process started then exited during the liveness window'
    } else {
      $failureKind = 'activation-failed'
      $activationDetail = 'no process under install location after shell activation'
    }
  } catch {
    $activationDetail = [string]$_.Exception.Message
    if ($activationDetail -match '0x80073|policy|denied|Access is denied|0x80070005|blocked') { $failureKind = 'policy' } else { $failureKind = 'activation-failed' }
  }
  if ($attempted -and -not $activationOk) { Stop-PackageProcesses $folder | Out-Null }
}

Write-Answer ([ordered]@{
  packageRegistered = $true
  statusOk = [bool]$statusOk
  status = $status
  aumidResolved = [bool]$aumidResolved
  missingDependencies = ($problems -join ', ')
  activationOk = [bool]$activationOk
  failureKind = $failureKind
  activationDetail = $activationDetail
})
