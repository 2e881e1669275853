#pragma once

#include <string>
#include <unordered_map>
#include <utility>

// The error of a NameMap lookup. One message, no base class.
class NameMapExcep
{
public:
    explicit NameMapExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// A hash map from string keys to values whose lookup of a missing key is an error rather than
// a silently made entry.
template <class Value> class NameMap
{
public:
    typedef std::unordered_map<std::string, Value> Map;

    bool isInserted(const std::string& key) const { return map.find(key) != map.end(); }

    // Throws NameMapExcep "key '<key>' not found".
    const Value& getValue(const std::string& key) const
    {
        const typename Map::const_iterator it = map.find(key);
        if (it == map.end())
            throw NameMapExcep("key '" + key + "' not found");
        return it->second;
    }

    // Puts value under key, replacing (and so releasing) an earlier value.
    void insert(const std::string& key, const Value& value) { map[key] = value; }

    // Removes the key's entry, if there is one.
    void remove(const std::string& key) { map.erase(key); }

    size_t size() const { return map.size(); }

    typename Map::iterator begin() { return map.begin(); }
    typename Map::iterator end() { return map.end(); }
    typename Map::const_iterator begin() const { return map.begin(); }
    typename Map::const_iterator end() const { return map.end(); }
    typename Map::iterator erase(typename Map::iterator it) { return map.erase(it); }

private:
    Map map;
};
