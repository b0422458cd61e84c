
# morva-script: authenticode-query
$ErrorActionPreference = 'Stop'
$securityModule = Join-Path $env:WINDIR 'System32\WindowsPowerShell\v1.0\Modules\Microsoft.PowerShell.Security\Microsoft.PowerShell.Security.psd1'
Import-Module $securityModule -ErrorAction Stop
$sig = Get-AuthenticodeSignature -LiteralPath {0}
$cert = $sig.SignerCertificate
@{
  status = [string]$sig.Status
  statusMessage = [string]$sig.StatusMessage
  subject = if ($cert) { [string]$cert.Subject } else { '' }
  issuer = if ($cert) { [string]$cert.Issuer } else { '' }
  thumbprint = if ($cert) { [string]$cert.Thumbprint } else { '' }
} | ConvertTo-Json -Compress
