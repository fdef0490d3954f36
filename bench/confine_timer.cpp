// Prints how many seconds attempt::confine() takes in a fresh process, which it confines.

#include <chrono>
#include <cstdio>

#include "attempt/sandbox.h"

int main() {
    const auto start = std::chrono::steady_clock::now();
    attempt::confine();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.9f\n", took.count());
    return 0;
}
