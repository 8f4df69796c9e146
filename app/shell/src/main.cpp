#include <cstdio>

int main(int, char**) {
    // Command-line modes are checked first; without one the application opens its window.
    std::fprintf(stderr, "lodex: the application window is not built yet\n");
    return 1;
}
