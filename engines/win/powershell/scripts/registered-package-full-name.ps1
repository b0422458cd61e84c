
# morva-script: registered-package-full-name
$p = Get-AppxPackage -Name {0} -ErrorAction SilentlyContinue | Sort-Object -Property Version -Descending | Select-Object -First 1
if ($null -eq $p) {
  'null'
} else {
  [string]$p.PackageFullName | ConvertTo-Json -Compress
}
