#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The process-wide Sobol direction-number table, read from "data/dirdata.bin" below the
// installation's base directory. It is a plain run of records, one per dimension from dimension
// 1 on: {d (unused), s (degree of the primitive polynomial), a (its inner coefficients, a1 in
// the most significant of the s - 1 bits), m1 ... ms (initial direction integers)}, all
// little-endian uint32.

// Words of the table taken from the start of the file; a shorter file is refused.
constexpr uint32_t SOBOL_TABLE_NUM_WORDS = 418214;
// Dimensions whose direction numbers the table must provide (dimension 0 needs no record, so
// records 1 ... SOBOL_MAX_DIMENSIONS - 1 are read).
constexpr uint32_t SOBOL_MAX_DIMENSIONS = 21200;
// Direction numbers per dimension: one per bit of a 32-bit Gray code.
constexpr uint32_t SOBOL_NUM_BITS = 32;

// Loads the table once; later calls do nothing, whatever the directory. Takes the table's own
// mutex, so concurrent callers are safe. A file shorter than the table or whose records are not
// direction numbers throws Vestra::Exception "dirdata.bin file was invalid." and leaves the
// table unloaded; the exception of MemoryMappedFile passes through when the file cannot be read.
void loadSobolDirectionNumbers(const std::string& base_dir);

// Deletes the table; the next load reads the file again.
void freeSobolDirectionNumbers();

// The loaded table, or null. Generators read it without locking while it is loaded.
const uint32_t* getSobolDirectionNumbers();

// Copies and checks the first SOBOL_TABLE_NUM_WORDS words of a file's bytes; throws
// "dirdata.bin file was invalid." when they are too few or do not hold SOBOL_MAX_DIMENSIONS - 1
// valid records. Bytes after the table are ignored.
std::unique_ptr<uint32_t[]> readSobolDirectionNumbers(const void* data, uint64_t size);

// Writes the direction numbers of dimensions 0 ... num_dims - 1 (at most SOBOL_MAX_DIMENSIONS)
// from a checked table into by_dim: element 32 d + b is the number for bit b of the Gray code
// (b = 0 is the most significant bit's number, 2^31 in dimension 0).
void buildSobolDirectionNumbers(const uint32_t* table, uint32_t num_dims, uint32_t* by_dim);
