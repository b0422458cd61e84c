
# morva-script: msix-app-entry
$ErrorActionPreference = 'Stop'
$package = Get-AppxPackage -Name {0} | Where-Object { $_.PackageFamilyName -eq {1} } | Sort-Object -Property Version -Descending | Select-Object -First 1
if ($null -eq $package) { throw 'registered Morva package not found' }
$manifest = Get-AppxPackageManifest -Package $package -ErrorAction Stop
$application = @($manifest.Package.Applications.Application)[0]
@{
  packageFamilyName = [string]$package.PackageFamilyName
  appId = [string]$application.Id
} | ConvertTo-Json -Compress
