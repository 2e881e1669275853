// The passes, interpretation and emission of the array, varray, vector and tuple literals.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/base/Identifiers.h"
#include "sorrel/nodes/ArrayLiteral.h"
#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/HeapPlacement.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/nodes/TupleLiteral.h"
#include "sorrel/nodes/VArrayLiteral.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/nodes/VectorLiteral.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/NamedMetadata.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"
#include "sorrel/values/Value.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

namespace Sorrel
{

namespace
{

// The most elements a literal with a repeat count may stand for: interpreting one makes that
// many references, and emitting one that many stores.
constexpr int64_t max_literal_repeat_count = int64_t(1) << 20;

// The suffix wins when there is one: a single element with suffix 8 counts as 8, and three written
// elements without a suffix count as 3. Callers cast the result to unsigned types, so a suffix
// must not be negative.
int64_t elementCount(const std::vector<ASTNodeRef>& elements, bool has_int_suffix,
                     int32_t int_suffix)
{
    return has_int_suffix ? int_suffix : static_cast<int64_t>(elements.size());
}

// The bytes a value of the type takes in a stack frame, at least: the sizes of its scalars
// without padding, pointers for what lives on the heap. It bounds what a literal may place in a
// frame before any data layout is at hand.
uint64_t minimumByteSize(const Type& t)
{
    switch (t.type_code)
    {
    case TypeCode::Float:
        return 4;
    case TypeCode::Double:
        return 8;
    case TypeCode::Int:
        return static_cast<uint64_t>(static_cast<const Int&>(t).num_bits) / 8;
    case TypeCode::Bool:
        return 1;
    case TypeCode::Char:
        // Four and not one: a character is emitted as a 32-bit integer with its bytes packed into
        // it.
        return 4;
    case TypeCode::Array:
    {
        const ArrayType& a = static_cast<const ArrayType&>(t);
        // This can be 0, for instance for a tuple without components, so the test for 0 below also
        // keeps the division defined.
        const uint64_t elem = minimumByteSize(*a.elem_type);
        // Saturates instead of wrapping: an array<array<float, 2^20>, 2^20> is too large too.
        return elem != 0 && a.num_elems > UINT64_MAX / elem ? UINT64_MAX : a.num_elems * elem;
    }
    case TypeCode::Vector:
    {
        const VectorType& v = static_cast<const VectorType&>(t);
        return v.num * minimumByteSize(*v.elem_type);
    }
    case TypeCode::Tuple:
    {
        uint64_t sum = 0;
        for (const TypeRef& c : static_cast<const TupleType&>(t).component_types)
            sum = std::min<uint64_t>(UINT64_MAX / 2, sum + minimumByteSize(*c));
        return sum;
    }
    case TypeCode::Structure:
        if (const StructureType* s = dynamic_cast<const StructureType*>(&t))
        {
            uint64_t sum = 0;
            for (const TypeRef& c : s->component_types)
                sum = std::min<uint64_t>(UINT64_MAX / 2, sum + minimumByteSize(*c));
            return sum;
        }
        return 0;
    default:
        return 8;
    }
}

// Before the children (BindVariables), the children, and after them the operations every
// collection literal performs on its element slots.
void traverseElements(ASTNode& literal, std::vector<ASTNodeRef>& elements,
                      TraversalPayload& payload, NodeStack& stack)
{
    // The slot is passed by reference, since the conversion may put another node in it. Doing this
    // before the children are traversed means that the replacement is what gets bound.
    if (payload.operation == TraversalPayload::BindVariables)
        for (ASTNodeRef& e : elements)
            convertOverloadedOperators(e, payload, stack);

    // The children see the literal as their parent while they run. Push and pop must balance, and
    // the operations in the switch below run with the literal off the stack again.
    stack.push_back(&literal);
    for (ASTNodeRef& e : elements)
        e->traverse(payload, stack);
    stack.pop_back();

    switch (payload.operation)
    {
    case TraversalPayload::ConstantFolding:
    {
        bool foldable = true;
        // The call stands to the left of && so that it runs for each element. The other way round,
        // the first element that cannot be folded would keep the later ones from being looked at.
        for (ASTNodeRef& e : elements)
            foldable = checkFoldExpression(e, payload) && foldable;
        literal.can_maybe_constant_fold = foldable;
        break;
    }
    // The remaining passes follow one pattern: the children have been traversed by now, and then
    // each slot is offered for replacement. A nested expression is thus handled before the one
    // that contains it.
    case TraversalPayload::InlineFunctionCalls:
        for (ASTNodeRef& e : elements)
            checkInlineExpression(e, payload, stack);
        break;
    case TraversalPayload::SubstituteVariables:
        for (ASTNodeRef& e : elements)
            checkSubstituteVariable(e, payload);
        break;
    case TraversalPayload::RemoveUnusedLets:
        for (ASTNodeRef& e : elements)
            checkRemoveEmptyLetBlock(e, payload, stack);
        break;
    default:
        break;
    }
}

// The type check of the array and varray literals: every element of the first element's type,
// and a repeat count and a stack footprint a render thread can afford.
void checkSequenceElements(const char* kind, const ASTNode& literal,
                           const std::vector<ASTNodeRef>& elements, bool has_int_suffix,
                           int32_t int_suffix)
{
    // Needs at least one element. This is null when the first element's type is unknown, but the
    // loop then throws at i = 0, before required is dereferenced.
    const TypeRef required = elements[0]->type();
    for (size_t i = 0; i < elements.size(); ++i)
    {
        const TypeRef t = elements[i]->type();
        if (t.isNull())
            throw BaseException("Unknown type." + errorContext(*elements[i]));
        if (!sameType(*t, *required))
            throw BaseException(std::string(kind) + " element " +
                                StringUtils::toString(static_cast<uint64_t>(i)) +
                                " did not have required type " + required->toString() + "." +
                                errorContext(literal));
    }
    // Compares the count with the repeat applied: 2^20 = 1048576 elements pass and one more
    // throws.
    if (elementCount(elements, has_int_suffix, int_suffix) > max_literal_repeat_count)
        throw BaseException(std::string(kind) + " literal too large." + errorContext(literal));
}

// Values the elements interpret to, e0 once for every position of a repeat count.
std::vector<ValueRef> elementValues(const std::vector<ASTNodeRef>& elements, bool has_int_suffix,
                                    int32_t int_suffix, VMState& vmstate)
{
    std::vector<ValueRef> values;
    if (has_int_suffix)
    {
        // Charged as one step per element, so that folding gives up on what the type check
        // has not seen.
        if (int_suffix > max_literal_repeat_count)
            throw BaseException("Literal too large to interpret.");
        // The element is interpreted once and its reference repeated, so all positions share one
        // value object: a suffix of 3 gives {v, v, v}. Code that changed one of them in place
        // would change the others too.
        const ValueRef v = elements[0]->exec(vmstate);
        values.assign(static_cast<size_t>(int_suffix), v);
        return values;
    }
    values.reserve(elements.size());
    for (const ASTNodeRef& e : elements)
        values.push_back(e->exec(vmstate));
    return values;
}

// The repeat count plays no part, being a number in the node and not an expression.
bool allConstant(const std::vector<ASTNodeRef>& elements)
{
    for (const ASTNodeRef& e : elements)
        if (!e->isConstant())
            return false;
    return true;
}

// An alloca in the entry block of the function being built, at its first insertion point, so
// that it is made once however often the code around it runs.
llvm::AllocaInst* entryAlloca(EmitLLVMCodeParams& params, llvm::Type* type, llvm::Value* count,
                              const std::string& name)
{
    // A builder of its own leaves the insertion point of params.ir_builder where the surrounding
    // code is being emitted. count must already be available in the entry block, which the
    // constants passed by the callers are.
    llvm::BasicBlock& entry = params.currently_building_func->getEntryBlock();
    llvm::IRBuilder<> entry_builder(&entry, entry.getFirstInsertionPt());
    return entry_builder.CreateAlloca(type, count, name);
}

// The count for an alloca of a single object.
llvm::Value* one32(EmitLLVMCodeParams& params)
{
    return llvm::ConstantInt::get(llvm::Type::getInt32Ty(*params.context), 1);
}

// Writes element node's value at ptr: stored when passed by value, else emitted into it.
void emitElementInto(EmitLLVMCodeParams& params, ASTNode& element, llvm::Value* ptr)
{
    const TypeRef t = element.type();
    if (t.isNull())
        throw BaseException("Unknown type for collection literal element code emission.");
    // A type passed by value is emitted as the value itself and needs no location. For the others
    // emission answers an address, and ptr is offered so that the element can be built in its
    // final place without a copy.
    if (t->passByValue())
        params.ir_builder->CreateStore(element.emitLLVMCode(params, nullptr), ptr);
    else
    {
        llvm::Value* value = element.emitLLVMCode(params, ptr);
        // An element that answered storage of its own (a variable, a call's result) is copied.
        if (value != ptr)
            LLVMUtils::emitCopyOfValue(t, ptr, value, params);
    }
}

std::string noOpenCLForm(const char* what, const ASTNode& literal)
{
    return std::string("Error while emitting OpenCL C: the ") + what + " " +
           literal.sourceString() + " has no OpenCL C form." + errorContext(literal);
}

// Tests the kind of node and not the value: an expression such as 1 + 2 counts once folding has
// turned it into a literal, and until then sends its array down the general path.
bool isNumberLiteral(const ASTNode& e)
{
    return e.node_type == NodeType::IntLiteral || e.node_type == NodeType::FloatLiteral ||
           e.node_type == NodeType::DoubleLiteral;
}

} // namespace

// ArrayLiteral

RefPtr<Value> ArrayLiteral::exec(VMState& vmstate)
{
    return new ArrayValue(elementValues(elements, has_int_suffix, int_suffix, vmstate));
}

// Worked out anew at each call, so it follows changes in the tree. It is null while the first
// element's type is unknown. Whether the other elements agree is left to the type check.
TypeRef ArrayLiteral::type() const
{
    const TypeRef e = elements[0]->type();
    if (e.isNull())
        return TypeRef();
    // The repeat count is part of the type: one float with suffix 8 has type array<float, 8>.
    RefPtr<ArrayType> t =
        new ArrayType(e, static_cast<uint64_t>(elementCount(elements, has_int_suffix, int_suffix)));
    // Agrees with the "__constant" declaration that getFileScopeOpenCLC writes for the literal.
    t->address_space = "__constant";
    return t;
}

bool ArrayLiteral::isConstant() const
{
    return allConstant(elements);
}

void ArrayLiteral::traverse(TraversalPayload& payload, NodeStack& stack)
{
    // The children go first, so that the check below sees their node kinds and types as this pass
    // leaves them.
    traverseElements(*this, elements, payload, stack);
    if (payload.operation == TraversalPayload::TypeCheck)
    {
        checkSequenceElements("Array", *this, elements, has_int_suffix, int_suffix);
        // The general case is built in a stack slot (the caller's or its own); the constant
        // case is a global and takes no stack.
        bool constant_case = true;
        // The same rule as in emitLLVMCode, and the two must stay in step: if emission used the
        // stack for a literal that counts as constant here, the size limit would have been
        // skipped. A float literal repeated 2^20 times passes, as a global of 4194304 bytes.
        for (const ASTNodeRef& e : elements)
            constant_case =
                constant_case && isNumberLiteral(*e) && e->node_type == elements[0]->node_type;
        // checkSequenceElements has thrown by now if an element's type is unknown, so type() is
        // not null here.
        if (!constant_case && minimumByteSize(*type()) > max_stack_object_bytes)
            throw BaseException("Array literal too large." + errorContext(*this));
    }
}

// All-literal ints, floats or doubles are one private constant global; anything else is built
// element by element in the result location.
llvm::Value* ArrayLiteral::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space)
{
    const TypeRef t = type();
    if (t.isNull())
        throw BaseException("Unknown type for array literal code emission.");
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Type* array_type = t->LLVMType(*params.module);
    const int64_t n = elementCount(elements, has_int_suffix, int_suffix);

    const int32_t first_kind = elements[0]->node_type;
    bool constant_case = isNumberLiteral(*elements[0]);
    // One kind throughout, because a constant array needs all its values in a single LLVM type.
    for (const ASTNodeRef& e : elements)
        constant_case = constant_case && e->node_type == first_kind;
    if (constant_case)
    {
        std::vector<llvm::Constant*> values;
        for (const ASTNodeRef& e : elements)
        {
            llvm::Constant* c = llvm::dyn_cast<llvm::Constant>(e->emitLLVMCode(params, nullptr));
            if (c == nullptr)
                throw BaseException("Internal error: expected constant.");
            values.push_back(c);
        }
        // A constant array needs as many values as its type has elements, so the single emitted
        // constant is repeated: 7 with suffix 3 becomes {7, 7, 7}.
        if (has_int_suffix)
            values.assign(static_cast<size_t>(n), values[0]);
        // A global constructed with a module is inserted into it and owned by it, so nothing here
        // deletes it.
        llvm::GlobalVariable* global = new llvm::GlobalVariable(
            *params.module, array_type, true, llvm::GlobalValue::PrivateLinkage,
            llvm::ConstantArray::get(llvm::cast<llvm::ArrayType>(array_type), values));
        // Declares the address to be without meaning, which lets LLVM merge equal literals into
        // one global.
        global->setUnnamedAddr(llvm::GlobalValue::UnnamedAddr::Global);
        // ret_space is left unused in this case. A caller that wanted the array there must compare
        // the answer with its own pointer and copy, as emitElementInto does.
        return global;
    }

    // A location given by the caller must have room for the whole array; without one, the literal
    // takes a slot in the function's own frame.
    llvm::Value* storage = ret_space != nullptr ? ret_space
                                                : entryAlloca(params, array_type, one32(params),
                                                              "Array literal space");
    // With a repeat count, element 0 is emitted again for each position, so its code also runs n
    // times, whereas exec evaluates it once.
    for (int64_t i = 0; i < n; ++i)
    {
        llvm::Value* ptr =
            builder.CreateConstInBoundsGEP2_32(array_type, storage, 0, static_cast<unsigned>(i));
        emitElementInto(params, *elements[has_int_suffix ? 0 : static_cast<size_t>(i)], ptr);
    }
    return storage;
}

std::string ArrayLiteral::getFileScopeOpenCLC(EmitOpenCLCodeParams& params, const std::string& name)
{
    const TypeRef t = type();
    const TypeRef elem = t.nonNull() ? static_cast<const ArrayType&>(*t).elem_type : TypeRef();
    // Doubles are refused along with the other types, although emitLLVMCode accepts them as a
    // constant global.
    if (elem.isNull() || (elem->type_code != TypeCode::Int && elem->type_code != TypeCode::Float))
        throw BaseException(
            "Array literal must be of int or float type for OpenCL emission currently.");
    // A file-scope declaration can hold only constants: locals are not in scope there.
    for (const ASTNodeRef& e : elements)
        if (!isNumberLiteral(*e))
            throw BaseException(noOpenCLForm("array literal", *this));
    // The length is left to the initialiser, so [] = {1, 2, 3} declares three elements. C has no
    // form for a repeat, so the loop below writes a repeated element out n times.
    std::string text = "__constant " + elem->OpenCLCType() + " " + name + "[] = {";
    const int64_t n = elementCount(elements, has_int_suffix, int_suffix);
    for (int64_t i = 0; i < n; ++i)
    {
        if (i > 0)
            text += ", ";
        text += elements[has_int_suffix ? 0 : static_cast<size_t>(i)]->emitOpenCLC(params);
    }
    return text + "};\n";
}

// The literal's text at the place of use is just the variable's name; its contents go to file
// scope.
std::string ArrayLiteral::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    const std::string name = "array_literal_" + StringUtils::toString(params.uid);
    const std::string declaration = getFileScopeOpenCLC(params, name);
    // Moved on after getFileScopeOpenCLC, which can throw: a refused literal uses up no number and
    // adds no code. The next literal needs a new number, or two declarations would have the same
    // name.
    ++params.uid;
    params.file_scope_code += declaration;
    return name;
}

// VArrayLiteral

RefPtr<Value> VArrayLiteral::exec(VMState& vmstate)
{
    return new VArrayValue(elementValues(elements, has_int_suffix, int_suffix, vmstate));
}

// The length is not part of the type, unlike an array's: varrays of one and of two ints have the
// same type, and the emitted object keeps its length in the header.
TypeRef VArrayLiteral::type() const
{
    const TypeRef e = elements[0]->type();
    return e.isNull() ? TypeRef() : TypeRef(new VArrayType(e));
}

bool VArrayLiteral::isConstant() const
{
    return allConstant(elements);
}

// The count with the repeat applied; emission uses it both for the size of the storage and for the
// length in the header.
uint64_t VArrayLiteral::numElementsInArray() const
{
    return static_cast<uint64_t>(elementCount(elements, has_int_suffix, int_suffix));
}

void VArrayLiteral::traverse(TraversalPayload& payload, NodeStack& stack)
{
    traverseElements(*this, elements, payload, stack);
    // There is no limit on the stack size as there is for arrays, because emission moves a varray
    // that is too large for a frame to the heap.
    if (payload.operation == TraversalPayload::TypeCheck)
        checkSequenceElements("VArray", *this, elements, has_int_suffix, int_suffix);
}

// A varray object with its header (count 1, length, flags): on the heap through
// "allocateVArray" when it may escape the function or is too large for a stack frame (flags 1),
// else in the function's frame (flags 0); then the elements.
llvm::Value* VArrayLiteral::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* /*ret_space*/)
{
    // A varray is handled through a pointer that is itself the value, so the result location
    // offered by the caller is not used.
    const TypeRef t = type();
    if (t.isNull())
        throw BaseException("Unknown type for varray literal code emission.");
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::LLVMContext& context = *params.context;
    llvm::Module& module = *params.module;
    llvm::Type* i64 = llvm::Type::getInt64Ty(context);
    llvm::Type* i8 = llvm::Type::getInt8Ty(context);
    const TypeRef elem_type = static_cast<const VArrayType&>(*t).elem_type;
    llvm::Type* elem = LLVMUtils::requireLLVMType(*elem_type, module);
    llvm::Type* varray_type = t->LLVMType(module);
    // The three 64-bit header words take 24 bytes. The array of length 0 gives the place where the
    // elements begin without fixing their number in the type.
    llvm::StructType* object_type = LLVMUtils::getOrCreateNamedStructType(
        context, makeIdentifierSafe(t->toString()), {i64, i64, i64, llvm::ArrayType::get(elem, 0)});

    const uint64_t n = numElementsInArray();
    // The allocation size includes the padding between neighbours, so n * w covers n elements side
    // by side.
    const uint64_t w = params.target_data->getTypeAllocSize(elem).getFixedSize();
    // Written as a division so that n * w cannot overflow, with w != 0 guarding it. Were the limit
    // 1024 bytes, then for w = 4 the bound would be (1024 - 24) / 4 = 250: 250 elements could stay
    // in the frame and 251 would go to the heap.
    const bool heap =
        mustAllocateOnHeap(params, t) || (w != 0 && n > (max_stack_object_bytes - 24) / w);

    llvm::Value* v;
    uint64_t flags;
    if (heap)
    {
        if (params.common_functions == nullptr ||
            params.common_functions->allocate_varray_def == nullptr)
            throw BaseException("Internal error: the function allocateVArray is not defined.");
        // The counter is optional. It goes up once for each allocation call emitted, however often
        // that call later runs.
        if (params.num_heap_allocation_calls != nullptr)
            ++*params.num_heap_allocation_calls;
        llvm::Function* allocate =
            params.common_functions->allocate_varray_def->getOrInsertFunction(module, false);
        llvm::Value* allocated = builder.CreateCall(
            allocate, {llvm::ConstantInt::get(i64, w), llvm::ConstantInt::get(i64, n)},
            "varray_literal");
        v = builder.CreatePointerCast(allocated, varray_type);
        flags = 1;
    }
    else
    {
        // The space is taken in bytes, because object_type has no room for elements. Three floats
        // need 3 * 4 + 24 = 36 bytes. The sum stays within the stack limit, since larger literals
        // have taken the heap branch.
        llvm::AllocaInst* space = entryAlloca(params, i8, llvm::ConstantInt::get(i64, n * w + 24),
                                              t->toString() + " stack space");
        // An alloca of i8 has no more than byte alignment of its own, too little for the 64-bit
        // header words. Hence at least 8, and more if the element type asks for it.
        space->setAlignment(
            llvm::Align(std::max<uint64_t>(8, params.target_data->getABITypeAlign(elem).value())));
        v = builder.CreatePointerCast(space, varray_type);
        // Notes which literal made which object in the frame; heap objects are not entered.
        params.stack_allocated_varrays.push_back({this, v});
        flags = 0;
    }

    // The header is written in full for frame and heap alike, so nothing here relies on what the
    // allocator may have stored in these words.
    emitHeaderWordStore(params, object_type, v, 0, "varray_literal_ref_ptr", 1,
                        "VArray literal set initial ref count to 1");
    emitHeaderWordStore(params, object_type, v, 1, "varray_literal_length_ptr", n,
                        "VArray literal set initial length count to " + StringUtils::toString(n));
    emitHeaderWordStore(params, object_type, v, 2, "varray_literal_flags_ptr", flags,
                        "VArray literal set initial flags to " + StringUtils::toString(flags));
    llvm::Value* data =
        builder.CreateConstInBoundsGEP2_32(object_type, v, 0, 3, "varray_literal_data_ptr");
    llvm::Type* data_type = llvm::ArrayType::get(elem, 0);

    for (uint64_t i = 0; i < n; ++i)
    {
        // Both forms below give the address of slot i; they differ in the width of the index
        // constants.
        llvm::Value* ptr;
        if (has_int_suffix)
            ptr = builder.CreateConstInBoundsGEP2_32(data_type, data, 0, static_cast<unsigned>(i));
        else
            ptr = builder.CreateInBoundsGEP(
                data_type, data, {llvm::ConstantInt::get(i64, 0), llvm::ConstantInt::get(i64, i)},
                "varray_literal_element_ptr");
        // With a repeat count, element 0 is emitted anew for each slot. If it is itself a varray
        // literal and the count is 3, three separate inner objects are made, while exec shares a
        // single one.
        emitElementInto(params, *elements[has_int_suffix ? 0 : static_cast<size_t>(i)], ptr);
    }
    return v;
}

// OpenCL C has no heap objects to make; an empty text would be reported as success and fail
// later in the OpenCL compiler.
std::string VArrayLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw BaseException(noOpenCLForm("varray literal", *this));
}

// VectorLiteral

RefPtr<Value> VectorLiteral::exec(VMState& vmstate)
{
    return new VectorValue(elementValues(elements, has_int_suffix, int_suffix, vmstate));
}

TypeRef VectorLiteral::type() const
{
    const TypeRef e0 = elements[0]->type();
    if (e0.isNull())
        return TypeRef();
    // There is one element, repeated, so there are no others whose type could matter.
    if (has_int_suffix)
        return new VectorType(e0, static_cast<uint32_t>(int_suffix));
    const uint32_t lanes = static_cast<uint32_t>(elements.size());
    // When the first element is an int, the first float or double after it decides, so that a
    // mixed literal has a type before coercion has replaced its ints: 1, 2.5f, 3 is a vector of
    // three floats. Without a real element the vector stays one of ints.
    if (e0->type_code == TypeCode::Int)
        for (const ASTNodeRef& e : elements)
        {
            const TypeRef t = e->type();
            if (t.isNull())
                return TypeRef();
            if (t->type_code == TypeCode::Float || t->type_code == TypeCode::Double)
                return new VectorType(t, lanes);
        }
    return new VectorType(e0, lanes);
}

bool VectorLiteral::isConstant() const
{
    return allConstant(elements);
}

void VectorLiteral::traverse(TraversalPayload& payload, NodeStack& stack)
{
    // Runs before the children are traversed, so that a replaced element is the one visited.
    if (payload.operation == TraversalPayload::TypeCoercion)
    {
        // A double outweighs a float as the target for int literals. Given 1, 2.0f and 3.0 as a
        // double, the 1 becomes a double, the float stays as it is, and the type check refuses the
        // mix.
        bool any_double = false;
        bool any_float = false;
        for (const ASTNodeRef& e : elements)
        {
            const TypeRef t = e->type();
            any_double = any_double || (t.nonNull() && t->type_code == TypeCode::Double);
            any_float = any_float || (t.nonNull() && t->type_code == TypeCode::Float);
        }
        for (ASTNodeRef& e : elements)
        {
            // Int literals alone are converted, and only beside a real element. An int variable
            // next to a float stays an int and fails the type check.
            if (e->node_type != NodeType::IntLiteral || !(any_double || any_float))
                continue;
            const IntLiteral& literal = static_cast<const IntLiteral&>(*e);
            const SourceLocation location = literal.location;
            ASTNodeRef replacement;
            if (any_double)
            {
                // first tells whether the value survives the conversion exactly, and second is the
                // converted value. Without an exact form the int literal stays in its slot.
                const auto exact = isIntExactlyRepresentableAsDouble(literal.value);
                if (exact.first)
                    replacement = new DoubleLiteral(exact.second, location);
            }
            else
            {
                // A float holds each integer up to 2^24, but not 16777217, which is 2^24 + 1. Such
                // a literal is left as an int, so the type check reports it and the value is not
                // rounded unnoticed.
                const auto exact = isIntExactlyRepresentableAsFloat(literal.value);
                if (exact.first)
                    replacement = new FloatLiteral(exact.second, location);
            }
            if (replacement.nonNull())
            {
                // Set by hand, because the new node was made after any folding pass that would
                // have marked it.
                replacement->can_maybe_constant_fold = true;
                e = replacement;
                payload.tree_changed = true;
            }
        }
    }

    traverseElements(*this, elements, payload, stack);

    if (payload.operation == TraversalPayload::TypeCheck)
    {
        const TypeRef t = type();
        // Null when an element's type is unknown, so this test must come before lane is read from
        // the type.
        if (t.isNull() || t->type_code != TypeCode::Vector)
            throw BaseException("Vector type error." + errorContext(*this));
        const TypeRef lane = static_cast<const VectorType&>(*t).elem_type;
        for (const ASTNodeRef& e : elements)
        {
            const TypeRef et = e->type();
            if (et.isNull() || !sameType(*et, *lane))
                throw BaseException("Vector element did not have required type " +
                                    lane->toString() + "." + errorContext(*e));
        }
        // The loop has shown that all the elements have this type, so one test covers them. A
        // vector of bools gets this far and is refused here.
        if (lane->type_code != TypeCode::Float && lane->type_code != TypeCode::Double &&
            lane->type_code != TypeCode::Int)
            throw BaseException("Vector types can only contain float, double or int elements." +
                                errorContext(*this));
        if (elementCount(elements, has_int_suffix, int_suffix) > max_literal_repeat_count)
            throw BaseException("Vector literal too large." + errorContext(*this));
    }
}

llvm::Value* VectorLiteral::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* /*ret_space*/)
{
    const TypeRef t = type();
    if (t.isNull())
        throw BaseException("Unknown type for vector literal code emission.");
    llvm::IRBuilderBase& builder = *params.ir_builder;
    // The repeated element is emitted once and its value spread over the lanes, unlike an array's,
    // which is emitted for each position.
    if (has_int_suffix)
        return builder.CreateVectorSplat(static_cast<unsigned>(int_suffix),
                                         elements[0]->emitLLVMCode(params, nullptr),
                                         "vector literal");
    // Each insertion yields a new vector value and leaves the old one as it was, so the result has
    // to be carried from round to round. The type has as many lanes as there are elements, so none
    // is left undefined at the end.
    llvm::Value* vector = llvm::UndefValue::get(t->LLVMType(*params.module));
    for (size_t i = 0; i < elements.size(); ++i)
        vector = builder.CreateInsertElement(
            vector, elements[i]->emitLLVMCode(params, nullptr),
            llvm::ConstantInt::get(llvm::Type::getInt32Ty(*params.context), i));
    return vector;
}

std::string VectorLiteral::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    // Looking at the first element is enough, as the type check has made the others agree with it.
    // Ints of 64 bits are refused here, although emitLLVMCode takes them.
    const TypeRef e0 = elements[0]->type();
    const bool supported =
        e0.nonNull() &&
        (e0->type_code == TypeCode::Float || e0->type_code == TypeCode::Double ||
         (e0->type_code == TypeCode::Int && static_cast<const Int&>(*e0).num_bits == 32));
    if (!supported)
        throw BaseException("Only vectors of float or int32 supported for OpenCL currently.");
    const int64_t n = elementCount(elements, has_int_suffix, int_suffix);
    // Builds a vector constructor in which the lane count is part of the type name: two floats a
    // and b give (float2)(a, b). A repeated element is written out once for each lane.
    std::string text = "(" + e0->OpenCLCType() + StringUtils::toString(n) + ")(";
    for (int64_t i = 0; i < n; ++i)
    {
        if (i > 0)
            text += ", ";
        text += elements[has_int_suffix ? 0 : static_cast<size_t>(i)]->emitOpenCLC(params);
    }
    return text + ")";
}

// TupleLiteral

RefPtr<Value> TupleLiteral::exec(VMState& vmstate)
{
    // A tuple has no repeat count, hence the false and the 0.
    return new TupleValue(elementValues(elements, false, 0, vmstate));
}

// The components keep their own types, so nothing is compared between them. One unknown component
// makes the whole type null, because a tuple type needs all of them.
TypeRef TupleLiteral::type() const
{
    std::vector<TypeRef> components;
    components.reserve(elements.size());
    for (const ASTNodeRef& e : elements)
    {
        const TypeRef t = e->type();
        if (t.isNull())
            return TypeRef();
        components.push_back(t);
    }
    return new TupleType(components);
}

bool TupleLiteral::isConstant() const
{
    return allConstant(elements);
}

void TupleLiteral::traverse(TraversalPayload& payload, NodeStack& stack)
{
    traverseElements(*this, elements, payload, stack);
}

// Built component by component in the result location; a component not passed by value (a
// structure, an array) is copied in, so that the tuple owns its own copy.
llvm::Value* TupleLiteral::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space)
{
    const TypeRef t = type();
    if (t.isNull())
        throw BaseException("Unknown type for tuple literal code emission.");
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Type* tuple_type = t->LLVMType(*params.module);
    llvm::Value* storage = ret_space != nullptr ? ret_space
                                                : entryAlloca(params, tuple_type, one32(params),
                                                              "Tuple literal space");
    const TupleType& tt = static_cast<const TupleType&>(*t);
    for (size_t i = 0; i < elements.size(); ++i)
    {
        llvm::Value* ptr = builder.CreateStructGEP(tuple_type, storage, static_cast<unsigned>(i));
        // No location is passed, unlike in emitElementInto, so a component that is not passed by
        // value is first made elsewhere and then copied to ptr.
        llvm::Value* value = elements[i]->emitLLVMCode(params, nullptr);
        if (tt.component_types[i]->passByValue())
            builder.CreateStore(value, ptr);
        else
            LLVMUtils::emitCopyOfValue(tt.component_types[i], ptr, value, params);
    }
    return storage;
}

std::string TupleLiteral::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    const TypeRef t = type();
    if (t.isNull())
        throw BaseException("Unknown type for tuple literal code emission.");
    // The code below declares a variable of this type, so the type is entered among the tuple
    // types that the program uses.
    params.tuple_types.insert(t);
    const TupleType& tt = static_cast<const TupleType&>(*t);
    // The number is taken at once, because nested literals emitted in the loop take numbers too;
    // increasing it later would give two variables the same name.
    const std::string result = "tuple_" + StringUtils::toString(params.uid++);
    std::string code = t->OpenCLCType() + " " + result + ";\n";
    for (size_t i = 0; i < elements.size(); ++i)
    {
        // A fresh block catches the statements that the element needs ahead of its own expression.
        // For a tuple holding another tuple, with uid starting at 0, the inner one's declaration
        // and assignments to tuple_1 land in this block and are copied in before "tuple_0.field_1
        // = tuple_1". The block must be read before it is popped.
        params.blocks.push_back("");
        std::string text = elements[i]->emitOpenCLC(params);
        StringUtils::appendTabbed(code, params.blocks.back(), 1);
        params.blocks.pop_back();
        // Structure and tuple arguments arrive as pointers; the component is the value.
        if (tt.component_types[i]->OpenCLPassByPointer() &&
            elements[i]->node_type == NodeType::Variable &&
            static_cast<const Variable&>(*elements[i]).binding_type == Variable::bound_to_arg)
            text = "*" + text;
        // The components are assigned in source order, with the statements an element needed
        // directly before its assignment.
        code += result + ".field_" + StringUtils::toString(static_cast<uint64_t>(i)) + " = " +
                text + ";\n";
    }
    // Added once all the element blocks are popped, so that back() is again the block of the
    // surrounding statement. That block must exist, and the returned name is valid in code that
    // follows this text.
    params.blocks.back() += code;
    return result;
}

} // namespace Sorrel
