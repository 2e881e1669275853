#pragma once

#include <string>
#include <unordered_map>

// Failure of a NameMap lookup. Carries one message.
class NameMapExcep
{
public:
    explicit NameMapExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// A hash map from string keys to values. Asking for a key that is not held is an
// error (NameMapExcep), so callers test with isInserted first when a miss is normal.
template <class T> class NameMap
{
public:
    NameMap() {}

    // Sets the value of the key, replacing a value already held.
    void insert(const std::string& key, const T& value) { map[key] = value; }

    bool isInserted(const std::string& key) const { return map.find(key) != map.end(); }

    // Throws NameMapExcep "key '<key>' not found" for a key that is not held.
    const T& getValue(const std::string& key) const
    {
        auto it = map.find(key);
        if (it == map.end())
            throw NameMapExcep("key '" + key + "' not found");
        return it->second;
    }
    T& getValue(const std::string& key)
    {
        auto it = map.find(key);
        if (it == map.end())
            throw NameMapExcep("key '" + key + "' not found");
        return it->second;
    }

    size_t size() const { return map.size(); }

private:
    std::unordered_map<std::string, T> map;
};
