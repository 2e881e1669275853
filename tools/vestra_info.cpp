#include "foundation/ConsolePrint.h"

int main()
{
    consolePrint("Vestra Renderer");
    return 0;
}
