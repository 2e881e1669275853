#pragma once

#include "renderer/shaders/HashedName.h"
#include "foundation/StringUtils.h"

#include <string>
#include <unordered_map>
#include <utility>

// Two names "n<i>" whose hashed names are equal. Hashed names keep 32 bits of the hash, so a
// birthday search meets one after some 10^5 names (a fraction of a second); the pair is found
// once per program.
inline const std::pair<std::string, std::string>& hashedNameCollision()
{
    static const std::pair<std::string, std::string> pair = []
    {
        std::unordered_map<std::string, std::string> seen;
        for (uint64_t i = 0;; ++i)
        {
            const std::string name = "n" + StringUtils::toString(i);
            const auto ins = seen.emplace(hashedName(name), name);
            if (!ins.second)
                return std::make_pair(ins.first->second, name);
        }
    }();
    return pair;
}
