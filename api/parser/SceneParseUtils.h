#pragma once

#include "api/host/Reference.h"
#include "api/scene/Rotation.h"
#include "api/host/String.h"
#include "foundation/Matrix2d.h"
#include "foundation/Matrix3d.h"
#include "foundation/Vec2d.h"
#include "foundation/Vec3d.h"

#include <pugixml.hpp>

#include <cstdint>
#include <string>

namespace Vestra
{

// A value of an XML element that could not be read. Carries one message, which ends with the
// element-context text of the element at fault.
class SceneParseUtilsExcep
{
public:
    explicit SceneParseUtilsExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

} // namespace Vestra

// Typed readers of elements and of named child elements. Each returns what it read or throws
// Vestra::SceneParseUtilsExcep; none keeps state, so any thread may call them on a document
// that nothing changes. Child lookups take the first child of the name (case-sensitive); white
// space is tab, line feed, carriage return and space only. A successful read of a number,
// truth value, vector or matrix scans the document's text in place and allocates nothing.
namespace SceneParseUtils
{

// A list of child names ended by a null entry.
typedef const char* const* NameList;

// "  (In element 'a / b / c'):\n" followed by the element printed as XML, cut to its first 80
// bytes plus "..." when longer.
Vestra::String getElementContext(pugi::xml_node element);

// The element's first text or CDATA child's value, unchanged; "" when there is none. Points
// into the document.
const char* getElementText(pugi::xml_node element);

int32_t parseInt(pugi::xml_node element);
int32_t getChildInt(pugi::xml_node element, const char* name);
int32_t getChildIntOrDefault(pugi::xml_node element, const char* name, int32_t default_value);
// The same messages for a signed 64-bit value.
int64_t getChildInt64(pugi::xml_node element, const char* name);

// Its messages carry no element context: callers add the one they mean.
uint32_t parseUInt(const char* text);
uint32_t getChildUInt(pugi::xml_node element, const char* name);

double parseReal(pugi::xml_node element);
double getChildReal(pugi::xml_node element, const char* name);
double getChildRealOrDefault(pugi::xml_node element, const char* name, double default_value);

// True when the text after leading white space begins with "true", false when it begins with
// "false"; nothing behind the word is looked at.
bool parseBool(pugi::xml_node element);
bool getChildBool(pugi::xml_node element, const char* name);
bool getChildBoolOrDefault(pugi::xml_node element, const char* name, bool default_value);

// The child's text, untrimmed: all its text and CDATA sections joined. A present child without
// text gives "", not the default.
Vestra::String getChildString(pugi::xml_node element, const char* name);
Vestra::String getChildStringOrDefault(pugi::xml_node element, const char* name,
                                       const char* default_value);

pugi::xml_node getChildElement(pugi::xml_node element, const char* name);

// Every child node, text included, must carry a name from the list.
void checkForUnexpectedElements(pugi::xml_node element, NameList names);
// Exactly one child node, named from the list.
void checkChildElements(pugi::xml_node element, NameList names);

// Number lists: white-space separated numbers, a single "f" or "F" allowed behind each; a
// comma separates nothing.
Vec2d getChildVec2(pugi::xml_node element, const char* name);
Vec3d getChildVec3(pugi::xml_node element, const char* name);
// Four numbers row by row; text after the fourth is ignored.
Matrix2d getChildMatrix2(pugi::xml_node element, const char* name);
// Nine numbers row by row from the optional child; the default when the child is missing.
Matrix3d parseMatrix3(pugi::xml_node element, const char* name, const Matrix3d& default_value);

// A rotation element holding exactly one "matrix" (nine numbers) or "axis_rotation" ("axis"
// and "angle" in radians, in either order).
Vestra::Reference<Vestra::Rotation> parseRotation(pugi::xml_node rotation_element);
// The child read as a rotation element, or an identity MatrixRotation when it is missing.
Vestra::Reference<Vestra::Rotation> getChildRotationOrIdentity(pugi::xml_node element,
                                                               const char* name);

// The number-list scan behind the vector readers: white space, then up to `count` numbers.
// Returns how many numbers were read; `rest_is_blank` tells whether only white space follows
// the last one read.
size_t parseNumberList(const char* text, size_t length, double* out, size_t count,
                       bool& rest_is_blank);

} // namespace SceneParseUtils
