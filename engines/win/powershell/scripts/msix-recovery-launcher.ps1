
# morva-script: msix-recovery-launcher
$ErrorActionPreference = 'Stop'
$recoveryArguments = {0}
try {
  $process = Start-Process -FilePath (Join-Path $PSHOME 'powershell.exe') -Verb RunAs -ArgumentList $recoveryArguments -WindowStyle Hidden -Wait -PassThru -ErrorAction Stop
  [ordered]@{ started = $true; exitCode = [int]$process.ExitCode; error = '' } | ConvertTo-Json -Compress
} catch {
  [ordered]@{ started = $false; exitCode = -1; error = [string]$_.Exception.Message } | ConvertTo-Json -Compress
}
