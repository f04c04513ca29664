/*
 * Writes an empty zorvik namespace to the file named by the second argument.
 */
#include <fstream>
int main(int, char** argv) { std::ofstream(argv[2]) << "namespace zorvik {}\n"; return 0; }
