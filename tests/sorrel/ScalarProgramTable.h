#pragma once

// Whole programs of scalars, lets, destructuring and named constants, with the entry "main"; run
// interpreted, compiled, natively and on PoCL by the tests.

#include "sorrel/values/Value.h"

#include <string>
#include <vector>

namespace SorrelTest
{

using Sorrel::BoolValue;
using Sorrel::DoubleValue;
using Sorrel::FloatValue;
using Sorrel::IntValue;
using Sorrel::TupleValue;
using Sorrel::ValueRef;

// The entry function "main" of each program, its arguments (as the interpreter's values and as
// raw 64-bit words for the compiled code) and the expected value.
struct ProgramCase
{
    const char* name;
    const char* source;
    std::vector<ValueRef> args;
    std::string expected; // the value's text
};

inline std::vector<ProgramCase> programCases()
{
    return {
        {"float literal", "def main() float : 1.5", {}, "1.5f"},
        {"int literal coerced to float", "def main() float : 1", {}, "1.f"},
        {"int literal coerced to double", "def main() double : 3", {}, "3.d"},
        {"argument",
         "def main(float x, float y) float : y",
         {new FloatValue(2.f), new FloatValue(4.5f)},
         "4.5f"},
        {"let of an argument",
         "def main(int n) int : let a = n in a",
         {new IntValue(7, true)},
         "7"},
        {"let chain",
         "def main(double x) double : let a = x  b = a  c = b in c",
         {new DoubleValue(0.25)},
         "0.25d"},
        {"typed let coerced", "def main() float : let float a = 3 in a", {}, "3.f"},
        {"let shadowing an argument",
         "def main(int a) int : let a = 5 in a",
         {new IntValue(9, true)},
         "5"},
        {"let reading an earlier let",
         "def main(bool b) bool : let x = b  y = x in y",
         {new BoolValue(true)},
         "true"},
        {"destructuring",
         "def main(tuple<float, int> t) int : let a, b = t in b",
         {new TupleValue({new FloatValue(1.f), new IntValue(-3, true)})},
         "-3"},
        {"destructuring, first name",
         "def main(tuple<float, int> t) float : let a, b = t in a",
         {new TupleValue({new FloatValue(1.25f), new IntValue(-3, true)})},
         "1.25f"},
        {"named constant", "K = 3\ndef main() int : K", {}, "3"},
        {"named constant coerced to float",
         "float K = 3\ndef main() float : let a = K in a",
         {},
         "3.f"},
        {"named constant of a named constant",
         "K = 2.5d\nL = K\ndef main() double : L",
         {},
         "2.5d"},
        {"nested let blocks",
         "def main(int n) int : let a = n in let b = a in b",
         {new IntValue(11, true)},
         "11"},
    };
}

} // namespace SorrelTest
