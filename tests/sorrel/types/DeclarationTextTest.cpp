// The declaration texts of structures and tuples: the source definition, the OpenCL C typedefs
// and constructors, with and without comments and renaming, and clang's judgement of a file of
// them.
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/base/BaseException.h"
#include "tests/sorrel/TypeBuilders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace Sorrel;
using namespace TypeBuilders;

namespace
{

// Builds the structure as its concrete type, because the tests call declaration methods on it
// directly; structT gives a general TypeRef, which would have to be cast first.
RefPtr<StructureType> structure(const std::string& name, const std::vector<TypeRef>& types,
                                const std::vector<std::string>& names)
{
    return new StructureType(name, types, names);
}

// The same for tuples, in place of tupleT.
RefPtr<TupleType> tuple(const std::vector<TypeRef>& types)
{
    return new TupleType(types);
}

// With no components the braces stay empty and the constructor takes no parameters. Its name is
// the structure's name, then the component types between two underscores, so an empty list leaves
// "E__".
TEST(StructureDeclarations, EmptyStructure)
{
    const RefPtr<StructureType> e = structure("E", {}, {});
    const EmitOpenCLCodeParams params;
    EXPECT_EQ(e->definitionString(), "struct E\n{\n}\n");
    EXPECT_EQ(e->OpenCLCDefinition(params), "typedef struct E\n{\n} E;\n\n");
    EXPECT_EQ(e->OpenCLCConstructor(params, false), "E E__() { E s_; return s_; }\n\n");
    EXPECT_EQ(e->OpenCLCConstructor(params, true),
              "// Constructor for E\nE E__() { E s_; return s_; }\n\n");
}

// Components are separated by commas with none after the last, so a single component has none. A
// qualifier such as __global is written before its type.
TEST(StructureDeclarations, SourceDefinition)
{
    EXPECT_EQ(structure("vec3", {vectorT(floatT(), 3)}, {"v"})->definitionString(),
              "struct vec3\n{\n\tvector<float, 3> v\n}\n");
    EXPECT_EQ(structure("P", {floatT(), qualified(arrayT(intT(), 2), "__global"), stringT()},
                        {"a", "b", "c"})
                  ->definitionString(),
              "struct P\n{\n\tfloat a,\n\t__global array<int, 2> b,\n\tstring c\n}\n");
}

// A structure component arrives as a const pointer and the constructor copies what it points to,
// so b is assigned from *b while the float a is assigned directly. The two spaces before b belong
// to the expected text.
TEST(StructureDeclarations, ComponentPassedByPointer)
{
    const TypeRef vec3 = structT("vec3", {vectorT(floatT(), 3)}, {"v"});
    const RefPtr<StructureType> s = structure("S", {floatT(), vec3}, {"a", "b"});
    const EmitOpenCLCodeParams params;
    EXPECT_EQ(s->OpenCLCDefinition(params), "typedef struct S\n{\n\tfloat a;\n\tvec3 b;\n} S;\n\n");
    EXPECT_EQ(s->OpenCLCConstructor(params, false),
              "S S_float__vec3_(float a, const vec3* const  b) { S s_; s_.a = a; s_.b = *b; "
              "return s_; }\n\n");
    EXPECT_EQ(s->OpenCLCConstructor(params, true),
              "// Constructor for S\nS S_float__vec3_(float a, const vec3* const  b) { S s_; "
              "s_.a = a; s_.b = *b; return s_; }\n\n");
}

// The names that OpenCL C reserves are modified where the structure writes them: its own name
// (also as the type of every use), its component names in the definition, the constructor's
// parameters and assignments; the constructor's name comes from the unchanged name.
TEST(StructureDeclarations, ReservedNamesAreModified)
{
    // Both the structure's name and its first component's name are reserved words; the component t
    // is not, and so shows that other names stay as they are.
    const RefPtr<StructureType> s =
        structure("half", {floatT(), tupleT({intT(), intT()})}, {"float", "t"});
    EmitOpenCLCodeParams params;
    params.names_to_rename = openCLReservedWords();
    EXPECT_EQ(s->OpenCLCDefinition(params),
              "typedef struct half_MODIFIED_\n{\n\tfloat float_MODIFIED_;\n\ttuple_int__int_ t;\n} "
              "half_MODIFIED_;\n\n");
    EXPECT_EQ(s->OpenCLCConstructor(params, true),
              "// Constructor for half\nhalf_MODIFIED_ half_float__tuple_int__int__(float "
              "float_MODIFIED_, const tuple_int__int_* const  t) { half_MODIFIED_ s_; "
              "s_.float_MODIFIED_ = float_MODIFIED_; s_.t = *t; return s_; }\n\n");
    // No parameters are passed here, yet the name is modified, so a use of the type matches its
    // typedef. A tuple's name is built from the unchanged name instead, as the next check shows.
    EXPECT_EQ(s->OpenCLCType(), "half_MODIFIED_");
    EXPECT_EQ(tupleT({s, intT()})->OpenCLCType(), "tuple_half__int_");
    EXPECT_EQ(makeModifiedName(params.names_to_rename, "half"), "half_MODIFIED_");
    EXPECT_EQ(makeModifiedName(params.names_to_rename, "halves"), "halves");
}

// The reserved words: OpenCL C's keywords, qualifiers and built-in type names, and the vector
// types of its ten scalar types in the five widths.
TEST(StructureDeclarations, ReservedWords)
{
    const std::set<std::string>& words = openCLReservedWords();
    // The two parts must not overlap, since a set would count a shared word once and fall short of
    // 124. Ten scalar types in five widths give the 50.
    EXPECT_EQ(words.size(), 74u + 50u);
    for (const char* w : {"__OPENCL_VERSION__", "kernel", "__kernel", "half", "pipe", "uniform",
                          "read_write", "cl_mem_fence_flags", "_Imaginary", "uchar16", "double3",
                          "long8", "ushort2", "float4"})
        EXPECT_EQ(words.count(w), 1u) << w;
    // Near misses: the scalar name uchar is not listed, half has no vector forms here although
    // half itself is reserved, and 1 and 5 are not vector widths.
    for (const char* w : {"uchar", "float1", "half2", "bool", "main", "float5"})
        EXPECT_EQ(words.count(w), 0u) << w;
}

// Only the direct components that are tuples are returned, in order and with repeats: tuple<float,
// float> appears twice. The tuple<char> inside structure T is not listed, nor is the tuple<int>
// inside the last component.
TEST(StructureDeclarations, DependentTupleTypes)
{
    const TypeRef pair = tupleT({floatT(), floatT()});
    const TypeRef nested = tupleT({tupleT({intT()})});
    const RefPtr<StructureType> s = structure("S",
                                              {pair, intT(), tupleT({floatT(), floatT()}),
                                               structT("T", {tupleT({charT()})}, {"c"}), nested},
                                              {"a", "b", "c", "d", "e"});
    std::vector<std::string> texts;
    for (const RefPtr<TupleType>& t : s->getDependentTupleTypes())
        texts.push_back(t->toString());
    EXPECT_EQ(texts, (std::vector<std::string>{"tuple<float, float>", "tuple<float, float>",
                                               "tuple<tuple<int>>"}));
    EXPECT_TRUE(structure("E", {}, {})->getDependentTupleTypes().empty());
}

// The typedef names an anonymous struct whose fields are numbered from 0. The constructor's name
// is the type's name with "_cnstr" added, so "tuple_float__int_" gives "tuple_float__int__cnstr";
// the comment line uses the source form of the type.
TEST(TupleDeclarations, DefinitionAndConstructor)
{
    const RefPtr<TupleType> t = tuple({floatT(), intT()});
    EXPECT_EQ(t->OpenCLCDefinition(false),
              "typedef struct\n{\n\tfloat field_0;\n\tint field_1;\n} tuple_float__int_;\n\n");
    EXPECT_EQ(
        t->OpenCLCDefinition(true),
        "// Definition of tuple tuple<float, int>\ntypedef struct\n{\n\tfloat field_0;\n\tint "
        "field_1;\n} tuple_float__int_;\n\n");
    EXPECT_EQ(t->OpenCLCConstructor(false),
              "tuple_float__int_ tuple_float__int__cnstr(float field_0, int field_1) { "
              "tuple_float__int_ s_; s_.field_0 = field_0; s_.field_1 = field_1; return s_; }\n\n");
    EXPECT_EQ(t->OpenCLCConstructor(true),
              "// Constructor for tuple<float, int>\ntuple_float__int_ "
              "tuple_float__int__cnstr(float field_0, int field_1) { tuple_float__int_ s_; "
              "s_.field_0 = field_0; s_.field_1 = field_1; return s_; }\n\n");
}

// Structures and tuples as components both come by pointer, and each is dereferenced in its
// assignment, as in structure constructors.
TEST(TupleDeclarations, ComponentsPassedByPointer)
{
    const RefPtr<TupleType> t =
        tuple({structT("vec3", {vectorT(floatT(), 3)}, {"v"}), tupleT({uintT(64)})});
    EXPECT_EQ(t->OpenCLCConstructor(false),
              "tuple_vec3__tuple_uint64__ tuple_vec3__tuple_uint64___cnstr(const vec3* const  "
              "field_0, const tuple_uint64_* const  field_1) { tuple_vec3__tuple_uint64__ s_; "
              "s_.field_0 = *field_0; s_.field_1 = *field_1; return s_; }\n\n");
}

// The texts fail where a component has no OpenCL C type.
TEST(Declarations, ComponentsWithoutOpenCLCTypes)
{
    // Runs f and returns the text of what it throws. If nothing is thrown, the fixed text returned
    // matches no expected message, so the comparison fails.
    auto message = [](const std::function<void()>& f)
    {
        try
        {
            f();
        }
        catch (const BaseException& e)
        {
            return e.what();
        }
        return std::string("no exception");
    };
    const EmitOpenCLCodeParams params;
    // The failure comes from the component, not the structure: a closure, a map and an 8-bit int
    // each stop the text with a message of their own, the last one from the constructor.
    const RefPtr<StructureType> s = structure("S", {functionT({}, intT())}, {"f"});
    EXPECT_EQ(message([&] { s->OpenCLCDefinition(params); }),
              "Function (closure) types not supported for OpenCL C emission");
    EXPECT_EQ(message([&] { tuple({mapT(intT(), intT())})->OpenCLCDefinition(false); }),
              "No OpenCL C type for 'map<int, int>'.");
    EXPECT_EQ(message([&] { tuple({intT(8)})->OpenCLCConstructor(false); }),
              "No OpenCL type for int with num bits=8");
}

// clang-15 compiles a file of such declarations with a kernel that calls every constructor.
TEST(Declarations, ClangAcceptsTheTexts)
{
    const TypeRef vec3 = structT("vec3", {vectorT(floatT(), 3)}, {"v"});
    const RefPtr<TupleType> pair = tuple({floatT(), intT()});
    // Its second component is the same tuple type as pair, and so is T's first component. One
    // typedef of it, from pair, serves all three uses.
    const RefPtr<TupleType> nested = tuple({vec3, tupleT({floatT(), intT()}), uintT(16)});
    const RefPtr<StructureType> s = structure("S", {floatT(), vec3}, {"a", "b"});
    const RefPtr<StructureType> t = structure(
        "T", {tupleT({floatT(), intT()}), doubleT(), vectorT(intT(64), 4)}, {"p", "d", "l"});
    const RefPtr<StructureType> e = structure("E", {}, {});
    // The same object as vec3, seen as its concrete type so that its declaration texts can be
    // asked for.
    const RefPtr<StructureType> v = static_cast<StructureType*>(vec3.getPointer());
    const EmitOpenCLCodeParams params;
    // T has a double component, and under OpenCL C 1.2 double belongs to this optional extension.
    std::string source = "#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n";
    // C needs a type declared before it is used, so vec3 and pair come before S, T and the nested
    // tuple that contain them. The constructors follow once all the types exist.
    source += v->OpenCLCDefinition(params) + pair->OpenCLCDefinition(true) +
              s->OpenCLCDefinition(params) + t->OpenCLCDefinition(params) +
              e->OpenCLCDefinition(params) + nested->OpenCLCDefinition(true);
    source += v->OpenCLCConstructor(params, true) + pair->OpenCLCConstructor(true) +
              s->OpenCLCConstructor(params, true) + t->OpenCLCConstructor(params, false) +
              e->OpenCLCConstructor(params, false) + nested->OpenCLCConstructor(true);
    // The kernel calls all six constructors by their expected names, passing addresses where a
    // component goes by pointer. The variables are const, so the constructors must take pointers
    // to const. The sum then reads fields through the nested types, which checks their names as
    // well.
    source += "__kernel void k(__global float* out)\n{\n"
              "\tconst vec3 v = vec3_vector_float__3__((float3)(1.0f, 2.0f, 3.0f));\n"
              "\tconst tuple_float__int_ p = tuple_float__int__cnstr(4.0f, 5);\n"
              "\tconst S s = S_float__vec3_(6.0f, &v);\n"
              "\tconst T t = T_tuple_float__int___double__vector_int64__4__(&p, 7.0, (long4)(8));\n"
              "\tconst E e = E__();\n"
              "\tconst tuple_vec3__tuple_float__int___uint16_ n =\n"
              "\t\ttuple_vec3__tuple_float__int___uint16__cnstr(&v, &p, (ushort)9);\n"
              "\tout[0] = s.b.v.z + t.p.field_0 + (float)t.d + (float)t.l.w + n.field_0.v.x +\n"
              "\t\t(float)n.field_1.field_1 + (float)n.field_2;\n"
              "}\n";
    // Creates the directory if it is not there yet; one that already exists is no error.
    std::filesystem::create_directories(VESTRA_TEST_TEMP_DIR);
    // The inner scope closes the file before clang reads it, so the whole text is on disk.
    const std::string path = std::string(VESTRA_TEST_TEMP_DIR) + "/declarations.cl";
    {
        std::ofstream file(path);
        file << source;
    }
    const std::string log = path + ".log";
    // The compiler only checks the source and writes no output file. -Werror makes any warning
    // fail the test, and both output streams go to the log. The single quotes keep a path with
    // spaces in one piece.
    const std::string command = std::string(VESTRA_CLANG_15) +
                                " -x cl -cl-std=CL1.2 -fsyntax-only -Werror '" + path + "' > '" +
                                log + "' 2>&1";
    // Unwritten output would be written twice if the shell were forked with it.
    std::fflush(nullptr);
    const int status = std::system(command.c_str());
    std::ifstream output(log);
    const std::string diagnostics((std::istreambuf_iterator<char>(output)),
                                  std::istreambuf_iterator<char>());
    // On failure the message shows clang's diagnostics together with the source they refer to.
    EXPECT_EQ(status, 0) << diagnostics << "\n" << source;
}

} // namespace
