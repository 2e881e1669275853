#pragma once

#include "api/parser/SceneParseUtils.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <memory>
#include <string>
#include <vector>

// A parser and the documents of the elements handed to it, which must outlive the nodes
// the elements are read from.
class SceneParserElementFixture : public ::testing::Test
{
protected:
    pugi::xml_node element(const std::string& text)
    {
        docs.emplace_back(new pugi::xml_document());
        EXPECT_TRUE(docs.back()->load_string(text.c_str())) << text;
        return docs.back()->document_element();
    }

    static std::string ctx(pugi::xml_node n)
    {
        return SceneParseUtils::getElementContext(n).toStdString();
    }

    template <class F> static std::string messageOf(F f)
    {
        try
        {
            f();
        }
        catch (const SceneParserExcep& e)
        {
            return e.what();
        }
        return "no exception";
    }

    Vestra::SceneParser parser;
    std::vector<std::unique_ptr<pugi::xml_document>> docs;
};
