#include "foundation/SobolDirectionNumbers.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/Lock.h"
#include "foundation/MemoryMappedFile.h"
#include "foundation/Mutex.h"

#include <atomic>
#include <cstring>

namespace
{

Mutex table_mutex;
// Written under table_mutex; the generators read it without the lock, so the release store
// makes the table's contents visible to them along with the pointer.
std::atomic<const uint32_t*> table(nullptr);

const char* const INVALID_MESSAGE = "dirdata.bin file was invalid.";

// A record is valid when it lies inside the table and describes a real primitive-polynomial
// Sobol dimension: degree at least 1, coefficients narrower than s - 1 bits, and each m_i odd
// and below 2^i. Anything else would make the direction numbers meaningless (or, for s = 0,
// read numbers that were never set), so the file counts as corrupt.
bool checkRecords(const uint32_t* words)
{
    uint64_t pos = 0;
    for (uint32_t k = 1; k < SOBOL_MAX_DIMENSIONS; ++k)
    {
        if (pos + 3 > SOBOL_TABLE_NUM_WORDS)
            return false;
        const uint32_t s = words[pos + 1];
        const uint32_t a = words[pos + 2];
        if (s == 0 || pos + 3 + s > SOBOL_TABLE_NUM_WORDS)
            return false;
        if (s <= SOBOL_NUM_BITS && (static_cast<uint64_t>(a) >> (s - 1)) != 0)
            return false;
        const uint32_t* m = words + pos + 3;
        const uint32_t checked = s < SOBOL_NUM_BITS ? s : SOBOL_NUM_BITS;
        for (uint32_t i = 1; i <= checked; ++i)
            if ((m[i - 1] & 1) == 0 || (static_cast<uint64_t>(m[i - 1]) >> i) != 0)
                return false;
        pos += 3 + static_cast<uint64_t>(s);
    }
    return true;
}

} // namespace

std::unique_ptr<uint32_t[]> readSobolDirectionNumbers(const void* data, uint64_t size)
{
    const uint64_t num_bytes = uint64_t{SOBOL_TABLE_NUM_WORDS} * sizeof(uint32_t);
    if (data == nullptr || size < num_bytes)
        throw Vestra::Exception(INVALID_MESSAGE);
    std::unique_ptr<uint32_t[]> words(new uint32_t[SOBOL_TABLE_NUM_WORDS]);
    std::memcpy(words.get(), data, num_bytes);
    if (!checkRecords(words.get()))
        throw Vestra::Exception(INVALID_MESSAGE);
    return words;
}

void loadSobolDirectionNumbers(const std::string& base_dir)
{
    Lock lock(table_mutex);
    if (table.load(std::memory_order_relaxed) != nullptr)
        return;
    MemoryMappedFile file(FileUtils::join(base_dir, "data/dirdata.bin"));
    std::unique_ptr<uint32_t[]> words = readSobolDirectionNumbers(file.fileData(), file.fileSize());
    table.store(words.release(), std::memory_order_release);
}

void freeSobolDirectionNumbers()
{
    Lock lock(table_mutex);
    delete[] table.exchange(nullptr, std::memory_order_acq_rel);
}

const uint32_t* getSobolDirectionNumbers()
{
    return table.load(std::memory_order_acquire);
}

void buildSobolDirectionNumbers(const uint32_t* words, uint32_t num_dims, uint32_t* by_dim)
{
    if (num_dims == 0)
        return;
    for (uint32_t i = 1; i <= SOBOL_NUM_BITS; ++i)
        by_dim[i - 1] = 1u << (SOBOL_NUM_BITS - i);

    // V[i] of the text books is v[i - 1] here.
    const uint32_t* record = words;
    for (uint32_t k = 1; k < num_dims; ++k)
    {
        const uint32_t s = record[1];
        const uint32_t a = record[2];
        const uint32_t* m = record + 3;
        uint32_t* v = by_dim + SOBOL_NUM_BITS * k;
        if (s >= SOBOL_NUM_BITS)
        {
            for (uint32_t i = 1; i <= SOBOL_NUM_BITS; ++i)
                v[i - 1] = m[i - 1] << (SOBOL_NUM_BITS - i);
        }
        else
        {
            for (uint32_t i = 1; i <= s; ++i)
                v[i - 1] = m[i - 1] << (SOBOL_NUM_BITS - i);
            for (uint32_t i = s + 1; i <= SOBOL_NUM_BITS; ++i)
            {
                uint32_t x = v[i - s - 1] ^ (v[i - s - 1] >> s);
                for (uint32_t j = 1; j < s; ++j)
                    if ((a >> (s - 1 - j)) & 1)
                        x ^= v[i - j - 1];
                v[i - 1] = x;
            }
        }
        record += 3 + s;
    }
}
