
# morva-script: msix-remove
$ErrorActionPreference = 'Stop'
$identityName = {0}
$script:notes = New-Object System.Collections.Generic.List[string]

# What a removal for the current user cannot reach.
function Add-ResidualNotes {
  try {
    $others = @(Get-AppxPackage -AllUsers -Name $identityName -ErrorAction SilentlyContinue)
    if ($others.Count -gt 0) {
      $script:notes.Add('MSIX package still exists for another user or elevated context: ' + (($others | ForEach-Object { [string]$_.PackageFullName }) -join ', '))
    }
  } catch {
    $script:notes.Add('Could not query all-user MSIX registrations: ' + $_.Exception.Message)
  }
  try {
    $provisioned = @(Get-AppxProvisionedPackage -Online -ErrorAction SilentlyContinue | Where-Object { $_.DisplayName -eq $identityName })
    if ($provisioned.Count -gt 0) {
      $script:notes.Add('Provisioned MSIX package remains and may be reinstalled for new users; remove it from an elevated shell with Remove-AppxProvisionedPackage if desired.')
    }
  } catch {
    $script:notes.Add('Could not query provisioned MSIX packages: ' + $_.Exception.Message)
  }
}

function Write-Report([bool]$success, [string]$message, $rawError) {
  [ordered]@{
    success = $success
    message = $message
    rawError = $rawError
    notes = @($script:notes)
  } | ConvertTo-Json -Compress
}

try {
  $packages = @(Get-AppxPackage -Name $identityName -ErrorAction SilentlyContinue)
  if ($packages.Count -eq 0) {
    Add-ResidualNotes
    Write-Report $true 'MSIX package was not installed' $null
    exit 0
  }
  foreach ($package in $packages) {
    Remove-AppxPackage -Package $package.PackageFullName -ErrorAction Stop
  }
  Add-ResidualNotes
  Write-Report $true 'Remove-AppxPackage succeeded' $null
} catch {
  Write-Report $false ([string]$_.Exception.Message) ([string]($_ | Out-String))
}
