<#
  Generate or edit an image through the user's own image API, with the
  system's curl.exe (no Python needed).

    imagegen_relay.ps1 generate -Prompt "..."
    imagegen_relay.ps1 edit -Prompt "..." -InputPath a.png -InputPath b.jpg

  The key, base URL and model come from imagegen-relay.json in the Morva home
  (MORVA_HOME when it holds an absolute path, else %USERPROFILE%\.morva),
  which Morva App Manager writes. The image is saved under
  generated_images\relay there. The key never appears on a command line and
  is never printed.
#>
[CmdletBinding()]
param(
  [Parameter(Mandatory = $true, Position = 0)]
  [ValidateSet('generate', 'edit')]
  [string]$Mode,
  [Parameter(Mandatory = $true)]
  [string]$Prompt,
  [string[]]$InputPath = @()
)

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2.0
$DefaultModel = 'vqz-image-2'
$Utf8 = New-Object System.Text.UTF8Encoding($false)
$TempFiles = New-Object System.Collections.Generic.List[string]

function Fail([string]$Message) {
  throw [System.InvalidOperationException]::new($Message)
}

function Get-MorvaHome {
  $configured = $env:MORVA_HOME
  if ($configured -and [System.IO.Path]::IsPathRooted($configured)) { return $configured }
  return (Join-Path $env:USERPROFILE '.morva')
}

function New-TempFile([string]$Suffix) {
  $path = Join-Path ([System.IO.Path]::GetTempPath()) ('morva-relay-' + [guid]::NewGuid().ToString('N') + $Suffix)
  $TempFiles.Add($path)
  return $path
}

function Get-Curl {
  if ($env:SystemRoot) {
    $system = Join-Path $env:SystemRoot 'System32\curl.exe'
    if (Test-Path -LiteralPath $system -PathType Leaf) { return $system }
  }
  Fail 'curl.exe was not found'
}

function Get-Origin([string]$Url) {
  $uri = [System.Uri]$Url
  return ('{0}://{1}:{2}' -f $uri.Scheme.ToLowerInvariant(), $uri.Host.ToLowerInvariant(), $uri.Port)
}

function Read-Config {
  $path = Join-Path (Get-MorvaHome) 'imagegen-relay.json'
  try {
    $config = [System.IO.File]::ReadAllText($path, $Utf8) | ConvertFrom-Json
  } catch {
    Fail ('Image API is not configured: {0}' -f $path)
  }
  $base = ''
  $key = ''
  $model = ''
  if ($config.PSObject.Properties['base_url'] -and $config.base_url -is [string]) { $base = $config.base_url.Trim().TrimEnd('/') }
  if ($config.PSObject.Properties['api_key'] -and $config.api_key -is [string]) { $key = $config.api_key.Trim() }
  if ($config.PSObject.Properties['model'] -and $config.model -is [string]) { $model = $config.model.Trim() }
  if (-not $base -or -not $key) { Fail 'Image API configuration is incomplete' }
  if (-not $model) { $model = $DefaultModel }
  return @{ BaseUrl = $base; ApiKey = $key; Model = $model }
}

# A header file for curl, so that the key stays off the command line.
function New-HeaderFile([string[]]$Lines) {
  $path = New-TempFile '.txt'
  [System.IO.File]::WriteAllText($path, (($Lines -join "`n") + "`n"), $Utf8)
  return $path
}

# A value of curl's -F syntax in double quotes.
function Format-FormPath([string]$Path) {
  return '"' + ($Path -replace '\\', '\\' -replace '"', '\"') + '"'
}

function Invoke-Curl([string]$Curl, [string[]]$Arguments) {
  $output = New-TempFile '.out'
  $all = @('--silent', '--show-error', '--fail', '--max-time', '180', '--output', $output) + $Arguments
  # Windows PowerShell turns a native program's error output into errors
  # that Stop would throw on; its exit code is what counts here.
  $previous = $ErrorActionPreference
  $ErrorActionPreference = 'Continue'
  try {
    $errors = & $Curl @all 2>&1
    $code = $LASTEXITCODE
  } finally {
    $ErrorActionPreference = $previous
  }
  if ($code -ne 0) {
    $body = ''
    if (Test-Path -LiteralPath $output) { $body = [System.IO.File]::ReadAllText($output, $Utf8) }
    if (-not $body) { $body = ($errors | Out-String).Trim() }
    Fail ('Image API request failed (curl {0}): {1}' -f $code, $body)
  }
  return $output
}

function Get-Candidates($Answer) {
  $roots = @($Answer)
  if ($Answer -is [psobject] -and $Answer.PSObject.Properties['result']) { $roots += , $Answer.result }
  $items = New-Object System.Collections.Generic.List[object]
  foreach ($root in $roots) {
    $items.Add($root)
    if ($root -is [psobject] -and -not ($root -is [string])) {
      foreach ($name in 'data', 'images', 'output') {
        if ($root.PSObject.Properties[$name]) {
          $value = $root.$name
          if ($value -is [array]) { foreach ($v in $value) { $items.Add($v) } } else { $items.Add($value) }
        }
      }
    }
  }
  return $items
}

function Get-Payload($Item) {
  if ($Item -is [string]) {
    $text = $Item.Trim()
    if (-not $text) { return $null }
    if ($text.StartsWith('http://') -or $text.StartsWith('https://')) { return @{ Kind = 'url'; Text = $text } }
    return @{ Kind = 'base64'; Text = $text }
  }
  if ($Item -is [psobject]) {
    foreach ($name in 'b64_json', 'base64', 'image_base64', 'image') {
      if ($Item.PSObject.Properties[$name] -and $Item.$name -is [string] -and $Item.$name.Trim()) {
        return @{ Kind = 'base64'; Text = $Item.$name.Trim() }
      }
    }
    foreach ($name in 'url', 'image_url') {
      if ($Item.PSObject.Properties[$name]) {
        $value = $Item.$name
        if ($value -is [psobject] -and -not ($value -is [string]) -and $value.PSObject.Properties['url']) { $value = $value.url }
        if ($value -is [string] -and $value.Trim()) { return @{ Kind = 'url'; Text = $value.Trim() } }
      }
    }
  }
  return $null
}

function Get-Extension([byte[]]$Bytes) {
  if ($Bytes.Length -eq 0) { Fail 'Generated image file is empty' }
  $ascii = [System.Text.Encoding]::ASCII
  if ($Bytes.Length -ge 8 -and $Bytes[0] -eq 0x89 -and $ascii.GetString($Bytes, 1, 3) -eq 'PNG' -and
      $Bytes[4] -eq 0x0D -and $Bytes[5] -eq 0x0A -and $Bytes[6] -eq 0x1A -and $Bytes[7] -eq 0x0A) { return '.png' }
  if ($Bytes.Length -ge 3 -and $Bytes[0] -eq 0xFF -and $Bytes[1] -eq 0xD8 -and $Bytes[2] -eq 0xFF) { return '.jpg' }
  if ($Bytes.Length -ge 6) {
    $head = $ascii.GetString($Bytes, 0, 6)
    if ($head -eq 'GIF87a' -or $head -eq 'GIF89a') { return '.gif' }
  }
  if ($Bytes.Length -ge 12 -and $ascii.GetString($Bytes, 0, 4) -eq 'RIFF' -and $ascii.GetString($Bytes, 8, 4) -eq 'WEBP') { return '.webp' }
  if ($Bytes.Length -ge 12) {
    $brand = $ascii.GetString($Bytes, 4, 8)
    if ($brand -eq 'ftypavif' -or $brand -eq 'ftypavis') { return '.avif' }
  }
  Fail 'Image API payload is not a supported image file'
}

try {
  $config = Read-Config
  $curl = Get-Curl
  $auth = New-HeaderFile @('Authorization: Bearer ' + $config.ApiKey)
  if ($Mode -eq 'generate') {
    $body = New-TempFile '.json'
    $json = @{ prompt = $Prompt; model = $config.Model } | ConvertTo-Json -Compress
    [System.IO.File]::WriteAllText($body, $json, $Utf8)
    $answerFile = Invoke-Curl $curl @('--header', "@$auth", '--header', 'Content-Type: application/json',
      '--data-binary', "@$body", ($config.BaseUrl + '/images/generations'))
  } else {
    if ($InputPath.Count -lt 1) { Fail 'edit requires at least one input image' }
    $field = 'image'
    if ($InputPath.Count -gt 1) { $field = 'image[]' }
    $form = @('--form-string', ('model=' + $config.Model), '--form-string', ('prompt=' + $Prompt))
    foreach ($path in $InputPath) {
      $full = (Resolve-Path -LiteralPath $path).ProviderPath
      $form += @('--form', ($field + '=@' + (Format-FormPath $full)))
    }
    $answerFile = Invoke-Curl $curl (@('--header', "@$auth") + $form + @($config.BaseUrl + '/images/edits'))
  }

  try {
    $answer = [System.IO.File]::ReadAllText($answerFile, $Utf8) | ConvertFrom-Json
  } catch {
    Fail 'Image API response did not contain an image payload'
  }
  $payload = $null
  foreach ($item in (Get-Candidates $answer)) {
    $payload = Get-Payload $item
    if ($payload) { break }
  }
  if (-not $payload) { Fail 'Image API response did not contain an image payload' }

  $folder = Join-Path (Get-MorvaHome) 'generated_images\relay'
  New-Item -ItemType Directory -Force -Path $folder | Out-Null
  $name = 'image-' + (Get-Date).ToString('yyyyMMdd-HHmmss') + '-' + [guid]::NewGuid().ToString('N').Substring(0, 8)
  $temporary = Join-Path $folder ($name + '.tmp')
  $TempFiles.Add($temporary)
  if ($payload.Kind -eq 'base64') {
    $text = $payload.Text
    if ($text.StartsWith('data:')) {
      $comma = $text.IndexOf(',')
      if ($comma -ge 0) { $text = $text.Substring($comma + 1) } else { $text = '' }
    }
    try {
      $bytes = [System.Convert]::FromBase64String(($text -replace '\s', ''))
    } catch {
      Fail 'Image API returned invalid base64 image data'
    }
    [System.IO.File]::WriteAllBytes($temporary, $bytes)
  } else {
    $uri = $null
    if (-not [System.Uri]::TryCreate($payload.Text, [System.UriKind]::Absolute, [ref]$uri) -or
        ($uri.Scheme -ne 'http' -and $uri.Scheme -ne 'https')) {
      Fail 'Image API returned an unsupported image URL'
    }
    # The key goes along only to the API's own scheme, host and port; curl
    # drops it itself when a redirect leaves that host.
    $download = @('--location', '--proto', '=http,https', '--proto-redir', '=http,https')
    if ((Get-Origin $payload.Text) -eq (Get-Origin $config.BaseUrl)) { $download += @('--header', "@$auth") }
    $fetched = Invoke-Curl $curl ($download + @($payload.Text))
    Move-Item -LiteralPath $fetched -Destination $temporary -Force
  }
  $bytes = [System.IO.File]::ReadAllBytes($temporary)
  $final = Join-Path $folder ($name + (Get-Extension $bytes))
  Move-Item -LiteralPath $temporary -Destination $final
  $shown = $final -replace '\\', '/'
  Write-Output ('![preview](' + $shown + ')')
  Write-Output $shown
  exit 0
} catch {
  [Console]::Error.WriteLine($_.Exception.Message)
  exit 1
} finally {
  foreach ($file in $TempFiles) {
    if (Test-Path -LiteralPath $file) { Remove-Item -LiteralPath $file -Force -ErrorAction SilentlyContinue }
  }
}
