#!/usr/bin/python3
"""Judges the shortest-form number text written by the StringUtilsShortestForm test.

Arguments: a file of little-endian double bit patterns, the file of our texts for them (one per
line), and the same two files for floats. Python's repr of a double and numpy's repr of a
float32 give the shortest digits that read back as the same value; each is rewritten here into
the expected notation (plain decimal for decimal exponents -6..20, else one digit, the rest
after a point, "e" and the exponent without "+" or leading zeroes; no redundant zeroes or
point) and compared with our text as a whole.
"""

import sys

import numpy as np


def expected_text(reference):
    sign = ""
    if reference[0] == "-":
        sign, reference = "-", reference[1:]
    mantissa, _, exponent = reference.partition("e")
    whole, _, fraction = mantissa.partition(".")
    all_digits = whole + fraction
    stripped = all_digits.lstrip("0")
    digits = stripped.rstrip("0")
    # value = 0.<digits> x 10^point
    point = len(whole) - (len(all_digits) - len(stripped)) + (int(exponent) if exponent else 0)
    if -6 <= point - 1 < 21:
        if point <= 0:
            return sign + "0." + "0" * -point + digits
        if point >= len(digits):
            return sign + digits + "0" * (point - len(digits))
        return sign + digits[:point] + "." + digits[point:]
    rest = "." + digits[1:] if len(digits) > 1 else ""
    return sign + digits[0] + rest + "e" + str(point - 1)


def check(kind, values, references, texts, failures):
    if len(texts) != len(values):
        failures.append("%s: %d texts for %d values" % (kind, len(texts), len(values)))
        return
    for bits, reference, text in zip(values, references, texts):
        if text != reference and text != expected_text(reference):
            failures.append("%s %x: ours %s, shortest %s (expected %s)" %
                            (kind, bits, text, reference, expected_text(reference)))


def main():
    double_bits = np.fromfile(sys.argv[1], dtype="<u8")
    double_texts = open(sys.argv[2]).read().split()
    float_bits = np.fromfile(sys.argv[3], dtype="<u4")
    float_texts = open(sys.argv[4]).read().split()

    double_refs = [repr(v) for v in double_bits.view("<f8").tolist()]
    # str of a float32 scalar is numpy's repr without the type name that numpy 2 adds.
    float_refs = [str(v) for v in float_bits.view("<f4")]

    failures = []
    check("d", double_bits.tolist(), double_refs, double_texts, failures)
    check("f", float_bits.tolist(), float_refs, float_texts, failures)
    print("checked %d doubles and %d floats, %d failures" %
          (len(double_bits), len(float_bits), len(failures)))
    for failure in failures[:20]:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
