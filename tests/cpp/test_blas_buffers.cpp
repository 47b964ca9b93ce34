// Reservations of OpenBLAS work buffers: the buffer size assumed matches the
// linked library, a shortage of address space gives fewer buffers or none
// (never a hang), a reservation with nothing free waits for one to be given
// back, and concurrent reservations never exceed the buffers mapped.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/dense/blas_buffers.h"
#include "tests/cpp/check.h"

using fenwold::engine::dense::blas_buffer_counts;
using fenwold::engine::dense::BlasBufferReservation;
using fenwold::engine::dense::kBlasBufferBytes;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

std::size_t address_space_size() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  std::size_t kilobytes = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmSize:", 7) == 0) kilobytes = std::strtoull(line + 7, nullptr, 10);
  }
  std::fclose(status);
  return kilobytes * 1024;
}

// Limits the address space to `room` bytes beyond its size now; the hard
// limit stays, so that the soft one can be lifted again.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::size_t room) {
    getrlimit(RLIMIT_AS, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = address_space_size() + room;
    setrlimit(RLIMIT_AS, &limited);
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

 private:
  rlimit saved_{};
};

// Runs first, while the pool is empty.
void check_no_room_gives_no_buffer() {
  if (kAddressSanitizer) return;  // its shadow memory makes address-space limits meaningless
  CHECK(blas_buffer_counts().mapped == 0);
  {
    const AddressSpaceLimit limit(kBlasBufferBytes / 2);
    const BlasBufferReservation reservation(2, 0);
    CHECK(reservation.granted() == 0);
  }
  CHECK(blas_buffer_counts().mapped == 0);
  CHECK(blas_buffer_counts().reserved == 0);
  {
    const AddressSpaceLimit limit(kBlasBufferBytes + kBlasBufferBytes / 2);
    const BlasBufferReservation reservation(2, 0);
    CHECK_MSG(reservation.granted() == 1, "granted %d", reservation.granted());
  }
  CHECK(blas_buffer_counts().mapped == 1);
  CHECK(blas_buffer_counts().reserved == 0);
  {
    // Room for one more buffer and its thread, but not also for what the
    // operation needs.
    const AddressSpaceLimit limit(2 * kBlasBufferBytes + kBlasBufferBytes / 2);
    {
      const BlasBufferReservation reservation(2, 2 * kBlasBufferBytes);
      CHECK_MSG(reservation.granted() == 1, "granted %d", reservation.granted());
    }
    const BlasBufferReservation reservation(2, 0);
    CHECK_MSG(reservation.granted() == 2, "granted %d", reservation.granted());
  }
  CHECK(blas_buffer_counts().mapped == 2);
}

// The address space a new buffer takes is the one the reservations check for.
void check_buffer_size_matches_library() {
  // AddressSanitizer maps regions of its own at any moment, which shows in the
  // address-space size; the plain build checks this.
  if (kAddressSanitizer) return;
  std::vector<std::unique_ptr<BlasBufferReservation>> held;
  std::size_t growth = 0;
  // Buffers the library mapped before the first reservation are found without
  // mapping; hold buffers until one is mapped.
  for (int attempt = 0; attempt < 64 && growth == 0; ++attempt) {
    const std::size_t before = address_space_size();
    held.push_back(std::make_unique<BlasBufferReservation>(1, 0));
    growth = address_space_size() - before;
  }
  const double mib = 1.0 / (1 << 20);
  CHECK_MSG(growth + (1 << 20) > kBlasBufferBytes && growth < kBlasBufferBytes + (1 << 20),
            "a new buffer took %.1f MiB, reservations assume %.1f MiB", static_cast<double>(growth) * mib,
            static_cast<double>(kBlasBufferBytes) * mib);
}

// With every buffer reserved and no room for another, a reservation waits
// until one is given back.
void check_waits_for_a_buffer() {
  if (kAddressSanitizer) return;
  const AddressSpaceLimit limit(kBlasBufferBytes / 2);
  auto all = std::make_unique<BlasBufferReservation>(blas_buffer_counts().mapped, 0);
  CHECK(all->granted() == blas_buffer_counts().mapped);
  std::atomic<int> granted{-1};
  std::thread waiter([&] {
    const BlasBufferReservation one(1, 0);
    granted = one.granted();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  CHECK_MSG(granted.load() == -1, "granted %d while none was free", granted.load());
  all.reset();
  waiter.join();
  CHECK(granted.load() == 1);
}

// Reservations from many threads at once never hold more buffers than mapped.
void check_concurrent_reservations() {
  std::atomic<bool> exceeded{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&exceeded, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int round = 0; round < 200; ++round) {
        const BlasBufferReservation reservation(1 + static_cast<int32_t>(random() % 3), 0);
        const auto counts = blas_buffer_counts();
        if (reservation.granted() < 1 || counts.reserved > counts.mapped) exceeded = true;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  CHECK(!exceeded.load());
  CHECK(blas_buffer_counts().reserved == 0);
}

}  // namespace

int main() {
  check_no_room_gives_no_buffer();
  check_buffer_size_matches_library();
  check_waits_for_a_buffer();
  check_concurrent_reservations();
  return fenwold_test::finish("test_blas_buffers");
}
