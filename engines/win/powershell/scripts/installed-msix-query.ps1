
# morva-script: installed-msix-query
$p = Get-AppxPackage -Name {0} -ErrorAction SilentlyContinue | Sort-Object -Property Version -Descending | Select-Object -First 1
if ($null -ne $p) {
  @{
    path = [string]$p.InstallLocation
    version = [string]$p.Version
    arch = $null
    source = 'msix'
    packageFamilyName = [string]$p.PackageFamilyName
  } | ConvertTo-Json -Compress
}
