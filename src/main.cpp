#include "app/app.hpp"

int main(int argc, char** argv) { return zorvik::run(argc, argv); }
