
# morva-script: msix-offline-recovery
$ErrorActionPreference = 'Stop'
$TargetMoniker = {0}
$ActivityId = {1}
$FileId = {2}
$RestoreSignal = {3}
$RecoveryStartedSignal = {4}
$RecoveryDoneSignal = {5}
$RecoveryTimedOutSignal = {6}
$RecoveryDeadlineUnixMs = [int64]{7}
$logName = 'Microsoft-Windows-AppXDeploymentServer/Operational'
$restoreServices = New-Object System.Collections.Generic.List[string]

# Ends this process at the deadline unless the done signal appears first,
# then starts the listed services again. The deadline and the signal paths
# are written in with the values above; the rest is known only here.
$deadlineWatchdog = @'
$ErrorActionPreference = 'SilentlyContinue'
$deadline = [int64]{7}
$signal = {5}
$timedOut = {6}
$helperPid = [int]'__HELPER_PID__'
$helperStarted = [int64]'__HELPER_STARTED__'
$services = @('__SERVICES__' -split ',' | Where-Object { $_ })
while ([DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() -lt $deadline) {
  if (Test-Path -LiteralPath $signal) { Remove-Item -LiteralPath $signal -Force; exit 0 }
  Start-Sleep -Seconds 1
}
if (Test-Path -LiteralPath $signal) { Remove-Item -LiteralPath $signal -Force; exit 0 }
New-Item -ItemType File -Path $timedOut -Force | Out-Null
$helper = Get-Process -Id $helperPid
if ($null -ne $helper -and $helper.StartTime.ToFileTimeUtc() -eq $helperStarted) { Stop-Process -Id $helperPid -Force }
foreach ($s in $services) { Start-Service -Name $s }
'@

# Starts the listed services again once the manager signals that the
# sideload is over, at the latest when its waiting time has passed.
$restoreWatchdog = @'
$ErrorActionPreference = 'SilentlyContinue'
$signal = {3}
$services = @('__SERVICES__' -split ',' | Where-Object { $_ })
$until = (Get-Date).AddSeconds({8})
while (-not (Test-Path -LiteralPath $signal) -and (Get-Date) -lt $until) { Start-Sleep -Seconds 1 }
foreach ($s in $services) { Start-Service -Name $s }
'@

# Fills the markers in one pass, each value as the text of a single-quoted
# literal (every character that ends one, U+0027 and U+2018 to U+201B,
# written twice), and starts the watchdog hidden without waiting for it.
function Start-Watchdog([string]$template, [hashtable]$values) {
  $text = [regex]::Replace($template, '__(HELPER_PID|HELPER_STARTED|SERVICES)__', {
    param($m)
    [regex]::Replace([string]$values[$m.Value], '[''\u2018-\u201B]', '$0$0')
  })
  $encoded = [Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($text))
  Start-Process -FilePath (Join-Path $PSHOME 'powershell.exe') -ArgumentList ('-NoProfile -NonInteractive -EncodedCommand ' + $encoded) -WindowStyle Hidden | Out-Null
}

function Send-Done {
  Set-Content -LiteralPath $RecoveryDoneSignal -Value 'done' -Force -ErrorAction SilentlyContinue
}

function Test-Running([string]$name) {
  $svc = Get-Service -Name $name -ErrorAction SilentlyContinue
  return ($null -ne $svc -and $svc.Status -eq 'Running')
}

function Get-EventDataValue($xml, [string]$name) {
  $node = @($xml.Event.EventData.Data | Where-Object { $_.Name -eq $name })[0]
  if ($null -eq $node) { return $null }
  return [string]$node.'#text'
}

# The marker that the machine may change from here on; without it nothing
# is touched.
try {
  Set-Content -LiteralPath $RecoveryStartedSignal -Value 'started' -Force -ErrorAction Stop
} catch {
  exit 1
}

try {
  foreach ($name in @('InstallService', 'wuauserv', 'DoSvc', 'AppXSvc', 'ClipSVC')) {
    if (Test-Running $name) { $restoreServices.Add($name) }
  }
  if ([DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() -ge $RecoveryDeadlineUnixMs) {
    throw 'Offline AppX recovery deadline expired before mutation began'
  }
  $self = Get-Process -Id $PID
  $serviceList = $restoreServices -join ','
  Start-Watchdog $deadlineWatchdog @{
    '__HELPER_PID__' = $PID
    '__HELPER_STARTED__' = $self.StartTime.ToFileTimeUtc()
    '__SERVICES__' = $serviceList
  }
  Start-Watchdog $restoreWatchdog @{ '__SERVICES__' = $serviceList }

  $events = @(Get-WinEvent -LogName $logName -FilterXPath "*[System[Correlation[@ActivityID='$ActivityId']]]" -ErrorAction SilentlyContinue)
  foreach ($e in $events) {
    if (($e.Id -eq 400 -and $e.Opcode -eq 2) -or $e.Id -eq 401 -or $e.Id -eq 404) {
      # The operation has completed meanwhile: nothing to release.
      Send-Done
      exit 0
    }
  }
  $start = $events | Where-Object { $_.Id -eq 10002 } | Select-Object -First 1
  $wu = $events | Where-Object { $_.Id -eq 603 } | Select-Object -First 1
  if ($null -eq $start -or $null -eq $wu) { throw 'AppX activity no longer has the expected start events' }
  $moniker = Get-EventDataValue ([xml]$start.ToXml()) 'MainPackageMoniker'
  $wuXml = [xml]$wu.ToXml()
  $operation = Get-EventDataValue $wuXml 'DeploymentOperation'
  $caller = [string](Get-EventDataValue $wuXml 'CallingProcess')
  $user = [string]$wuXml.Event.System.Security.UserID
  if ($moniker -ne $TargetMoniker -or $operation -ne '4' -or $caller -notmatch '(^|,)wuauserv($|,)' -or $user -ne 'S-1-5-18') {
    throw 'Refusing to reset an AppX activity that is not the exact SYSTEM Windows Update stage operation'
  }

  foreach ($name in @('InstallService', 'wuauserv')) {
    if (Test-Running $name) { Stop-Service -Name $name -Force -ErrorAction Stop }
  }

  if (-not [string]::IsNullOrWhiteSpace($FileId) -and (Get-Command Get-DeliveryOptimizationStatus -ErrorAction SilentlyContinue)) {
    $entry = Get-DeliveryOptimizationStatus | Where-Object { $_.FileId -eq $FileId } | Select-Object -First 1
    if ($null -ne $entry) {
      if ($entry.PredefinedCallerApplication -ne 'WU Client Download') {
        throw 'Refusing to clear a Delivery Optimization entry not owned by Windows Update'
      }
      if (Get-Command Delete-DeliveryOptimizationCache -ErrorAction SilentlyContinue) {
        try { Delete-DeliveryOptimizationCache -FileId $FileId -Force } catch { }
      }
    }
  }

  if (Test-Running 'DoSvc') { Stop-Service -Name DoSvc -Force }

  $appx = Get-CimInstance -ClassName Win32_Service -Filter "Name='AppXSvc'"
  if ($null -ne $appx -and $appx.ProcessId -ne 0) {
    $hostPid = [int]$appx.ProcessId
    $hosted = @(Get-CimInstance -ClassName Win32_Service -Filter "ProcessId=$hostPid AND State='Running'")
    $unrelated = @($hosted | Where-Object { $_.Name -ne 'AppXSvc' -and $_.Name -ne 'ClipSVC' })
    $own = @($hosted | Where-Object { $_.Name -eq 'AppXSvc' })
    if ($unrelated.Count -gt 0 -or $own.Count -ne 1) {
      throw 'Refusing to terminate an AppX service host containing unrelated services'
    }
    $cohosted = @($hosted | Where-Object { $_.Name -ne 'AppXSvc' } | ForEach-Object { [string]$_.Name })
    foreach ($name in $cohosted) {
      if (-not $restoreServices.Contains($name)) { $restoreServices.Add($name) }
    }
    if ($cohosted.Count -gt 0) {
      Start-Watchdog $restoreWatchdog @{ '__SERVICES__' = ($cohosted -join ',') }
    }
    Stop-Process -Id $hostPid -Force
    Start-Sleep -Milliseconds 500
  }

  try { Start-Service -Name AppXSvc } catch { }
  Send-Done
  exit 0
} catch {
  foreach ($name in $restoreServices) {
    try { Start-Service -Name $name } catch { }
  }
  Send-Done
  exit 1
}
