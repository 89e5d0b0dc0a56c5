// Registrar scripts of the module: 101 for the module (the component
// registrar class), 106 for the automation classes (run once per class).
#pragma once

namespace ModuleScripts {

constexpr int kModuleScript = 101;
constexpr int kClassScript = 106;

// Text of a registrar script; null for an unknown id.
const char* registryScript(int id);

// String resource 100: the project name.
const char* projectName();

} // namespace ModuleScripts
