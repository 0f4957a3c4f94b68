// Writes the stand-in download agent (resources/DlDa.bin). Run by hand when its content changes:
//   stridorun-make-agent resources/DlDa.bin
#include "tools/watchsim/stand_in_agent.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    const strido::Bytes agent = strido::makeStandInAgent();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(agent.data()), static_cast<std::streamsize>(agent.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
