#include <malloc.h>

#include "app/app.hpp"

int main(int argc, char** argv) {
    // Every terminal, chat and deploy has reader threads of its own; glibc gives busy threads
    // arenas of their own (up to eight per core) and keeps what they freed, so the app's memory
    // grows with how many threads were ever busy at once rather than with what it holds.
    mallopt(M_ARENA_MAX, 2);
    return zorvik::run(argc, argv);
}
