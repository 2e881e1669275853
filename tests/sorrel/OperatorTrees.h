#pragma once

// Generated expression trees over the operators, for the tests that folding never changes a
// result: per type a program of functions t0, t1, ... of three arguments x0, x1, x2, each with
// one argument tuple of random values. The trees mix every operator of the type (+, -, *,
// unary minus, the bit operators and shifts on integers, comparisons, && || ! and if),
// literals and arguments; products of sums (a * b + c among them) test that no contraction
// happens.

#include "sorrel/types/Type.h"
#include "sorrel/values/Value.h"

#include <string>
#include <vector>

namespace SorrelTest
{

struct OperatorTreeBatch
{
    std::string type_name; // as written in source
    Sorrel::TypeRef type;
    std::string source;
    // The functions "t" + i and their argument tuples.
    std::vector<std::string> names;
    std::vector<Sorrel::TypeRef> return_types;
    std::vector<std::vector<Sorrel::ValueRef>> args;
    // OpenCL C gives the same results: no signed integer overflow can make them differ (the
    // written list: signed overflow is undefined in OpenCL C).
    bool opencl_defined;
};

// The batch's types: int16, int, int64, uint, uint64, float, double, vector<float, 4> and
// vector<int, 4>.
constexpr size_t num_operator_tree_types = 9;

// The batch of the type's index, with trees_per_type trees, from a seed of its own.
OperatorTreeBatch operatorTreeBatch(size_t type_index, size_t trees_per_type);

} // namespace SorrelTest
