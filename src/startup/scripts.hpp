// The PowerShell scripts of the startup manager. Each is one fixed text; the values it acts
// on reach the child as the environment variables below and are read as $env:VL_....
#pragma once

#include <string>

namespace velundra::startup::scripts {

// "HKCU", "HKLM" or "HKLM32" (the Run key of 32-bit programs under WOW6432Node).
inline constexpr const char* kHive = "VL_HIVE";
// A Run value's name, its data and its kind ("String" or "ExpandString").
inline constexpr const char* kValueName = "VL_NAME";
inline constexpr const char* kValueData = "VL_VALUE";
inline constexpr const char* kValueKind = "VL_KIND";
// A scheduled task's folder (up to and including its last "\") and its name.
inline constexpr const char* kTaskPath = "VL_TASK_PATH";
inline constexpr const char* kTaskName = "VL_TASK_NAME";
// A service's name.
inline constexpr const char* kService = "VL_SERVICE";

// Readers. Every field of a line is written with "%", control characters and spaces at
// either end as %XX, so that a tab, a line break or an edge blank inside a name or a
// command survives the line format; the reader decodes them again.
const std::string& read_run_values();     // kHive: name, data, kind per value
const std::string& read_tasks();          // task path, command, state per task
const std::string& read_services();       // name, display name, status per service
const std::string& read_packages();       // one package full name per line

// Changes and read-backs.
const std::string& remove_run_value();    // kHive, kValueName
const std::string& set_run_value();       // kHive, kValueName, kValueData, kValueKind
const std::string& run_value_presence();  // kHive, kValueName: "present" or "absent"
const std::string& disable_task();        // kTaskPath, kTaskName
const std::string& enable_task();
const std::string& task_state();          // the task's State
const std::string& disable_service();     // kService
const std::string& enable_service();
const std::string& service_start_type();  // the service's StartType

}  // namespace velundra::startup::scripts
