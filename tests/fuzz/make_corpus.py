#!/usr/bin/env python3
"""Writes the seed corpus of platform_fuzzer into tests/fuzz/corpus/.

Each seed follows the input layout read by platform_fuzzer.cpp; together they
reach every operation once: explicit and generated structures, each
factorization type and ordering, a user order, a refused structure, special
values, custom numeric options, solves of several shapes, an injected
allocation failure. The corpus also keeps inputs on which the fuzzer once
found a fault (nan_zero_tolerance_forced_pivot, user_scaling_refactor_without_options);
this script leaves them alone.
"""
import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"

# Operation codes of the fuzzer's loop.
REFACTOR, SOLVE, INERTIA, OPTIONS, REBUILD, RELEASE, NULLS = range(7)
# Tags of single-byte values: (tag - 120) / 8, or one of these.
ZERO, TINY, HUGE, NAN, INF = 0xF0, 0xF2, 0xF4, 0xF7, 0xF8


def tag(value):
    """The byte for a multiple of 1/8 in [-15, 15.875]."""
    return int(round(value * 8)) + 120


def header(n, type_, ordering, *, generated=False, lower=False, flags=0, corruption=0, fail_at=None):
    size_mode = 1 if generated else 0
    if generated:
        size_mode |= ((n - 1) >> 8 & 0x7) << 4
        n_byte = (n - 1) & 0xFF
    else:
        n_byte = n
    fail = 0 if fail_at is None else 0xC0 + fail_at
    return bytes([n_byte, size_mode, type_, ordering + 1, flags | (1 if lower else 0), corruption, fail])


def explicit_pattern(columns, base=0, diagonal=True):
    out = bytes([base, 1 if diagonal else 0])
    for rows in columns:
        out += bytes([len(rows)]) + bytes(rows)
    return out


def generated_pattern(band, extra, seed):
    return bytes([band - 1, extra]) + struct.pack("<I", seed)


def explicit_values(tags):
    return bytes([0]) + bytes(tags)


def generated_values(seed, specials=()):
    if not specials:
        return bytes([1]) + struct.pack("<I", seed)
    out = bytes([2]) + struct.pack("<I", seed) + bytes([len(specials)])
    for position, value_tag in specials:
        out += struct.pack("<H", position) + bytes([value_tag])
    return out


def default_options():
    return bytes([1])


def custom_options(scaling_method, pivot_tag=None, zero_tag=None):
    mode = 2 | (4 if pivot_tag is not None else 0) | (8 if zero_tag is not None else 0)
    out = bytes([mode, 2, scaling_method + 1])
    if pivot_tag is not None:
        out += bytes([pivot_tag])
    if zero_tag is not None:
        out += bytes([zero_tag])
    return out


def solve(k, stride_extra=0, seed=1):
    return bytes([SOLVE, 0, k + 1, stride_extra + 1]) + struct.pack("<I", seed)


def refactor(values, options=default_options(), workspace=False):
    return bytes([REFACTOR]) + values + options + bytes([1 if workspace else 0])


def tridiagonal_columns(n):
    """Upper triangle: the entry above the diagonal in each column (the diagonal is added)."""
    return [[] if j == 0 else [j - 1] for j in range(n)]


def seeds():
    n = 6
    values_tags = []
    for j in range(n):
        values_tags += [tag(4.0 if j != 3 else -3.0)] + ([tag(-1.0)] if j else [])
    yield "small_amd", (header(n, 1, 2) + explicit_pattern(tridiagonal_columns(n)) + explicit_values(values_tags)
                        + default_options() + bytes([0])
                        + solve(1) + bytes([INERTIA]) + refactor(explicit_values(values_tags), workspace=True)
                        + solve(3, stride_extra=2) + bytes([OPTIONS]))

    singular = [ZERO] * len(values_tags)
    yield "singular_then_recover", (header(n, 4, 0) + explicit_pattern(tridiagonal_columns(n), base=2)
                                    + explicit_values([ZERO, ZERO] + values_tags) + default_options() + bytes([0])
                                    + refactor(explicit_values([ZERO, ZERO] + singular)) + bytes([INERTIA])
                                    + solve(1) + refactor(explicit_values([ZERO, ZERO] + values_tags))
                                    + solve(2) + bytes([NULLS]))

    yield "generated_metis", (header(150, 1, 3, generated=True) + generated_pattern(8, 2, 7)
                              + generated_values(11) + default_options() + bytes([1])
                              + solve(4, stride_extra=3) + refactor(generated_values(12, [(5, NAN)]))
                              + solve(1) + refactor(generated_values(13)) + solve(2) + bytes([INERTIA]))

    yield "generated_sbk_lower", (header(60, 3, 4, generated=True, lower=True) + generated_pattern(3, 8, 3)
                                  + generated_values(5, [(0, TINY), (9, HUGE)])
                                  + custom_options(0, pivot_tag=tag(0.5), zero_tag=TINY) + bytes([0])
                                  + solve(2) + bytes([INERTIA, REBUILD]) + generated_values(6)
                                  + default_options() + bytes([0]) + solve(1))

    order_bytes = bytes([3, 1, 2, 0, 1])  # shuffle choices for positions 5..1
    yield "user_order_unpivoted", (header(n, 2, 1) + explicit_pattern(tridiagonal_columns(n)) + order_bytes
                                   + explicit_values(values_tags) + custom_options(1) + bytes([0])
                                   + solve(1) + bytes([RELEASE]) + solve(1))

    # A row index out of range: the analysis refuses, every later call too.
    yield "refused_structure", (header(n, 1, 2, corruption=0xE0) + explicit_pattern(tridiagonal_columns(n))
                                + bytes([3, 1, 0]) + explicit_values(values_tags) + default_options() + bytes([0])
                                + solve(1) + refactor(explicit_values(values_tags)))

    yield "allocation_failure", (header(40, 1, 2, generated=True, fail_at=30) + generated_pattern(4, 0, 9)
                                 + generated_values(1) + default_options() + bytes([0])
                                 + solve(1) + refactor(generated_values(2)) + solve(1)
                                 + refactor(generated_values(3)) + solve(2))

    yield "nonfinite_values", (header(n, 4, 2) + explicit_pattern(tridiagonal_columns(n))
                               + explicit_values([INF] + values_tags[1:]) + default_options() + bytes([0])
                               + bytes([REBUILD]) + explicit_values(values_tags) + default_options() + bytes([1])
                               + solve(1))


def main():
    CORPUS.mkdir(exist_ok=True)
    for name, data in seeds():
        (CORPUS / name).write_bytes(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
