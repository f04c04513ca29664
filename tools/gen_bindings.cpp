// Build-time generator of the interface's typed bindings and the command index:
// `zorvik_gen_bindings <out.ts> [<index.md>]`.
#include <cstdio>

#include "bindings/ts_bindings.hpp"

int main(int argc, char** argv) {
    // Exactly one or two paths are accepted; other counts exit with 2, distinct from the 1 used
    // for generation failures.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <output .ts file> [<command index .md file>]\n",
                     argc > 0 ? argv[0] : "zorvik_gen_bindings");
        return 2;
    }
    // Bindings are written first; a failure stops before the index.
    if (auto written = zorvik::write_typescript_bindings(argv[1]); !written) {
        std::fprintf(stderr, "zorvik_gen_bindings: %s\n", written.error().c_str());
        return 1;
    }
    // The index is written only when its path is given.
    if (argc == 3) {
        if (auto written = zorvik::write_command_index(argv[2]); !written) {
            std::fprintf(stderr, "zorvik_gen_bindings: %s\n", written.error().c_str());
            return 1;
        }
    }
    return 0;
}
