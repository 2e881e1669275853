#include "sorrel/nodes/CharLiteral.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/values/Value.h"

#include "foundation/StringUtils.h"
#include "foundation/UTF8Utils.h"

#include <llvm/IR/Constants.h>

namespace Sorrel
{

namespace
{

// The quoted text of a one-byte character that both the language and C write with an escape;
// empty for another byte.
std::string sharedEscape(unsigned char c)
{
    switch (c)
    {
    case '\'':
        return "'\\''";
    case '\\':
        return "'\\\\'";
    case '\n':
        return "'\\n'";
    case '\r':
        return "'\\r'";
    case '\t':
        return "'\\t'";
    default:
        return std::string();
    }
}

bool isControlByte(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

} // namespace

ASTNodeRef CharLiteral::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new CharLiteral(value, location));
}

void CharLiteral::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Char literal: '" << value << "'\n";
}

// A character literal holds one byte between its quotes, or one escape: the escapes the lexer
// reads are written for the bytes that need them, and a character of several bytes (which only
// a code-point escape can make) is written as that escape again.
std::string CharLiteral::sourceString() const
{
    if (value.size() == 1)
    {
        const unsigned char c = static_cast<unsigned char>(value[0]);
        const std::string escaped = sharedEscape(c);
        if (!escaped.empty())
            return escaped;
        // Other control bytes as code-point escapes, so that the text stays printable.
        if (isControlByte(c))
            return "'\\u{" + StringUtils::toHexString(c) + "}'";
        return "'" + value + "'";
    }
    if (!value.empty() &&
        UTF8Utils::numBytesForChar(static_cast<uint8_t>(value[0])) == value.size())
    {
        const uint32_t code_point = UTF8Utils::codePoint(value);
        if (UTF8Utils::charForCodePoint(code_point) == value)
            return "'\\u{" + StringUtils::toHexString(code_point) + "}'";
    }
    return "'" + value + "'";
}

RefPtr<Value> CharLiteral::exec(VMState& /*vmstate*/)
{
    return new CharValue(value);
}

TypeRef CharLiteral::type() const
{
    return new CharType();
}

bool CharLiteral::isConstant() const
{
    return true;
}

// The bytes packed first byte lowest, as the interpreter's values and the run time read them.
llvm::Value* CharLiteral::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* /*ret_space*/)
{
    uint32_t packed = 0;
    for (size_t i = 0; i < value.size() && i < 4; ++i)
        packed |= static_cast<uint32_t>(static_cast<uint8_t>(value[i])) << (8 * i);
    return llvm::ConstantInt::get(llvm::Type::getInt32Ty(*params.context), packed);
}

// OpenCL C's char is one byte, so only a one-byte (ASCII) character has a form there: the
// escapes of C for the bytes that need them. A character of several bytes would be a
// multi-character constant of another value.
std::string CharLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    if (value.size() != 1 || static_cast<unsigned char>(value[0]) >= 0x80)
        throw BaseException("Error while emitting OpenCL C: the character literal " +
                            sourceString() + " has no OpenCL C form." + errorContext(*this));
    const unsigned char c = static_cast<unsigned char>(value[0]);
    const std::string escaped = sharedEscape(c);
    if (!escaped.empty())
        return escaped;
    if (isControlByte(c))
    {
        static const char digits[] = "0123456789ABCDEF";
        return std::string("'\\x") + digits[c >> 4] + digits[c & 15] + "'";
    }
    return "'" + value + "'";
}

} // namespace Sorrel
