/*
 * Forwards both kinds of output straight to the console functions, stateless.
 */
#include "foundation/PrintOutput.h"

#include "foundation/ConsolePrint.h"

void StandardPrintOutput::print(const std::string& text) { consolePrint(text); }

void StandardPrintOutput::printStr(const std::string& text) { consolePrintStr(text); }
