
# morva-script: msix-conflict-probe
$ErrorActionPreference = 'Stop'
$TargetMoniker = {0}
$logName = 'Microsoft-Windows-AppXDeploymentServer/Operational'

function Get-EventDataValue($xml, [string]$name) {
  $node = @($xml.Event.EventData.Data | Where-Object { $_.Name -eq $name })[0]
  if ($null -eq $node) { return $null }
  return [string]$node.'#text'
}

function Test-Terminal($events) {
  foreach ($e in $events) {
    if (($e.Id -eq 400 -and $e.Opcode -eq 2) -or $e.Id -eq 401 -or $e.Id -eq 404) { return $true }
  }
  return $false
}

$found = $null
try {
  $starts = Get-WinEvent -FilterHashtable @{ LogName = $logName; Id = 10002; StartTime = (Get-Date).AddDays(-7) }
  foreach ($event in $starts) {
    $xml = [xml]$event.ToXml()
    if ((Get-EventDataValue $xml 'MainPackageMoniker') -ne $TargetMoniker) { continue }
    $activityId = $event.ActivityId.ToString('B')
    $correlated = @(Get-WinEvent -LogName $logName -FilterXPath "*[System[Correlation[@ActivityID='$activityId']]]")
    if (Test-Terminal $correlated) { continue }
    $wu = $correlated | Where-Object { $_.Id -eq 603 } | Select-Object -First 1
    if ($null -eq $wu) { continue }
    $wuXml = [xml]$wu.ToXml()
    $operation = Get-EventDataValue $wuXml 'DeploymentOperation'
    $caller = [string](Get-EventDataValue $wuXml 'CallingProcess')
    $user = [string]$wuXml.Event.System.Security.UserID
    if ($operation -ne '4' -or $caller -notmatch '(^|,)wuauserv($|,)' -or $user -ne 'S-1-5-18') { continue }
    $fileId = Get-EventDataValue $wuXml 'Path'
    if ($null -eq $fileId) { $fileId = '' }
    $found = [ordered]@{ activityId = $activityId; fileId = $fileId }
    break
  }
} catch {
  # No matching event (the cmdlet raises an error then) or an unreadable log:
  # no conflict.
  $found = $null
}

if ($null -eq $found) {
  [ordered]@{
    active = $false
    activityId = $null
    fileId = $null
    message = 'No conflicting SYSTEM Windows Update deployment'
  } | ConvertTo-Json -Compress -Depth 3
  exit 0
}
[ordered]@{
  active = $true
  activityId = [string]$found.activityId
  fileId = [string]$found.fileId
  message = 'SYSTEM Windows Update owns an active stage operation for the exact target package'
} | ConvertTo-Json -Compress -Depth 3
