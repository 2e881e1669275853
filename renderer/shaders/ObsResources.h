#pragma once

#include <map>
#include <string>

// The shipped texts of the GPU programs (kernel sources, support code, GPU library sources) are
// stored scrambled in the resources directory: each file holds the 32-bit little-endian words of
// StringScrambler::scramble of its text. tools/make_obs_resources.cpp writes them at build time.

// The text of one scrambled file. Throws Vestra::Exception: "Could not open '" + path + "' for
// reading: " + the cause; "invalid file length for file '" + path + "'" when the length is not a
// whole number of words; the scrambler's "String decode error" for words that decode to nothing.
std::string readObsResourceFile(const std::string& path);

// The text of the bytes of a scrambled file read from path (named in the messages), with the
// failures above but the first.
std::string decodeObsResource(const std::string& bytes, const std::string& path);

// The path of a resource under resources_dir: "data/obs/" + the upper-case hexadecimal of the
// XXH64 (seed obsFileNameSeed) of the logical name's file name (the part after the last "/" or
// "\"), so "a/b/c.txt" and "c.txt" name one file.
std::string obsResourcePath(const std::string& resources_dir, const std::string& logical_name);

// readObsResourceFile of obsResourcePath, except that the decoding errors name the logical name
// ("invalid file length for file 'diffuse.srl'"), not the stored file's hashed one. Reads and
// decodes the file again on every call.
std::string loadObsResource(const std::string& resources_dir, const std::string& logical_name);

// The logical name of the resource that lists every name the shipped texts mark with "$", one
// per line (written by the resource tool beside the texts).
constexpr const char* shipped_hashed_names_resource = "shipped_hashed_names.txt";

// The text with every "$" followed by an identifier (a letter or "_", then letters, digits and
// "_") replaced by the hashedName of the identifier: how the shipped texts are written with
// plain names and stored with the hashed ones. A "$" not followed by an identifier stays.
//
// Hashed names keep 32 bits, so the names met are recorded in seen (hashed form to name, shared
// over all the texts of one build) and a second name with the same hashed form throws
// Vestra::Exception "Hashed name collision between 'a' and 'b'."; so does a marked name that
// the identifier renamer never renames (it would be hashed here and kept in generated code):
// "'" + name + "' is never renamed: write it without '$'.".
std::string expandHashedNameMarks(const std::string& text,
                                  std::map<std::string, std::string>& seen);
