#pragma once

#include <string>
#include <vector>

// A sink for lines of text, for code that reports without knowing where the
// text goes.
class PrintOutput
{
public:
    virtual ~PrintOutput() {}

    // Outputs one line; the implementation adds the line end.
    virtual void print(const std::string& text) = 0;
    // Outputs text unchanged, with no line end.
    virtual void printStr(const std::string& text) = 0;
};

// Prints to the console through consolePrint and consolePrintStr.
class StandardPrintOutput : public PrintOutput
{
public:
    void print(const std::string& text) override;
    void printStr(const std::string& text) override;
};

// Keeps every text it is given as its own element, in call order. Used to
// collect, or to silence, what a routine prints. Not synchronised.
class BufferedPrintOutput : public PrintOutput
{
public:
    void print(const std::string& text) override { msgs.push_back(text); }
    void printStr(const std::string& text) override { msgs.push_back(text); }

    std::vector<std::string> msgs;
};
