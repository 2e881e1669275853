#pragma once

#include <string>

class IdentifierRenamer;

// The shipped texts of the GPU programs become device code, so each is checked against the
// checksum list the resource tool wrote beside them ("data/obs_checksums.sha256" under the
// resources directory: "<SHA-256>  <path below the directory>" per file) before it is decoded.
// A file the list does not name, or whose bytes do not match, throws Vestra::Exception
// "GPU resource 'NAME' (PATH) is damaged: its checksum does not match
// data/obs_checksums.sha256." (or "... is not in data/obs_checksums.sha256."), NAME being the
// logical name; reading and decoding fail as readObsResourceFile's do.

// The text of a resource read by a fixed path below the resources directory ("data/MSMK").
std::string readCheckedResourceFile(const std::string& resources_dir,
                                    const std::string& relative_path);

// The text of a resource stored under "data/obs" by its logical name (loadObsResource's).
std::string loadCheckedObsResource(const std::string& resources_dir,
                                   const std::string& logical_name);

// Passes every name the shipped texts mark for hashing (the resource tool's list) through the
// renamer, which remembers the names it hashed: a generated identifier whose hashed form meets
// one of them, before or after, is refused with the renamer's collision error instead of
// silently becoming the shipped one.
void registerShippedHashedNames(const std::string& resources_dir, const IdentifierRenamer& renamer);
