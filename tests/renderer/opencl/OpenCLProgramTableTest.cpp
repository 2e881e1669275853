/*
 * Runs scripted cases against OpenCLProgramTable: the steps of a case change a fresh table, then
 * its expectations question the result. Every answer becomes a string, with a handle given by the
 * tag it was made under, so that lookups, flags, names and counts go through one comparison. The
 * runner keeps its own reference to each handle it makes, which lets it ask later whether the
 * table still holds that handle. A separate test shows that a handle found in a table stays usable
 * after the table is destroyed.
 */
#include "renderer/opencl/OpenCLProgramTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace
{

// Platform ids are only keys to the table.
cl_platform_id platformNo(uintptr_t n)
{
    return reinterpret_cast<cl_platform_id>(n);
}

// One step of a case: a store, a resize or an invalidation. Handles are named by a tag of the
// case; the handle's own name is given where it is made.
struct Step
{
    enum Kind
    {
        Resize,
        Generic,
        Specialised,
        Main,
        Invalidate
    } kind;
    int index = 0;    // entry (Generic, Specialised), or count (Resize)
    int platform = 0; // platform number
    std::string tag;  // the handle stored
    std::string name; // the handle's name (Generic, Specialised, Main), or the name invalidated
    // Read by Generic steps only; the other helpers leave it false.
    bool transmittance = false;
};

// The new number of entries travels in the index field, which the Resize step does not need for
// anything else.
Step resize(int count)
{
    return {Step::Resize, count, 0, "", "", false};
}
Step generic(int index, int platform, const std::string& tag, const std::string& name,
             bool transmittance = false)
{
    return {Step::Generic, index, platform, tag, name, transmittance};
}
// The name goes into the handle alone. The table finds specialised programs by the name of the
// entry's generic program, so a case may pass "" or a misleading name here.
Step specialised(int index, int platform, const std::string& tag, const std::string& name)
{
    return {Step::Specialised, index, platform, tag, name, false};
}
Step mainProgram(int platform, const std::string& tag)
{
    return {Step::Main, 0, platform, tag, "main", false};
}
Step invalidate(const std::string& name)
{
    return {Step::Invalidate, 0, 0, "", name, false};
}

// What the table answers afterwards: the tag found ("" for null), or another fact.
struct Expect
{
    enum Kind
    {
        FindGeneric, // platform, name -> tag
        FindSpecialised,
        GetMain,       // platform -> tag
        Valid,         // tag -> "1" / "0"
        Held,          // tag -> "1" while the table holds the handle, else "0"
        EntryName,     // index -> name
        Transmittance, // index -> "1" / "0"
        Count,         // -> number of entries
    } kind;
    // A platform number for the three lookups and an entry index for EntryName and Transmittance;
    // the other kinds leave it 0.
    int platform_or_index = 0;
    std::string key; // name or tag
    std::string answer;
};

// An empty tag expects the lookup to return null, so a case must not use "" as the tag of a
// handle.
Expect findGeneric(int platform, const std::string& name, const std::string& tag)
{
    return {Expect::FindGeneric, platform, name, tag};
}
Expect findSpecialised(int platform, const std::string& name, const std::string& tag)
{
    return {Expect::FindSpecialised, platform, name, tag};
}
Expect getMain(int platform, const std::string& tag)
{
    return {Expect::GetMain, platform, "", tag};
}
// Reads the flag from the handle itself and not through the table, so it also works for a handle
// that the table has dropped.
Expect valid(const std::string& tag, bool v)
{
    return {Expect::Valid, 0, tag, v ? "1" : "0"};
}
// Tells whether the table still has a reference, which is how the cases observe that a replaced or
// dropped handle was released.
Expect held(const std::string& tag, bool h)
{
    return {Expect::Held, 0, tag, h ? "1" : "0"};
}
Expect entryName(int index, const std::string& name)
{
    return {Expect::EntryName, index, "", name};
}
Expect transmittance(int index, bool t)
{
    return {Expect::Transmittance, index, "", t ? "1" : "0"};
}
Expect count(int n)
{
    return {Expect::Count, 0, "", std::to_string(n)};
}

struct Case
{
    const char* what;
    std::vector<Step> steps;
    std::vector<Expect> expect;
};

TEST(OpenCLProgramTableTest, StoresLookupsAndInvalidation)
{
    // For shared names, platform 1 is looked up as "glass": entry 0 has a build for platform 2
    // only, so the search goes on to entry 1 and returns "b", never reaching "c". For
    // invalidation, entries 0 and 1 are both "phong", so s01, s02 and s13 lose their flag whatever
    // their platform, while s21 under "diffuse" keeps it. The cleared handles can still be found;
    // only their flag has changed.
    const Case cases[] = {
        {"an empty table finds nothing",
         {},
         {count(0), getMain(1, ""), findGeneric(1, "diffuse", ""), findGeneric(1, "", ""),
          findSpecialised(1, "diffuse", "")}},
        {"a second generic program for an entry and platform replaces the first and renames it",
         {resize(1), generic(0, 1, "a", "diffuse", true), generic(0, 1, "b", "phong", false)},
         {held("a", false), held("b", true), entryName(0, "phong"), transmittance(0, false),
          findGeneric(1, "phong", "b"), findGeneric(1, "diffuse", "")}},
        {"entries of one name share builds: the first with a build for the platform serves",
         {resize(3), generic(0, 2, "a", "glass"), generic(1, 1, "b", "glass"),
          generic(2, 1, "c", "glass")},
         {findGeneric(1, "glass", "b"), findGeneric(2, "glass", "a"), findGeneric(3, "glass", "")}},
        {"names compare byte for byte",
         {resize(1), generic(0, 1, "a", "glass")},
         {findGeneric(1, "Glass", ""), findGeneric(1, "glass ", ""), findGeneric(1, "glas", "")}},
        {"specialised programs are found by the generic program's name",
         {resize(2), specialised(0, 1, "s", "ignored"), generic(0, 1, "g", "phong"),
          generic(1, 1, "h", "phong"), specialised(1, 2, "t", "phong")},
         {findSpecialised(1, "phong", "s"), findSpecialised(2, "phong", "t"),
          findSpecialised(1, "ignored", ""), findGeneric(1, "phong", "g")}},
        {"invalidation clears the flags of every specialised handle of the name and keeps them",
         {resize(3), generic(0, 1, "g0", "phong"), generic(1, 1, "g1", "phong"),
          generic(2, 1, "g2", "diffuse"), specialised(0, 1, "s01", ""),
          specialised(0, 2, "s02", ""), specialised(1, 3, "s13", ""), specialised(2, 1, "s21", ""),
          invalidate("phong")},
         {valid("s01", false), valid("s02", false), valid("s13", false), valid("s21", true),
          valid("g0", true), valid("g1", true), findSpecialised(1, "phong", "s01"),
          findSpecialised(3, "phong", "s13"), held("s01", true)}},
        {"invalidating a name no entry has changes nothing",
         {resize(1), generic(0, 1, "g", "phong"), specialised(0, 1, "s", ""), invalidate("diffuse"),
          invalidate("")},
         {valid("s", true), valid("g", true)}},
        {"a new specialised program replaces an invalidated one",
         {resize(1), generic(0, 1, "g", "phong"), specialised(0, 1, "s", ""), invalidate("phong"),
          specialised(0, 1, "t", "")},
         {held("s", false), valid("t", true), findSpecialised(1, "phong", "t")}},
        {"shrinking releases the dropped entries' handles; main programs stay",
         {resize(3), generic(0, 1, "a", "x"), generic(2, 1, "c", "z"), specialised(2, 1, "s", ""),
          mainProgram(1, "m"), resize(1)},
         {count(1), held("a", true), held("c", false), held("s", false), findGeneric(1, "z", ""),
          getMain(1, "m")}},
        {"resizing to 0 clears every entry but not the main programs",
         {resize(2), generic(1, 1, "a", "x"), mainProgram(1, "m"), mainProgram(2, "n"), resize(0)},
         {count(0), held("a", false), getMain(1, "m"), getMain(2, "n"), getMain(3, "")}},
        {"growing adds unnamed entries that lookups skip",
         {resize(1), generic(0, 1, "a", "x"), resize(4)},
         {count(4), entryName(3, ""), transmittance(3, false), findGeneric(1, "", ""),
          findGeneric(1, "x", "a")}},
        {"a main program per platform, replaced in place",
         {mainProgram(1, "m"), mainProgram(2, "n"), mainProgram(1, "o")},
         {getMain(1, "o"), getMain(2, "n"), held("m", false), count(0)}},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new table for each case, so no entry or main program carries over to the next.
        OpenCLProgramTable table;
        // Every handle made in the case, by tag; the table's references are the others.
        std::map<std::string, RefPtr<OpenCLProgramHandle>> handles;
        // Makes the handle of a step and files it under the step's tag. The handles have no
        // program behind them, as these cases look only at names, flags and references.
        auto make = [&](const Step& s)
        {
            RefPtr<OpenCLProgramHandle> h = new OpenCLProgramHandle(s.name, nullptr);
            // Tags must be unique within a case: a second handle under the same tag would push the
            // first out of the map, and nothing could be asked about it any more.
            handles[s.tag] = h;
            // The returned reference ends with the statement that stores it. After a step, a
            // handle is therefore counted once for the map and once more for the table if that
            // holds it.
            return h;
        };
        for (const Step& s : c.steps)
        {
            switch (s.kind)
            {
            case Step::Resize:
                table.resize(s.index);
                break;
            case Step::Generic:
                table.setGenericProgram(s.index, platformNo(s.platform), make(s), s.transmittance);
                break;
            case Step::Specialised:
                table.setSpecialisedProgram(s.index, platformNo(s.platform), make(s));
                break;
            case Step::Main:
                table.setMainProgram(platformNo(s.platform), make(s));
                break;
            case Step::Invalidate:
                table.invalidateSpecialisedPrograms(s.name);
                break;
            }
        }
        // Turns a handle back into its tag by identity, not by name, because several handles of a
        // case can share a name. Null gives "", and a handle that the case did not make gives a
        // text that no expectation uses.
        auto tagOf = [&](const RefPtr<OpenCLProgramHandle>& h) -> std::string
        {
            for (const auto& entry : handles)
                if (entry.second == h)
                    return entry.first;
            return h.isNull() ? "" : "(unknown handle)";
        };
        for (const Expect& e : c.expect)
        {
            // Computed for every kind, but used by the three lookups only; for an index or a tag
            // the value is ignored.
            const cl_platform_id p = platformNo(e.platform_or_index);
            std::string answer;
            switch (e.kind)
            {
            case Expect::FindGeneric:
                answer = tagOf(table.findGenericProgram(p, e.key));
                break;
            case Expect::FindSpecialised:
                answer = tagOf(table.findSpecialisedProgram(p, e.key));
                break;
            case Expect::GetMain:
                answer = tagOf(table.getMainProgram(p));
                break;
            case Expect::Valid:
                // at() throws for a tag that no step made, so a typing error in a case does not
                // add a null handle to the map.
                answer = handles.at(e.key)->isValid() ? "1" : "0";
                break;
            case Expect::Held:
                // The map accounts for one reference. A count of 2 means that the table holds the
                // handle, and after a replacement or a shrink it falls to 1, which gives "0".
                answer = handles.at(e.key)->getRefCount() > 1 ? "1" : "0";
                break;
            case Expect::EntryName:
                answer = table.getProgramName(e.platform_or_index);
                break;
            case Expect::Transmittance:
                answer = table.hasTransmittanceKernel(e.platform_or_index) ? "1" : "0";
                break;
            case Expect::Count:
                answer = std::to_string(table.getNumMaterials());
                break;
            }
            // The loop variable refers to the element itself, so its distance from the start of
            // the vector is the position of the failed expectation, counted from 0.
            EXPECT_EQ(answer, e.answer) << "expectation " << (&e - c.expect.data());
        }
    }
}

TEST(OpenCLProgramTableTest, HandlesOutliveTheTable)
{
    // Declared outside the block, so that it outlives the table made inside.
    RefPtr<OpenCLProgramHandle> found;
    {
        OpenCLProgramTable table;
        table.resize(1);
        // No reference is kept here: until the lookup below, the table alone keeps the handle
        // alive.
        table.setGenericProgram(0, platformNo(1), new OpenCLProgramHandle("phong", nullptr), true);
        found = table.findGenericProgram(platformNo(1), "phong");
        ASSERT_TRUE(found.nonNull());
        // One reference for the table and one for found, so the lookup hands out a share of its
        // own and not a borrowed pointer.
        EXPECT_EQ(found->getRefCount(), 2);
        EXPECT_TRUE(table.hasTransmittanceKernel(0));
    }
    // The table gave up its reference when it was destroyed, and the handle now belongs to found
    // alone.
    EXPECT_EQ(found->getRefCount(), 1);
    EXPECT_EQ(found->name, "phong");
    // Destroying the table is not an invalidation: the flag stays set for whoever still uses the
    // handle.
    EXPECT_TRUE(found->isValid());
}

} // namespace
