#include "startup/scripts.hpp"

#include "startup/powershell.hpp"

namespace velundra::startup::scripts {
namespace {

// Output as UTF-8 without a byte-order mark, so Chinese names survive the pipe; any error
// ends the script with a failure exit code instead of a partial answer.
const char* const kPrelude =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"
    "$ErrorActionPreference = 'Stop'\n";

const char* const kFieldWriter =
    "function ConvertTo-Field([string]$s) { [regex]::Replace($s, '[%\\x00-\\x1F]|^ +| +\\z', "
    "[System.Text.RegularExpressions.MatchEvaluator]{ param($m) -join ($m.Value.ToCharArray() | "
    "ForEach-Object { '%{0:X2}' -f [int]$_ }) }) }\n";

// $root and $runKey of VL_HIVE. "HKLM32" is the machine's Run key of 32-bit programs, which
// a 64-bit PowerShell (the one the program starts) reaches under WOW6432Node; on 32-bit
// Windows that key does not exist and reads as empty.
std::string run_key_prelude() {
  const std::string run = "Microsoft\\Windows\\CurrentVersion\\Run";
  return std::string(kPrelude) + "$runKey = '" + ps_quote("Software\\" + run) + "'\n" +
         "if ($env:VL_HIVE -ceq 'HKLM') { $root = [Microsoft.Win32.Registry]::LocalMachine } "
         "elseif ($env:VL_HIVE -ceq 'HKLM32') { $root = [Microsoft.Win32.Registry]::LocalMachine; $runKey = '" +
         ps_quote("Software\\WOW6432Node\\" + run) +
         "' } "
         "elseif ($env:VL_HIVE -ceq 'HKCU') { $root = [Microsoft.Win32.Registry]::CurrentUser } "
         "else { throw 'Unknown hive.' }\n";
}

const char* const kFindTask =
    "$found = @(Get-ScheduledTask | Where-Object { $_.TaskPath -eq [string]$env:VL_TASK_PATH -and "
    "$_.TaskName -eq [string]$env:VL_TASK_NAME })\n"
    "if ($found.Count -ne 1) { throw 'The scheduled task was not found.' }\n";

const char* const kFindService =
    "$found = @(Get-Service | Where-Object { $_.Name -eq [string]$env:VL_SERVICE })\n"
    "if ($found.Count -ne 1) { throw 'The service was not found.' }\n";

}  // namespace

const std::string& read_run_values() {
  static const std::string s = run_key_prelude() + kFieldWriter +
                               "$k = $root.OpenSubKey($runKey)\n"
                               "if ($null -ne $k) { foreach ($n in $k.GetValueNames()) { "
                               "$v = $k.GetValue($n, $null, 'DoNotExpandEnvironmentNames'); "
                               "if ($null -ne $v) { (ConvertTo-Field $n) + \"`t\" + (ConvertTo-Field \"$v\") + "
                               "\"`t\" + $k.GetValueKind($n) } } }\n";
  return s;
}

const std::string& read_tasks() {
  static const std::string s =
      std::string(kPrelude) + kFieldWriter +
      "Get-ScheduledTask | Where-Object { $_.Triggers.CimClass.CimClassName -match 'Logon|Boot' } | "
      "ForEach-Object { $action = ($_.Actions | Select-Object -First 1); $cmd = ''; "
      "if ($action) { $cmd = \"$($action.Execute) $($action.Arguments)\".Trim() }; "
      "(ConvertTo-Field \"$($_.TaskPath)$($_.TaskName)\") + \"`t\" + (ConvertTo-Field $cmd) + \"`t\" + "
      "(ConvertTo-Field \"$($_.State)\") }\n";
  return s;
}

const std::string& read_services() {
  static const std::string s = std::string(kPrelude) + kFieldWriter +
                               "Get-Service | Where-Object { $_.StartType -eq 'Automatic' } | ForEach-Object { "
                               "(ConvertTo-Field $_.Name) + \"`t\" + (ConvertTo-Field $_.DisplayName) + \"`t\" + "
                               "(ConvertTo-Field \"$($_.Status)\") }\n";
  return s;
}

const std::string& read_packages() {
  static const std::string s = std::string(kPrelude) +
                               "Get-StartApps | Out-Null\n"
                               "Get-AppxPackage | Where-Object { $_.Name } | ForEach-Object { $_.PackageFullName } | "
                               "Where-Object { $_ -match 'Startup|AutoStart' }\n";
  return s;
}

const std::string& remove_run_value() {
  static const std::string s = run_key_prelude() +
                               "$k = $root.OpenSubKey($runKey, $true)\n"
                               "if ($null -eq $k) { throw 'The Run key does not exist.' }\n"
                               "$k.DeleteValue([string]$env:VL_NAME)\n";
  return s;
}

const std::string& set_run_value() {
  static const std::string s =
      run_key_prelude() +
      "if ($env:VL_KIND -cne 'String' -and $env:VL_KIND -cne 'ExpandString') { throw 'Unknown value kind.' }\n"
      "$k = $root.CreateSubKey($runKey)\n"
      "$k.SetValue([string]$env:VL_NAME, [string]$env:VL_VALUE, [Microsoft.Win32.RegistryValueKind]$env:VL_KIND)\n";
  return s;
}

const std::string& run_value_presence() {
  static const std::string s = run_key_prelude() +
                               "$k = $root.OpenSubKey($runKey)\n"
                               "if ($null -ne $k -and ($k.GetValueNames() -contains [string]$env:VL_NAME)) "
                               "{ 'present' } else { 'absent' }\n";
  return s;
}

const std::string& disable_task() {
  static const std::string s = std::string(kPrelude) + kFindTask + "$found[0] | Disable-ScheduledTask | Out-Null\n";
  return s;
}

const std::string& enable_task() {
  static const std::string s = std::string(kPrelude) + kFindTask + "$found[0] | Enable-ScheduledTask | Out-Null\n";
  return s;
}

const std::string& task_state() {
  static const std::string s = std::string(kPrelude) + kFindTask + "[string]$found[0].State\n";
  return s;
}

const std::string& disable_service() {
  static const std::string s = std::string(kPrelude) + kFindService + "$found[0] | Set-Service -StartupType Disabled\n";
  return s;
}

const std::string& enable_service() {
  static const std::string s = std::string(kPrelude) + kFindService + "$found[0] | Set-Service -StartupType Automatic\n";
  return s;
}

const std::string& service_start_type() {
  static const std::string s = std::string(kPrelude) + kFindService + "[string]$found[0].StartType\n";
  return s;
}

}  // namespace velundra::startup::scripts
