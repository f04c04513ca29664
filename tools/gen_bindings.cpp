// Build-time generator of the interface's typed bindings: `zorvik_gen_bindings <out.ts>`.
#include <cstdio>

#include "bindings/ts_bindings.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output .ts file>\n",
                     argc > 0 ? argv[0] : "zorvik_gen_bindings");
        return 2;
    }
    if (auto written = zorvik::write_typescript_bindings(argv[1]); !written) {
        std::fprintf(stderr, "zorvik_gen_bindings: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
