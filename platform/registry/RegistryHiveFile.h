// Text form of one registry hive on disk:
//
//   RUVO REGISTRY 1
//   [SOFTWARE\Ruvo\Drivers\10.0\KKT]
//   "INSTALL_DIR"="/opt/Ruvo/Drivers10/KKT"
//   @="default value"
//
// One section per key (empty keys included), values as quoted strings with
// \\, \", \n, \r and \t escapes; @ is the default value. Blank lines and lines
// starting with ';' are ignored.
#pragma once

#include "RegistryKey.h"

#include <string>

namespace RegistryHiveFile {

std::string serialize(const RegistryKey& root);

// Replaces the content of root. False (with the line number and reason in
// error) for any line that does not follow the format; root is then undefined.
bool parse(const std::string& text, RegistryKey& root, std::string& error);

} // namespace RegistryHiveFile
