/*
 * Finds a resource by reading the ELF file directly. read validates the 64-bit header, loads the
 * whole section header table and the section-name string table, then scans for the section whose
 * name sectionName builds and copies its bytes. Each offset is checked against the file size
 * before it is read.
 */
#include "ModuleResources.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <vector>

namespace ModuleResources {

std::string sectionName(const std::string& type, int id)
{
    // Type "TYPELIB" with id 1 gives ".rsrc.TYPELIB.1".
    return ".rsrc." + type + "." + std::to_string(id);
}

HRESULT read(const std::string& modulePath, const std::string& type, int id, std::string& data)
{
    std::ifstream file(modulePath, std::ios::binary);
    if (!file)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0);
    Elf64_Ehdr header{};
    // The entry-size check makes it valid to read the table as an array of Elf64_Shdr. e_shstrndx
    // must index a real entry before sections[e_shstrndx] is used.
    if (size < static_cast<std::streamoff>(sizeof(header)) ||
        !file.read(reinterpret_cast<char*>(&header), sizeof(header)) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
        return HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
    const auto tableEnd = static_cast<std::streamoff>(header.e_shoff) +
        static_cast<std::streamoff>(header.e_shnum) * static_cast<std::streamoff>(sizeof(Elf64_Shdr));
    if (header.e_shoff == 0 || tableEnd > size)
        return HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    file.seekg(static_cast<std::streamoff>(header.e_shoff));
    if (!file.read(reinterpret_cast<char*>(sections.data()),
            static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))))
        return HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (static_cast<std::streamoff>(names.sh_offset + names.sh_size) > size)
        return HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
    // The table is held in a std::string so c_str ends with a terminator even if the table itself
    // lacks one, which keeps strcmp inside the buffer.
    std::string nameTable(names.sh_size, '\0');
    file.seekg(static_cast<std::streamoff>(names.sh_offset));
    if (!file.read(nameTable.data(), static_cast<std::streamsize>(nameTable.size())))
        return HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
    const std::string wanted = sectionName(type, id);
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name >= nameTable.size() ||
            std::strcmp(nameTable.c_str() + section.sh_name, wanted.c_str()) != 0)
            continue;
        // A SHT_NOBITS section occupies no bytes in the file, so there is nothing to read.
        if (section.sh_type == SHT_NOBITS || static_cast<std::streamoff>(section.sh_offset + section.sh_size) > size)
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        data.assign(section.sh_size, '\0');
        file.seekg(static_cast<std::streamoff>(section.sh_offset));
        if (!file.read(data.data(), static_cast<std::streamsize>(data.size())))
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        return S_OK;
    }
    // A name with no matching section gives the same code as a damaged matching section.
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
}

} // namespace ModuleResources
