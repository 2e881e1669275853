// One table of source texts, parsed with the two parser flags, against the dump of the tree and
// its source text, or the exact message of the failure: precedence and associativity, the
// postfix forms and their look-aheads, let blocks, the forms of if, structures, anonymous
// functions, every type expression, literals and their checks, and the messages of the grammar.
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using SorrelTest::parseOutcome;

namespace
{

// One row is one test. Rows are filled by position, so the order of the fields is part of the
// table's format. The two flags stand side by side and have the same type, so a swapped pair
// compiles without a word: RealIsDouble needs false, true and UnsuffixedRealIsDouble needs true,
// false. The text fields are plain pointers to string literals, which live as long as the program,
// so a row can be copied freely. A field added here has to go at the end, or each row must be
// edited.
struct ParseCase
{
    // Becomes the last part of the test's name, as in
    // Sources/LangParserTableTest.DumpOrMessage/IfCallForm, and can be used to run a single row by
    // filter. Googletest accepts only letters, digits and underscores in it and stops the program
    // when two rows share a name, so a new row needs a name of its own even if it repeats a source
    // under other flags. UnsuffixedRealIsFloat and UnsuffixedRealIsDouble are such a pair: both
    // parse "def f() : 1.5".
    const char* name;
    // One whole buffer, written as a C++ literal, so "\\(" is a single backslash to the parser and
    // counts as one column under a caret. Blanks can decide how the text splits into tokens. In "x
    // -1" the minus stands right before a digit and belongs to the literal, so the body ends after
    // x and -1 is met where a new item should start. In "array<float, 4>>" the two brackets make
    // one shift token and the type stays open. Hexadecimal digits are a bit pattern: 0xFFFFFFFF is
    // the int -1, while decimal 3000000000 is refused.
    const char* source;
    // Decides the type of a real literal that has no suffix, and nothing else. 1.5 becomes 1.5f
    // when it is false and 1.5d when it is true; a suffix wins over it, so 1e62f is still a float
    // under true and 1e62d a double under false. The range check follows the type chosen: 1e62 is
    // too large for a float and fails under false, but passes under true. Only large values fail,
    // as 1e-50 quietly becomes 0.f.
    bool floating_point_literals_default_to_double;
    // Decides what the type name real stands for, independently of the flag for literals. With
    // false, "def f(real x) real : x" gives f(float) float, with true f(double) double. The name
    // real does not survive the parse: the dump and the printed source both show float or double,
    // so the text printed under one setting keeps its meaning when it is parsed under the other. A
    // row that uses neither real nor an unsuffixed real literal gives the same result under all
    // four settings.
    bool real_is_double;
    // Either the tree, the line "-- source:" and the source printed back, or "error: " and the
    // message. The (@n) marks count functions, variables, let blocks and lets in the order they
    // are printed, so a node added early shifts the later ones. Blanks at line ends count too, as
    // after "get_func_expr:", and so do the tabs in let blocks; an editor that strips or converts
    // them breaks rows. The printed source is normalised: operators get parentheses and (1, 2)
    // becomes [1, 2]t. The largest uint64 shows as -1 with signed: 0 in the tree.
    const char* expected;
};

// The first rows fix how operators bind, and it is not as in C++. && and || share one level and
// associate left, so a || b && c is ((a || b) && c); likewise a | b ^ c & d is (((a | b) ^ c) &
// d). Comparison binds tighter than these, so a & b == c is (a & (b == c)), and addition binds
// tighter than a shift. A comparison takes one operator only. In a < b < c the second < is left
// over, and the message comes from whoever reads on: "Expected 'def'" at top level, a missing
// CLOSE_PARENTHESIS inside parentheses.
const ParseCase parse_cases[] = {
    {"MulBindsTighterThanAdd", "def f(int a, int b, int c) int : a + b * c", false, false,
     R"--(  FunctionDef (@1): f(int, int, int) int (Declared ret type: int)
    Addition Expression
      Var 'a' (@2), free_index: -1 unbound
      Mul Expression
        Var 'b' (@3), free_index: -1 unbound
        Var 'c' (@4), free_index: -1 unbound

-- source:
def f(int a, int b, int c) int : (a + (b * c))

)--"},
    {"SubtractionAssociatesLeft", "def f(int a, int b, int c) int : a - b - c", false, false,
     R"--(  FunctionDef (@1): f(int, int, int) int (Declared ret type: int)
    Subtraction Expression
      Subtraction Expression
        Var 'a' (@2), free_index: -1 unbound
        Var 'b' (@3), free_index: -1 unbound
      Var 'c' (@4), free_index: -1 unbound

-- source:
def f(int a, int b, int c) int : ((a - b) - c)

)--"},
    {"AndOrShareALevel", "def f(bool a, bool b, bool c) bool : a || b && c", false, false,
     R"--(  FunctionDef (@1): f(bool, bool, bool) bool (Declared ret type: bool)
    Binary boolean Expression AND
      Binary boolean Expression OR
        Var 'a' (@2), free_index: -1 unbound
        Var 'b' (@3), free_index: -1 unbound
      Var 'c' (@4), free_index: -1 unbound

-- source:
def f(bool a, bool b, bool c) bool : ((a || b) && c)

)--"},
    {"BitwiseOperatorsShareALevel", "def f(int a, int b, int c, int d) int : a | b ^ c & d", false,
     false,
     R"--(  FunctionDef (@1): f(int, int, int, int) int (Declared ret type: int)
    Binary Bitwise Expression
      Binary Bitwise Expression
        Binary Bitwise Expression
          Var 'a' (@2), free_index: -1 unbound
          Var 'b' (@3), free_index: -1 unbound
        Var 'c' (@4), free_index: -1 unbound
      Var 'd' (@5), free_index: -1 unbound

-- source:
def f(int a, int b, int c, int d) int : (((a | b) ^ c) & d)

)--"},
    {"ComparisonBindsTighterThanBitwise", "def f(int a, int b, int c) bool : a & b == c", false,
     false,
     R"--(  FunctionDef (@1): f(int, int, int) bool (Declared ret type: bool)
    Binary Bitwise Expression
      Var 'a' (@2), free_index: -1 unbound
      Comparison, token = 'DOUBLE_EQUALS'
        Var 'b' (@3), free_index: -1 unbound
        Var 'c' (@4), free_index: -1 unbound

-- source:
def f(int a, int b, int c) bool : (a & (b == c))

)--"},
    {"AddBindsTighterThanShift", "def f() int : 1 << 2 + 3", false, false,
     R"--(  FunctionDef (@1): f() int (Declared ret type: int)
    Binary Bitwise Expression
      Int literal: 1, signed: 1
      Addition Expression
        Int literal: 2, signed: 1
        Int literal: 3, signed: 1

-- source:
def f() int : (1 << (2 + 3))

)--"},
    {"ComparisonsDoNotChain", "def f(int a, int b, int c) bool : a < b < c", false, false,
     R"--(error: Expected 'def'.
buf, line 1:
def f(int a, int b, int c) bool : a < b < c
                                         ^)--"},
    {"ComparisonBindsTighterThanAnd", "def f(int a, int b, bool c) bool : a == b && c", false,
     false,
     R"--(  FunctionDef (@1): f(int, int, bool) bool (Declared ret type: bool)
    Binary boolean Expression AND
      Comparison, token = 'DOUBLE_EQUALS'
        Var 'a' (@2), free_index: -1 unbound
        Var 'b' (@3), free_index: -1 unbound
      Var 'c' (@4), free_index: -1 unbound

-- source:
def f(int a, int b, bool c) bool : ((a == b) && c)

)--"},
    {"ComparisonsDoNotChainInParentheses", "def f(int a, int b, int c) bool : (a < b < c)", false,
     false,
     R"--(error: Error occurred while parsing function 'f': Expected CLOSE_PARENTHESIS, found LEFT_ANGLE_BRACKET.
buf, line 1:
def f(int a, int b, int c) bool : (a < b < c)
                                          ^)--"},
    {"CallWithoutArguments", "def f() int : g()", false, false,
     R"--(  FunctionDef (@1): f() int (Declared ret type: int)
    FunctionExpr, get_func_expr: 
      Var 'g' (@2), free_index: -1 unbound

-- source:
def f() int : g()

)--"},
    {"CallArgumentsTrailingComma", "def f(int a) int : g(a,)", false, false,
     R"--(error: Error occurred while parsing function 'f': Expected literal or identifier in expression.
buf, line 1:
def f(int a) int : g(a,)
                       ^)--"},
    {"CallArgumentsWithoutComma", "def f(int a, int b) int : g(a b)", false, false,
     R"--(error: Error occurred while parsing function 'f': Expected COMMA, found identifier 'b'.
buf, line 1:
def f(int a, int b) int : g(a b)
                              ^)--"},
    {"EmptyParentheses", "def f() int : ()", false, false,
     R"--(error: Error occurred while parsing function 'f': Empty tuples not allowed.
buf, line 1:
def f() int : ()
               ^)--"},
    {"KeywordLetAsOperand", "def f() int : 1 + let", false, false,
     R"--(error: Error occurred while parsing function 'f': Cannot call a variable 'let' - is a keyword.  
buf, line 1:
def f() int : 1 + let
                  ^)--"},
    {"ThenElseAndStructAreVariableNames",
     "def f(int then, int else, int struct) int : then + else + struct", false, false,
     R"--(  FunctionDef (@1): f(int, int, int) int (Declared ret type: int)
    Addition Expression
      Addition Expression
        Var 'then' (@2), free_index: -1 unbound
        Var 'else' (@3), free_index: -1 unbound
      Var 'struct' (@4), free_index: -1 unbound

-- source:
def f(int then, int else, int struct) int : ((then + else) + struct)

)--"},
    {"MinusBeforeDigitIsALiteral", "def f(int x) int : x -1", false, false,
     R"--(error: Expected 'def'.
buf, line 1:
def f(int x) int : x -1
                     ^)--"},
    {"ConditionalOperatorNestsRight", "def f(bool c, bool d) int : c ? 1 : d ? 2 : 3", false, false,
     R"--(  FunctionDef (@1): f(bool, bool) int (Declared ret type: int)
    if
      Var 'c' (@2), free_index: -1 unbound
    then
      Int literal: 1, signed: 1
    else
      if
        Var 'd' (@3), free_index: -1 unbound
      then
        Int literal: 2, signed: 1
      else
        Int literal: 3, signed: 1

-- source:
def f(bool c, bool d) int : if c then 1 else if d then 2 else 3

)--"},
    {"DoubleUnaryMinus", "def f(int a) int : --a", false, false,
     R"--(  FunctionDef (@1): f(int) int (Declared ret type: int)
    Unary Minus Expression
      Unary Minus Expression
        Var 'a' (@2), free_index: -1 unbound

-- source:
def f(int a) int : --a

)--"},
    {"UnaryMinusOfFieldAccess", "def f(S a) int : -a.b", false, false,
     R"--(  FunctionDef (@1): f(S) int (Declared ret type: int)
    Unary Minus Expression
      FunctionExpr, static_function_name: b        Var 'a' (@2), free_index: -1 unbound

-- source:
def f(S a) int : -a.b

)--"},
    {"NegationOfCall", "def f(int x) bool : !g(x)", false, false,
     R"--(  FunctionDef (@1): f(int) bool (Declared ret type: bool)
    Logical negation Expression
      FunctionExpr, get_func_expr: 
        Var 'g' (@2), free_index: -1 unbound
        Var 'x' (@3), free_index: -1 unbound

-- source:
def f(int x) bool : !g(x)

)--"},
    {"CallOfCallResult", "def g(int a, int b) int : f(a)(b)", false, false,
     R"--(  FunctionDef (@1): g(int, int) int (Declared ret type: int)
    FunctionExpr, get_func_expr: 
      FunctionExpr, get_func_expr: 
        Var 'f' (@2), free_index: -1 unbound
        Var 'a' (@3), free_index: -1 unbound
      Var 'b' (@4), free_index: -1 unbound

-- source:
def g(int a, int b) int : (f(a))(b)

)--"},
    {"SubscriptOfSubscript", "def f(array<array<int, 2>, 2> m, int i, int j) int : m[i][j]", false,
     false,
     R"--(  FunctionDef (@1): f(array<array<int, 2>, 2>, int, int) int (Declared ret type: int)
    FunctionExpr, static_function_name: elem      FunctionExpr, static_function_name: elem        Var 'm' (@2), free_index: -1 unbound
        Var 'i' (@3), free_index: -1 unbound
      Var 'j' (@4), free_index: -1 unbound

-- source:
def f(array<array<int, 2>, 2> m, int i, int j) int : m[i][j]

)--"},
    {"FieldOfField", "def f(S s) int : s.x.y", false, false,
     R"--(  FunctionDef (@1): f(S) int (Declared ret type: int)
    FunctionExpr, static_function_name: y      FunctionExpr, static_function_name: x        Var 's' (@2), free_index: -1 unbound

-- source:
def f(S s) int : s.x.y

)--"},
    {"IfWithoutThenBeforeBracketLiteral", "def f(bool c) array<int, 2> : if c [1, 2]a else [3, 4]a",
     false, false,
     R"--(  FunctionDef (@1): f(bool) array<int, 2> (Declared ret type: array<int, 2>)
    if
      Var 'c' (@2), free_index: -1 unbound
    then
      Array literal
        Int literal: 1, signed: 1
        Int literal: 2, signed: 1
    else
      Array literal
        Int literal: 3, signed: 1
        Int literal: 4, signed: 1

-- source:
def f(bool c) array<int, 2> : if c then [1, 2]a else [3, 4]a

)--"},
    {"CountBeforeLetterFails", "def f(int x) array<int, 8> : [x]8a", false, false,
     R"--(error: Error occurred while parsing function 'f': Expected square bracket literal suffix identifier.
buf, line 1:
def f(int x) array<int, 8> : [x]8a
                                ^)--"},
    {"BracketLiteralWithoutSuffixFails", "def f(int y) int : [1, 2] + y", false, false,
     R"--(error: Error occurred while parsing function 'f': Expected square bracket literal suffix identifier.
buf, line 1:
def f(int y) int : [1, 2] + y
                          ^)--"},
    {"IfThenElse", "def f(bool c) int : if c then 1 else 2", false, false,
     R"--(  FunctionDef (@1): f(bool) int (Declared ret type: int)
    if
      Var 'c' (@2), free_index: -1 unbound
    then
      Int literal: 1, signed: 1
    else
      Int literal: 2, signed: 1

-- source:
def f(bool c) int : if c then 1 else 2

)--"},
    {"IfCallForm", "def f(bool c) int : if(c, 1, 2)", false, false,
     R"--(  FunctionDef (@1): f(bool) int (Declared ret type: int)
    if
      Var 'c' (@2), free_index: -1 unbound
    then
      Int literal: 1, signed: 1
    else
      Int literal: 2, signed: 1

-- source:
def f(bool c) int : if c then 1 else 2

)--"},
    {"IfParenthesisedCondition", "def f(bool c) int : if (c) 1 else 2", false, false,
     R"--(  FunctionDef (@1): f(bool) int (Declared ret type: int)
    if
      Var 'c' (@2), free_index: -1 unbound
    then
      Int literal: 1, signed: 1
    else
      Int literal: 2, signed: 1

-- source:
def f(bool c) int : if c then 1 else 2

)--"},
    {"IfWithoutThen", "def f(bool c) int : if c 1 else 2", false, false,
     R"--(  FunctionDef (@1): f(bool) int (Declared ret type: int)
    if
      Var 'c' (@2), free_index: -1 unbound
    then
      Int literal: 1, signed: 1
    else
      Int literal: 2, signed: 1

-- source:
def f(bool c) int : if c then 1 else 2

)--"},
    {"IfWithoutThenComparison", "def f(int x) int : if x > 0 1 else 2", false, false,
     R"--(  FunctionDef (@1): f(int) int (Declared ret type: int)
    if
      Comparison, token = 'RIGHT_ANGLE_BRACKET'
        Var 'x' (@2), free_index: -1 unbound
        Int literal: 0, signed: 1
    then
      Int literal: 1, signed: 1
    else
      Int literal: 2, signed: 1

-- source:
def f(int x) int : if (x > 0) then 1 else 2

)--"},
    {"RepeatedLetName", "def f() int : let x = 1 x = 2 in x", false, false,
     R"--(error: Error occurred while parsing function 'f': Let with this name already defined in let block.
buf, line 1:
def f() int : let x = 1 x = 2 in x
                        ^)--"},
    {"LetNamesOfOneLetNotCompared", "def f() int : let x, x = (1, 2) in x", false, false,
     R"--(  FunctionDef (@1): f() int (Declared ret type: int)
    Let Block.  (@2) lets:
      Let node (@3), var_name = 'x'
        Tuple literal
          Int literal: 1, signed: 1
          Int literal: 2, signed: 1
    in:
      Var 'x' (@4), free_index: -1 unbound

-- source:
def f() int : let
	x, x = [1, 2]t
in
	x

)--"},
    {"EmptyLetBlock", "def f() int : let in 5", false, false,
     R"--(  FunctionDef (@1): f() int (Declared ret type: int)
    Let Block.  (@2) lets:
    in:
      Int literal: 5, signed: 1

-- source:
def f() int : let
in
	5

)--"},
    {"LetWithDeclaredTypes", "def f(int x) int : let int a, float b = g(x) c = 2 in a", false,
     false,
     R"--(  FunctionDef (@1): f(int) int (Declared ret type: int)
    Let Block.  (@2) lets:
      Let node (@3), var_name = 'a'
        FunctionExpr, get_func_expr: 
          Var 'g' (@4), free_index: -1 unbound
          Var 'x' (@5), free_index: -1 unbound
      Let node (@6), var_name = 'c'
        Int literal: 2, signed: 1
    in:
      Var 'a' (@7), free_index: -1 unbound

-- source:
def f(int x) int : let
	int a, float b = g(x)
	c = 2
in
	a

)--"},
    {"LetMissingEquals", "def f() int : let x 1 in x", false, false,
     R"--(error: Error occurred while parsing function 'f': Expected variable name identifier.
buf, line 1:
def f() int : let x 1 in x
                    ^)--"},
    {"LetNeedsIn", "def f() int : let x = 1", false, false,
     R"--(error: Error occurred while parsing function 'f': End of buffer before in identifier.)--"},
    {"Struct", "struct S { float a, float b }", false, false,
     R"--(  FunctionDef (@1): S(float, float) S (Declared ret type: S)
    Built in Implementation.

  FunctionDef (@2): a(S) float (Declared ret type: float)
    Built in Implementation.

  FunctionDef (@3): b(S) float (Declared ret type: float)
    Built in Implementation.

-- source:
struct S
{
	float a,
	float b
}



)--"},
    {"StructWithUse", "struct S { float a, float b }\ndef g(S s) float : s.a + s.b", false, false,
     R"--(  FunctionDef (@1): S(float, float) S (Declared ret type: S)
    Built in Implementation.

  FunctionDef (@2): a(S) float (Declared ret type: float)
    Built in Implementation.

  FunctionDef (@3): b(S) float (Declared ret type: float)
    Built in Implementation.

  FunctionDef (@4): g(S) float (Declared ret type: float)
    Addition Expression
      FunctionExpr, static_function_name: a        Var 's' (@5), free_index: -1 unbound
      FunctionExpr, static_function_name: b        Var 's' (@6), free_index: -1 unbound

-- source:
struct S
{
	float a,
	float b
}



def g(S s) float : (s.a + s.b)

)--"},
    {"EmptyStruct", "struct E { }", false, false,
     R"--(  FunctionDef (@1): E() E (Declared ret type: E)
    Built in Implementation.

-- source:
struct E
{
}

)--"},
    {"SecondStructSameBuffer", "struct S { float a }\nstruct S { int b }", false, false,
     R"--(error: struct with name 'S' already defined: 
buf, line 2:
struct S { int b }
^)--"},
    {"AnonymousFunctionName", "def f() : \\(int x) : x", false, false,
     R"--(  FunctionDef (@1): f() [Unknown ret type]
    FunctionDef (@2): anon_func_6(int) [Unknown ret type]
      Var 'x' (@3), free_index: -1 unbound

-- source:
def f() : \(int x) : x

)--"},
    {"AnonymousFunctionArrow", "def main() float : let f = \\(float x) float -> x * 2.0 in f(1.5)",
     false, false,
     R"--(  FunctionDef (@1): main() float (Declared ret type: float)
    Let Block.  (@2) lets:
      Let node (@3), var_name = 'f'
        FunctionDef (@4): anon_func_10(float) float (Declared ret type: float)
          Mul Expression
            Var 'x' (@5), free_index: -1 unbound
            Float literal: 2.f
    in:
      FunctionExpr, get_func_expr: 
        Var 'f' (@6), free_index: -1 unbound
        Float literal: 1.5f

-- source:
def main() float : let
	f = \(float x) float : (x * 2.f)
in
	f(1.5f)

)--"},
    {"AnonymousFunctionMissingColon", "def main() float : \\(float x) float x", false, false,
     R"--(error: Error occurred while parsing function 'main': Error occurred while parsing function 'anon_func_7': Error occurred while parsing anon function: expected ':' or '->'
buf, line 1:
def main() float : \(float x) float x
                                    ^)--"},
    {"NestedAnonymousFunctions",
     "def f(int a) function<int, function<int, int> > : \\(int b) : \\(int c) : a + b + c", false,
     false,
     R"--(  FunctionDef (@1): f(int) function<int, function<int, int>> (Declared ret type: function<int, function<int, int>>)
    FunctionDef (@2): anon_func_19(int) [Unknown ret type]
      FunctionDef (@3): anon_func_25(int) [Unknown ret type]
        Addition Expression
          Addition Expression
            Var 'a' (@4), free_index: -1 unbound
            Var 'b' (@5), free_index: -1 unbound
          Var 'c' (@6), free_index: -1 unbound

-- source:
def f(int a) function<int, function<int, int> > : \(int b) : \(int c) : ((a + b) + c)

)--"},
    {"GenericAnonymousFunction", "def f() : \\<T>(T x) T : x", false, false,
     R"--(  FunctionDef (@1): f() function<T, T>
    FunctionDef (@2): anon_func_6(T) T (Declared ret type: T)
      Var 'x' (@3), free_index: -1 unbound

-- source:
def f() : \<T>(T x) T : x

)--"},
    {"NestedTypeArgumentsNeedABlank", "def f(map<string, array<float, 4>> m) int : 1", false, false,
     R"--(error: Error occurred while parsing function 'f': Expected RIGHT_ANGLE_BRACKET, found RIGHT_SHIFT_TOKEN.
buf, line 1:
def f(map<string, array<float, 4>> m) int : 1
                                  ^)--"},
    {"NestedTypeArgumentsWithBlank", "def f(map<string, array<float, 4> > m) int : 1", false, false,
     R"--(  FunctionDef (@1): f(map<string, array<float, 4>>) int (Declared ret type: int)
    Int literal: 1, signed: 1

-- source:
def f(map<string, array<float, 4> > m) int : 1

)--"},
    {"VectorCountZero", "def f(vector<float, 0> v) int : 1", false, false,
     R"--(error: Error occurred while parsing function 'f': num must be > 0, < 128)--"},
    {"VectorCount128", "def f(vector<float, 128> v) int : 1", false, false,
     R"--(error: Error occurred while parsing function 'f': num must be > 0, < 128)--"},
    {"VectorCount127", "def f(vector<float, 127> v) int : 1", false, false,
     R"--(  FunctionDef (@1): f(vector<float, 127>) int (Declared ret type: int)
    Int literal: 1, signed: 1

-- source:
def f(vector<float, 127> v) int : 1

)--"},
    {"VectorCountNotInt", "def f(vector<float, x> v) int : 1", false, false,
     R"--(error: Error occurred while parsing function 'f': token is not an integer literal.
buf, line 1:
def f(vector<float, x> v) int : 1
                    ^)--"},
    {"RealIsFloat", "def f(real x) real : x", false, false,
     R"--(  FunctionDef (@1): f(float) float (Declared ret type: float)
    Var 'x' (@2), free_index: -1 unbound

-- source:
def f(float x) float : x

)--"},
    {"RealIsDouble", "def f(real x) real : x", false, true,
     R"--(  FunctionDef (@1): f(double) double (Declared ret type: double)
    Var 'x' (@2), free_index: -1 unbound

-- source:
def f(double x) double : x

)--"},
    {"UnsuffixedRealIsFloat", "def f() : 1.5", false, false,
     R"--(  FunctionDef (@1): f() float
    Float literal: 1.5f

-- source:
def f() : 1.5f

)--"},
    {"UnsuffixedRealIsDouble", "def f() : 1.5", true, false,
     R"--(  FunctionDef (@1): f() double
    Double literal: 1.5

-- source:
def f() : 1.5d

)--"},
    {"IntegerTypes",
     "def f(int a, int32 b, int16 c, int64 d, uint e, uint32 f, uint16 g, uint64 h) bool : true",
     false, false,
     R"--(  FunctionDef (@1): f(int, int, int16, int64, uint, uint, uint16, uint64) bool (Declared ret type: bool)
    Bool literal: true

-- source:
def f(int a, int b, int16 c, int64 d, uint e, uint f, uint16 g, uint64 h) bool : true

)--"},
    {"ScalarTypes",
     "def f(float a, double b, string c, char d, bool e, opaque f, voidptr g) int : 1", false,
     false,
     R"--(  FunctionDef (@1): f(float, double, string, char, bool, opaque, opaque) int (Declared ret type: int)
    Int literal: 1, signed: 1

-- source:
def f(float a, double b, string c, char d, bool e, opaque f, opaque g) int : 1

)--"},
    {"FunctionTypes", "def f(function<float> a, function<int, int, bool> b) int : 1", false, false,
     R"--(  FunctionDef (@1): f(function<float>, function<int, int, bool>) int (Declared ret type: int)
    Int literal: 1, signed: 1

-- source:
def f(function<float> a, function<int, int, bool> b) int : 1

)--"},
    {"SumType", "def f(int || float x) int : 1", false, false,
     R"--(  FunctionDef (@1): f(int | float) int (Declared ret type: int)
    Int literal: 1, signed: 1

-- source:
def f(int || float x) int : 1

)--"},
    {"SingleBarIsNotASumType", "def f(int | float x) int : 1", false, false,
     R"--(error: Error occurred while parsing function 'f': Expected parameter name identifier.
buf, line 1:
def f(int | float x) int : 1
          ^)--"},
    {"Qualifiers",
     "def f(__global opaque x, constant float y, Foo z, global Foo w, __constant array<int, 2> a) "
     "int : 1",
     false, false,
     R"--(  FunctionDef (@1): f(__global opaque, float, Foo, global Foo, __constant array<int, 2>) int (Declared ret type: int)
    Int literal: 1, signed: 1

-- source:
def f(__global opaque x, float y, Foo z, global Foo w, __constant array<int, 2> a) int : 1

)--"},
    {"TupleAndVArrayTypes", "def f(tuple<int, float> t, varray<int> v) int : 1", false, false,
     R"--(  FunctionDef (@1): f(tuple<int, float>, varray<int>) int (Declared ret type: int)
    Int literal: 1, signed: 1

-- source:
def f(tuple<int, float> t, varray<int> v) int : 1

)--"},
    {"GenericTypeParameters", "def g<A, B>(B y) B : y", false, false,
     R"--(  FunctionDef (@1): g(B) B (Declared ret type: B)
    Var 'y' (@2), free_index: -1 unbound

-- source:
def g<A, B>(B y) B : y

)--"},
    {"TypeOfParameterMissing", "def f(int", false, false,
     R"--(error: Error occurred while parsing function 'f': End of buffer before parameter name identifier.)--"},
    {"TypeNotIdentifier", "def f(3 x) int : 1", false, false,
     R"--(error: Error occurred while parsing function 'f': Expected type identifier.
buf, line 1:
def f(3 x) int : 1
      ^)--"},
    {"NestedFunctionPrefixes", "def f(int x) int : \\(int y) : \\(int z) : z +", false, false,
     R"--(error: Error occurred while parsing function 'f': Error occurred while parsing function 'anon_func_9': Error occurred while parsing function 'anon_func_15': End of buffer while parsing basic expression.
buf, line 1:
def f(int x) int : \(int y) : \(int z) : z +
                                           ^)--"},
    {"UnknownAttribute", "def f(int x) !inline int : x", false, false,
     R"--(error: Error occurred while parsing function 'f': unknown attribute 'inline'
buf, line 1:
def f(int x) !inline int : x
                     ^)--"},
    {"UnknownAttributeOfNestedFunction", "def f(int x) int : g(\\(int y) !weird : y)", false, false,
     R"--(error: Error occurred while parsing function 'f': Error occurred while parsing function 'anon_func_11': unknown attribute 'weird'
buf, line 1:
def f(int x) int : g(\(int y) !weird : y)
                                     ^)--"},
    {"NoInline", "def f(int x) !noinline int : x", false, false,
     R"--(  FunctionDef (@1): f(int) int (Declared ret type: int)
    Var 'x' (@2), free_index: -1 unbound

-- source:
def f(int x) !noinline int : x

)--"},
    {"ArrayCountNegative", "def f(array<int, -1> a) int : 1", false, false,
     R"--(error: Error occurred while parsing function 'f': Array element count must not be negative.
buf, line 1:
def f(array<int, -1> a) int : 1
                 ^)--"},
    {"ArrayCountZero", "def f(array<int, 0> a) int : 1", false, false,
     R"--(  FunctionDef (@1): f(array<int, 0>) int (Declared ret type: int)
    Int literal: 1, signed: 1

-- source:
def f(array<int, 0> a) int : 1

)--"},
    {"IntLiteralTooWideForInt16", "def f() int16 : 70000i16", false, false,
     R"--(error: Error occurred while parsing function 'f': Integer literal 70000 does not fit in type int16.
buf, line 1:
def f() int16 : 70000i16
                ^)--"},
    {"IntLiteralTooWideForInt", "def f() int : 3000000000", false, false,
     R"--(error: Error occurred while parsing function 'f': Integer literal 3000000000 does not fit in type int.
buf, line 1:
def f() int : 3000000000
              ^)--"},
    {"IntLiteralSmallestInt", "def f() int : -2147483648", false, false,
     R"--(  FunctionDef (@1): f() int (Declared ret type: int)
    Int literal: -2147483648, signed: 1

-- source:
def f() int : -2147483648

)--"},
    {"IntLiteralBelowSmallestInt", "def f() int : -2147483649", false, false,
     R"--(error: Error occurred while parsing function 'f': Integer literal -2147483649 does not fit in type int.
buf, line 1:
def f() int : -2147483649
              ^)--"},
    {"IntLiteralNegativeUnsigned", "def f() uint : -1u", false, false,
     R"--(error: Error occurred while parsing function 'f': Integer literal -1 does not fit in type uint.
buf, line 1:
def f() uint : -1u
               ^)--"},
    {"HexLiteralIsBitPattern", "def f() int : 0xFFFFFFFF", false, false,
     R"--(  FunctionDef (@1): f() int (Declared ret type: int)
    Int literal: -1, signed: 1

-- source:
def f() int : -1

)--"},
    {"HexLiteralTooWide", "def f() int : 0x100000000", false, false,
     R"--(error: Error occurred while parsing function 'f': Integer literal 0x100000000 does not fit in type int.
buf, line 1:
def f() int : 0x100000000
              ^)--"},
    {"HexLiteralInt16", "def f() int16 : 0x8000i16", false, false,
     R"--(  FunctionDef (@1): f() int16 (Declared ret type: int16)
    Int literal: -32768, signed: 1

-- source:
def f() int16 : -32768i16

)--"},
    {"HexUnsignedMaximum", "def f() uint64 : 0xFFFFFFFFFFFFFFFFu64", false, false,
     R"--(  FunctionDef (@1): f() uint64 (Declared ret type: uint64)
    Int literal: -1, signed: 0

-- source:
def f() uint64 : 0xFFFFFFFFFFFFFFFFu64

)--"},
    {"HexInt64AllOnes", "def f() int64 : 0xFFFFFFFFFFFFFFFFi64", false, false,
     R"--(  FunctionDef (@1): f() int64 (Declared ret type: int64)
    Int literal: -1, signed: 1

-- source:
def f() int64 : -1i64

)--"},
    {"HexNineDigitsAsInt", "def f() int : 0x1FFFFFFFF", false, false,
     R"--(error: Error occurred while parsing function 'f': Integer literal 0x1FFFFFFFF does not fit in type int.
buf, line 1:
def f() int : 0x1FFFFFFFF
              ^)--"},
    {"HexUnsignedInt16", "def f() uint16 : 0xFFFFu16", false, false,
     R"--(  FunctionDef (@1): f() uint16 (Declared ret type: uint16)
    Int literal: 65535, signed: 0

-- source:
def f() uint16 : 65535u16

)--"},
    {"UnsignedInt16TooWide", "def f() uint16 : 65536u16", false, false,
     R"--(error: Error occurred while parsing function 'f': Integer literal 65536 does not fit in type uint16.
buf, line 1:
def f() uint16 : 65536u16
                 ^)--"},
    {"Int64Maximum", "def f() int64 : 9223372036854775807i64", false, false,
     R"--(  FunctionDef (@1): f() int64 (Declared ret type: int64)
    Int literal: 9223372036854775807, signed: 1

-- source:
def f() int64 : 9223372036854775807i64

)--"},
    {"RealLiteralTooLargeForFloat", "def f() : 1e62", false, false,
     R"--(error: Error occurred while parsing function 'f': Real literal does not fit in type float.
buf, line 1:
def f() : 1e62
          ^)--"},
    {"RealLiteralTooLargeForFloatUnderFlag", "def f() : 1e62f", true, false,
     R"--(error: Error occurred while parsing function 'f': Real literal does not fit in type float.
buf, line 1:
def f() : 1e62f
          ^)--"},
    {"RealLiteralLargeDouble", "def f() : 1e62d", false, false,
     R"--(  FunctionDef (@1): f() double
    Double literal: 1e62

-- source:
def f() : 1e62d

)--"},
    {"RealLiteralLargeDoubleByFlag", "def f() : 1e62", true, false,
     R"--(  FunctionDef (@1): f() double
    Double literal: 1e62

-- source:
def f() : 1e62d

)--"},
    {"RealLiteralTooLargeForDouble", "def f() : 1e400d", false, false,
     R"--(error: Error occurred while parsing function 'f': Real literal does not fit in type double.
buf, line 1:
def f() : 1e400d
          ^)--"},
    {"RealLiteralLargestFloat", "def f() : 3.4028234e38", false, false,
     R"--(  FunctionDef (@1): f() float
    Float literal: 3.4028235e38f

-- source:
def f() : 3.4028235e38f

)--"},
    {"RealLiteralTiny", "def f() : 1e-50", false, false,
     R"--(  FunctionDef (@1): f() float
    Float literal: 0.f

-- source:
def f() : 0.f

)--"},
    {"Literals", "def f() : (1, 2u, 3i64, 4.5, 5.5d, true, \"s\\n\", 'c')", false, false,
     R"--(  FunctionDef (@1): f() tuple<int, uint, int64, float, double, bool, string, char>
    Tuple literal
      Int literal: 1, signed: 1
      Int literal: 2, signed: 0
      Int literal: 3, signed: 1
      Float literal: 4.5f
      Double literal: 5.5
      Bool literal: true
      String literal: 's
'
      Char literal: 'c'

-- source:
def f() : [1, 2u, 3i64, 4.5f, 5.5d, true, "s\n", 'c']t

)--"},
    {"CollectionLiterals",
     "def f() : ([1, 2]a, [1]a4, [1.0, 2.0]v, [3]v2, [1, 2]va, [1]va3, [1, 2.0]t)", false, false,
     R"--(  FunctionDef (@1): f() tuple<__constant array<int, 2>, __constant array<int, 4>, vector<float, 2>, vector<int, 2>, varray<int>, varray<int>, tuple<int, float>>
    Tuple literal
      Array literal
        Int literal: 1, signed: 1
        Int literal: 2, signed: 1
      Array literal
        Int literal: 1, signed: 1
      Vector literal
        Float literal: 1.f
        Float literal: 2.f
      Vector literal
        Int literal: 3, signed: 1
      VArray literal
        Int literal: 1, signed: 1
        Int literal: 2, signed: 1
      VArray literal
        Int literal: 1, signed: 1
      Tuple literal
        Int literal: 1, signed: 1
        Float literal: 2.f

-- source:
def f() : [[1, 2]a, [1]a4, [1.f, 2.f]v, [3]v2, [1, 2]va, [1]va3, [1, 2.f]t]t

)--"},
    {"EmptyArrayLiteral", "def f() : []a", false, false,
     R"--(error: Array literal can't be empty.
buf, line 1:
def f() : []a
          ^)--"},
    {"EmptyVectorLiteral", "def f() : []v", false, false,
     R"--(error: Vector literal can't be empty.
buf, line 1:
def f() : []v
          ^)--"},
    {"EmptyVArrayLiteral", "def f() : []va", false, false,
     R"--(error: VArray literal can't be empty.
buf, line 1:
def f() : []va
          ^)--"},
    {"EmptyTupleLiteral", "def f() : []t", false, false,
     R"--(error: Tuple literal can't be empty.
buf, line 1:
def f() : []t
          ^)--"},
    {"ArrayLiteralCountZero", "def f() : [1]a0", false, false,
     R"--(error: Array literal int suffix must be > 0.
buf, line 1:
def f() : [1]a0
          ^)--"},
    {"ArrayLiteralCountWithTwoElements", "def f() : [1, 2]a4", false, false,
     R"--(error: Array literal with int suffix must have only one explicit elem.
buf, line 1:
def f() : [1, 2]a4
          ^)--"},
    {"VectorLiteralCountZero", "def f() : [1]v0", false, false,
     R"--(error: Vector literal int suffix must be > 0.
buf, line 1:
def f() : [1]v0
          ^)--"},
    {"VArrayLiteralCountWithTwoElements", "def f() : [1, 2]va2", false, false,
     R"--(error: VArray literal with int suffix must have only one explicit elem.
buf, line 1:
def f() : [1, 2]va2
          ^)--"},
    {"BracketLiteralCounts", "def f() : ([0.0]a16, [1]a8x, [1, 2,]v, [1]va)", false, false,
     R"--(  FunctionDef (@1): f() tuple<__constant array<float, 16>, __constant array<int, 8>, vector<int, 2>, varray<int>>
    Tuple literal
      Array literal
        Float literal: 0.f
      Array literal
        Int literal: 1, signed: 1
      Vector literal
        Int literal: 1, signed: 1
        Int literal: 2, signed: 1
      VArray literal
        Int literal: 1, signed: 1

-- source:
def f() : [[0.f]a16, [1]a8, [1, 2]v, [1]va]t

)--"},
    {"InvalidBracketSuffix", "def f() : [1]ab", false, false,
     R"--(error: Error occurred while parsing function 'f': Invalid square bracket literal suffix 'ab'.)--"},
    {"TupleTrailingComma", "def f() : (1, 2,)", false, false,
     R"--(error: Error occurred while parsing function 'f': Expected literal or identifier in expression.
buf, line 1:
def f() : (1, 2,)
                ^)--"},
    {"TupleMissingComma", "def f() : (1, 2 3)", false, false,
     R"--(error: Error occurred while parsing function 'f': Unexpected token while parsing tuple.
buf, line 1:
def f() : (1, 2 3)
                ^)--"},
    {"IfWithoutElseAtEnd", "def f(bool x) int : if x then 1", false, false,
     R"--(error: Error occurred while parsing function 'f': End of buffer before else identifier.)--"},
    {"IfAtEnd", "def f() int : if", false, false,
     R"--(error: Error occurred while parsing function 'f': End of buffer while parsing if expression.)--"},
    {"UnknownBracketSuffix", "def f() : [1]q", false, false,
     R"--(error: Error occurred while parsing function 'f': Unknown square bracket literal suffix 'q'.)--"},
    {"TupleLiteral", "def f() : (1, 2, 3)", false, false,
     R"--(  FunctionDef (@1): f() tuple<int, int, int>
    Tuple literal
      Int literal: 1, signed: 1
      Int literal: 2, signed: 1
      Int literal: 3, signed: 1

-- source:
def f() : [1, 2, 3]t

)--"},
    {"ParenthesisedExpression", "def f() : (1)", false, false,
     R"--(  FunctionDef (@1): f() int
    Int literal: 1, signed: 1

-- source:
def f() : 1

)--"},
    {"NamedConstants", "X = 5\nint Y = X * 2\ndef h() int : Y", false, false,
     R"--(  Named constant.  name='X'
      Int literal: 5, signed: 1

  Named constant.  name='Y'
      Mul Expression
      Var 'X' (@1), free_index: -1 unbound
      Int literal: 2, signed: 1

  FunctionDef (@2): h() int (Declared ret type: int)
    Var 'Y' (@3), free_index: -1 unbound

-- source:
X = 5

int Y = (X * 2)

def h() int : Y

)--"},
    {"NamedConstantMissingEquals", "X 5", false, false,
     R"--(error: Expected variable name identifier.
buf, line 1:
X 5
  ^)--"},
    {"NamedConstantWithTypeMissingEquals", "int x 3", false, false,
     R"--(error: Expected EQUALS, found int literal '3'.
buf, line 1:
int x 3
      ^)--"},
    {"KeywordIsNotAVariable", "def f() : let", false, false,
     R"--(error: Error occurred while parsing function 'f': End of buffer before in identifier.)--"},
    {"KeywordInAsVariable", "def f() : in", false, false,
     R"--(error: Error occurred while parsing function 'f': Cannot call a variable 'in' - is a keyword.  
buf, line 1:
def f() : in
          ^)--"},
    {"TopLevelNotIdentifier", "3", false, false,
     R"--(error: Expected 'def'.
buf, line 1:
3
^)--"},
    {"EndInsideParameterList", "def f(int x,", false, false,
     R"--(error: Error occurred while parsing function 'f': End of buffer before end of parameter list.)--"},
    {"TrailingCommaInParameterList", "def f(int x,) int : x", false, false,
     R"--(  FunctionDef (@1): f(int) int (Declared ret type: int)
    Var 'x' (@2), free_index: -1 unbound

-- source:
def f(int x) int : x

)--"},
    {"BadParameterSeparator", "def f(int x int y) int : x", false, false,
     R"--(error: Error occurred while parsing function 'f': Expected ',' or ')' while parsing parameter list of function. 
buf, line 1:
def f(int x int y) int : x
            ^)--"},
    {"MissingColon", "def f() int x", false, false,
     R"--(error: Error occurred while parsing function 'f': Expected COLON, found identifier 'x'.
buf, line 1:
def f() int x
            ^)--"},
    {"NamedDefinitionRefusesArrow", "def f(int x) -> int : x", false, false,
     R"--(error: Error occurred while parsing function 'f': Expected type identifier.
buf, line 1:
def f(int x) -> int : x
             ^)--"},
    {"EmptyBody", "def f() int :", false, false,
     R"--(error: Error occurred while parsing function 'f': End of buffer while parsing basic expression.
buf, line 1:
def f() int :
            ^)--"},
    {"CallArguments", "def f(int x) int : g(x, 1, h())", false, false,
     R"--(  FunctionDef (@1): f(int) int (Declared ret type: int)
    FunctionExpr, get_func_expr: 
      Var 'g' (@2), free_index: -1 unbound
      Var 'x' (@3), free_index: -1 unbound
      Int literal: 1, signed: 1
      FunctionExpr, get_func_expr: 
        Var 'h' (@4), free_index: -1 unbound

-- source:
def f(int x) int : g(x, 1, h())

)--"},
    {"CallOfParenthesised", "def f(int x) int : (g)(x)", false, false,
     R"--(  FunctionDef (@1): f(int) int (Declared ret type: int)
    FunctionExpr, get_func_expr: 
      Var 'g' (@2), free_index: -1 unbound
      Var 'x' (@3), free_index: -1 unbound

-- source:
def f(int x) int : g(x)

)--"},
    {"FieldAccessMissingName", "def f(S s) int : s.", false, false,
     R"--(error: Error occurred while parsing function 'f': End of buffer before field name identifier.)--"},
    {"SubscriptMissingBracket", "def f(array<int, 2> a) int : a[0", false, false,
     R"--(error: Error occurred while parsing function 'f': End of buffer while parsing array subscript expression.)--"},
    {"EndOfBufferInExpression", "def f() int : 1 +", false, false,
     R"--(error: Error occurred while parsing function 'f': End of buffer while parsing basic expression.
buf, line 1:
def f() int : 1 +
                ^)--"},
    {"ExpectedDefAfterItem", "def f() int : 1 )", false, false,
     R"--(error: Expected 'def'.
buf, line 1:
def f() int : 1 )
                ^)--"},
};

// The fixture adds nothing; TEST_P needs a class derived from TestWithParam to reach its row. It
// holds no state on purpose of the table: rows must not see one another. Struct, StructWithUse and
// SecondStructSameBuffer all define S, and in one shared compilation the later ones would be
// refused as already defined. The names of anonymous functions depend on this as well: each row
// expects the form of a first buffer, such as anon_func_6, and not anon_func_6_2. So rows can be
// added, moved or run alone without changing the others.
class LangParserTableTest : public ::testing::TestWithParam<ParseCase>
{
};

// One comparison covers the whole outcome, so a change to the grammar shows in each row it
// touches, and similar constructs have to be looked at one by one. A trailing comma is an example:
// a parameter list takes "(int x,)" and a bracket literal takes "[1, 2,]v", but a call "g(a,)" and
// a tuple "(1, 2,)" are errors. Names in a let block are another: "x = 1 x = 2" is refused, while
// "x, x = (1, 2)" passes, since names are compared between lets and not within one.
TEST_P(LangParserTableTest, DumpOrMessage)
{
    // Googletest keeps its own copies of the rows and hands out a reference, which holds for the
    // length of the test. The texts behind the pointers are not copied.
    const ParseCase& c = GetParam();
    // The wording around a message is compared as well. Each enclosing function puts its name in
    // front, outermost first: 'f', then 'anon_func_9', then 'anon_func_15'. Errors found outside a
    // function have no such prefix, nor do those about an empty bracket literal or its count. Some
    // messages quote the line with a caret and others stop after the sentence, as "num must be >
    // 0, < 128" does; the row must follow whichever the parser gives. The source is streamed after
    // the check so that a failure shows the input beside the two texts.
    EXPECT_EQ(parseOutcome(c.source, c.floating_point_literals_default_to_double, c.real_is_double),
              c.expected)
        << c.source;
}

// Without this the TEST_P body would have no rows to run. ValuesIn takes the array as a whole, so
// a row added to it needs no registration. The last argument replaces googletest's default names,
// which are running numbers: with those, a row put in the middle would rename all the tests after
// it, and a failure would not say which construct it is about. Sources is the prefix that would
// tell this set of rows from another one given to the same fixture.
INSTANTIATE_TEST_SUITE_P(Sources, LangParserTableTest, ::testing::ValuesIn(parse_cases),
                         [](const ::testing::TestParamInfo<ParseCase>& info)
                         { return std::string(info.param.name); });

// The four spellings of one conditional make the same tree.
TEST(LangParserForms, FourSpellingsOfIf)
{
    // The spelling with then and else is the reference because the printer uses it for each
    // conditional, so here the printed source equals the input. The other three are compared with
    // this outcome and not with a text, which keeps the test valid when the layout of the dump
    // changes; what the outcome looks like is fixed by the row IfThenElse. No flags are given, and
    // none would matter, as the source has no real literal and no type real.
    const std::string expected = parseOutcome("def f(bool c) int : if c then 1 else 2");
    // The call form has neither then nor else. Up to c it reads like the parenthesised condition
    // below; only the comma after c shows that three parts follow. Taken as an ordinary
    // expression, "(c, 1, 2)" would be a tuple literal, which would leave a condition without
    // branches, so the parser has to settle the form before it treats the parentheses as a tuple.
    EXPECT_EQ(parseOutcome("def f(bool c) int : if(c, 1, 2)"), expected);
    // The parentheses leave no node behind: the tree holds c itself, and it is printed without
    // them. The 1 after the closing parenthesis starts the first branch although no then announces
    // it, so then is optional here, while else is still written.
    EXPECT_EQ(parseOutcome("def f(bool c) int : if (c) 1 else 2"), expected);
    // With neither parentheses nor then, the condition ends at the first token that cannot
    // continue it. After c the literal 1 cannot, so it starts the branch; in "if x > 0 1 else 2"
    // the condition runs on to x > 0. A square bracket could continue c as a subscript, and the
    // row IfWithoutThenBeforeBracketLiteral settles that: "if c [1, 2]a else [3, 4]a" gives an
    // array literal as the branch, though m[i][j] elsewhere is a pair of subscripts.
    EXPECT_EQ(parseOutcome("def f(bool c) int : if c 1 else 2"), expected);
    // The operator form builds the same node as if, so nothing after the parser can tell which was
    // written, and it is printed as if, then and else. It nests to the right: c ? 1 : d ? 2 : 3
    // puts the second conditional into the else branch of the first.
    EXPECT_EQ(parseOutcome("def f(bool c) int : c ? 1 : 2"), expected);
}

} // namespace
