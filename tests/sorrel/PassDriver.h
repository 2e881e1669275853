#pragma once

#include "sorrel/nodes/Linker.h"

#include <cstddef>

// The passes over a Linker's top-level items in the machine's order, for the tests until the
// machine itself runs them: binding; folding and coercion to their fixed point; binding with
// check_bindings; the type check; the domain check unless unsafe; inlining and dead-let removal
// to their fixed point; the anonymous functions gathered for the build.
namespace PassDriver
{

struct Options
{
    bool allow_unsafe_operations = false;
    // The rounds of each repeated group; a group still changing the tree after them stops.
    size_t max_rounds = 64;
};

// The number of rounds the repeated groups took, each counted once per run of its body.
struct Rounds
{
    size_t folding = 0;
    size_t inlining = 0;
};

Rounds runPasses(Sorrel::Linker& linker, const Options& options = Options());

// One pass over every top-level item, each with a new payload of the linker and an empty stack;
// answers whether any set tree_changed.
bool runPass(Sorrel::Linker& linker, int32_t operation, bool check_bindings = false);

} // namespace PassDriver
