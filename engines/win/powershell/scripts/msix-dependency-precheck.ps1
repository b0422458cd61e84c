
# morva-script: msix-dependency-precheck
$ErrorActionPreference = 'SilentlyContinue'
$deps = @({0})
$mainArch = {1}
$missing = @()

function Convert-ToVersion($value) {
  $text = [string]$value
  if ([string]::IsNullOrWhiteSpace($text)) { return $null }
  try { return [version]$text } catch { return $null }
}

function Same-Publisher($package, $publisher) {
  if ([string]::IsNullOrWhiteSpace($publisher)) { return $true }
  return ([string]$package.Publisher) -eq $publisher
}

function Same-Architecture($package, $requiredArch) {
  if ([string]::IsNullOrWhiteSpace($requiredArch) -or $requiredArch -eq 'neutral') { return $true }
  $arch = [string]$package.Architecture
  return [string]::IsNullOrWhiteSpace($arch) -or $arch -eq 'Neutral' -or $arch -eq $requiredArch
}

foreach ($d in $deps) {
  $name = [string]$d.Name
  if ([string]::IsNullOrWhiteSpace($name)) { continue }
  $publisher = [string]$d.Publisher
  $requiredArch = [string]$d.ProcessorArchitecture
  if ([string]::IsNullOrWhiteSpace($requiredArch)) { $requiredArch = [string]$mainArch }

  $candidates = @(Get-AppxPackage -Name $name -ErrorAction SilentlyContinue)
  if ($candidates.Count -eq 0) {
    $missing += "$name not installed"
    continue
  }
  $candidates = @($candidates | Where-Object { Same-Publisher $_ $publisher })
  if ($candidates.Count -eq 0) {
    $missing += "$name publisher $publisher not installed"
    continue
  }
  $candidates = @($candidates | Where-Object { Same-Architecture $_ $requiredArch })
  if ($candidates.Count -eq 0) {
    $missing += "$name architecture $requiredArch not installed"
    continue
  }
  $depPkg = $candidates | Sort-Object -Property @{ Expression = { Convert-ToVersion $_.Version }; Descending = $true } | Select-Object -First 1
  if (-not $depPkg) {
    $missing += "$name not installed"
    continue
  }
  $minText = [string]$d.MinVersion
  $min = Convert-ToVersion $minText
  $installedVersion = Convert-ToVersion $depPkg.Version
  if ($min -and $installedVersion -and $installedVersion -lt $min) {
    $missing += "$name >= $minText required (installed $($depPkg.Version))"
  }
}

@{ missing = ($missing -join ', ') } | ConvertTo-Json -Compress
