// Build step: writes the type library Zarn10Lib in its text form, to be
// embedded into the module as its TYPELIB 1 resource.
#include "Zarn10TypeLibrary.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << TypeLibraryFormat::serialize(buildZarn10TypeLibrary());
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
