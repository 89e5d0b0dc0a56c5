// Identifiers of the type library, classes, interfaces and module of zarn10,
// with the exact registry texts (the named class's CLSID is written in lower case).
#pragma once

#include "ComBase.h"

namespace ZarnIds {

constexpr GUID LIBID_Zarn10Lib = {0x0B9A023D, 0x410B, 0x4CB2, {0xAA, 0x1F, 0x61, 0xFE, 0xE7, 0xCC, 0x29, 0xD6}};
constexpr WORD kLibraryMajor = 1;
constexpr WORD kLibraryMinor = 0;
constexpr LCID kLibraryLcid = 0x0409;

constexpr CLSID CLSID_Zarn = {0x7C8D7847, 0xF01D, 0x4D80, {0x8C, 0x50, 0x12, 0xF8, 0x2F, 0xF8, 0x58, 0x54}};
constexpr CLSID CLSID_ZarnNamed = {0x850331C6, 0x15BA, 0x11EA, {0x90, 0x0B, 0xC7, 0xB2, 0x54, 0x14, 0x62, 0xD8}};
constexpr IID IID_IZarn = {0xC69DA5F3, 0x630C, 0x49CA, {0xBA, 0x38, 0xD2, 0xE7, 0x4B, 0x17, 0xBC, 0x97}};
constexpr IID IID_IZarnNamed = {0x5E4C5AF8, 0x15B0, 0x11EA, {0x84, 0x12, 0xCF, 0xC8, 0x42, 0x15, 0x0A, 0x21}};
constexpr CLSID CLSID_CompReg = {0x9655740D, 0x5C34, 0x4CC7, {0x8F, 0xF6, 0xA9, 0x51, 0xE3, 0xF9, 0x8C, 0x29}};
constexpr IID IID_IComponentRegistrar = {0xA817E7A2, 0x43FA, 0x11D0, {0x9E, 0x44, 0x00, 0xAA, 0x00, 0xB6, 0x77, 0x0A}};
// Custom attribute of the library naming its component-registrar class.
constexpr GUID GUID_ComponentRegistrarAttribute = {
    0xA817E7A1, 0x43FA, 0x11D0, {0x9E, 0x44, 0x00, 0xAA, 0x00, 0xB6, 0x77, 0x0A}};

constexpr const char* kLibidText = "{0B9A023D-410B-4CB2-AA1F-61FEE7CC29D6}";
constexpr const char* kClsidZarnText = "{7C8D7847-F01D-4D80-8C50-12F82FF85854}";
constexpr const char* kClsidZarnNamedText = "{850331c6-15ba-11ea-900b-c7b2541462d8}";
constexpr const char* kClsidCompRegText = "{9655740D-5C34-4CC7-8FF6-A951E3F98C29}";
constexpr const char* kAppIdText = "{D7B7C583-A409-44EB-BCCA-E2FFAE1D185C}";

constexpr const char* kProgIdZarn = "AddIn.Zarn10";
constexpr const char* kProgIdZarnNamed = "AddIn.NamedZarn10";

} // namespace ZarnIds
