// Measures the double-precision matrix-multiply rate (GFLOP/s) of the BLAS the
// engine links, for square C = A * B. The thread count is the BLAS's own choice
// (OpenBLAS reads OPENBLAS_NUM_THREADS once at start-up), so run the program
// once per thread count; bench/blas_rates.py does that.
//
// Usage: dgemm_rate [n ...]      (default sizes 500 1000 2000)
// Prints one line per size: "dgemm n=<n> threads=<env> seconds=<best> gflops=<rate>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "engine/dense/blas.h"

namespace {

struct Measurement {
    double best_seconds = 0.0;
    int calls = 0;
};

// A fixed, non-trivial fill so that every run multiplies the same matrices.
std::vector<double> deterministic_matrix(int n, double seed) {
    std::vector<double> values(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    double state = seed;
    for (double& value : values) {
        state = state * 1.000001 + 0.618034;
        state -= static_cast<double>(static_cast<long long>(state));
        value = state - 0.5;
    }
    return values;
}

void multiply(int n, const std::vector<double>& a, const std::vector<double>& b, std::vector<double>& c) {
    const char no_transpose = 'N';
    const double one = 1.0;
    const double zero = 0.0;
    dgemm_(&no_transpose, &no_transpose, &n, &n, &n, &one, a.data(), &n, b.data(), &n, &zero, c.data(), &n);
}

// Best time of repeated calls: at least three, and enough to fill about half a
// second, so that small sizes are not dominated by timer resolution or by the
// first call's thread start-up (which the untimed warm-up call absorbs).
Measurement measure(int n) {
    const std::vector<double> a = deterministic_matrix(n, 0.1);
    const std::vector<double> b = deterministic_matrix(n, 0.7);
    std::vector<double> c(a.size(), 0.0);
    multiply(n, a, b, c);

    using clock = std::chrono::steady_clock;
    constexpr double minimum_total_seconds = 0.5;
    constexpr int minimum_calls = 3;
    Measurement result;
    result.best_seconds = std::numeric_limits<double>::infinity();
    double total_seconds = 0.0;
    while (result.calls < minimum_calls || total_seconds < minimum_total_seconds) {
        const auto start = clock::now();
        multiply(n, a, b, c);
        const std::chrono::duration<double> elapsed = clock::now() - start;
        result.best_seconds = std::min(result.best_seconds, elapsed.count());
        total_seconds += elapsed.count();
        ++result.calls;
    }
    return result;
}

bool parse_size(const char* text, int& size) {
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used != std::string(text).size() || value < 1 || value > 20000) {
            return false;
        }
        size = value;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        int size = 0;
        if (!parse_size(argv[i], size)) {
            std::fprintf(stderr, "dgemm_rate: not a matrix size between 1 and 20000: %s\n", argv[i]);
            return 2;
        }
        sizes.push_back(size);
    }
    if (sizes.empty()) {
        sizes = {500, 1000, 2000};
    }
    const char* threads_setting = std::getenv("OPENBLAS_NUM_THREADS");
    const std::string threads = threads_setting != nullptr ? threads_setting : "default";

    for (const int n : sizes) {
        const Measurement m = measure(n);
        const double flops = 2.0 * static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n);
        std::printf("dgemm n=%d threads=%s seconds=%.6f gflops=%.2f calls=%d\n", n, threads.c_str(), m.best_seconds,
                    flops / m.best_seconds * 1e-9, m.calls);
        std::fflush(stdout);
    }
    return 0;
}
