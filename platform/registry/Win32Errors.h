// Win32 error numbers that the host layers report (registry, module loader).
#pragma once

// Each constant is a namespace-scope constexpr, so it has internal linkage, and every file that
// includes this header gets its own copy without a clash at link time.
constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_PATH_NOT_FOUND = 3;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_INVALID_HANDLE = 6;
constexpr long ERROR_BAD_FORMAT = 11;
constexpr long ERROR_INVALID_DATA = 13;
constexpr long ERROR_INVALID_PARAMETER = 87;
constexpr long ERROR_INSUFFICIENT_BUFFER = 122;
constexpr long ERROR_MOD_NOT_FOUND = 126;
constexpr long ERROR_PROC_NOT_FOUND = 127;
constexpr long ERROR_BAD_EXE_FORMAT = 193;
constexpr long ERROR_MORE_DATA = 234;
// ERROR_BADDB through ERROR_KEY_HAS_CHILDREN are the registry layer's failures.
constexpr long ERROR_BADDB = 1009;
constexpr long ERROR_BADKEY = 1010;
constexpr long ERROR_CANTOPEN = 1011;
constexpr long ERROR_CANTREAD = 1012;
constexpr long ERROR_CANTWRITE = 1013;
constexpr long ERROR_KEY_HAS_CHILDREN = 1020;
