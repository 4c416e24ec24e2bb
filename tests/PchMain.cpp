// Compiles the test programs' precompiled header (tests/CMakeLists.txt); the
// program itself runs no test.
int main() { return 0; }
