// The frames of a scalar channel row as the screen shows them: the group the channel uses has a
// 1-pixel border in the theme's border colour, the other group a border in its own background
// colour, so that it shows none.

#include "qt/shell/Theme.h"
#include "tests/qt/controls/ChannelRowFixture.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/Wait.h"

#include <QColor>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

QColor cssColour(const QString& text)
{
    const QRegularExpressionMatch m =
        QRegularExpression("rgb\\((\\d+), (\\d+), (\\d+)\\)").match(text);
    EXPECT_TRUE(m.hasMatch()) << text.toStdString();
    return QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

// The colour of the group's border along the middle of its top and bottom edges and of its left
// and right edges (away from the rounded corners) must be the colour, within 1/255.
void expectBorder(const QImage& shot, QWidget* row, QWidget* group, const QColor& colour,
                  const char* what)
{
    const QRect r(group->mapTo(row, QPoint(0, 0)), group->size());
    const QPoint points[] = {{r.center().x(), r.top()},
                             {r.center().x(), r.bottom()},
                             {r.left(), r.center().y()},
                             {r.right(), r.center().y()}};
    for (const QPoint& p : points)
    {
        const QColor seen = shot.pixelColor(p);
        EXPECT_LE(std::abs(seen.red() - colour.red()), 1)
            << what << " at " << p.x() << "," << p.y();
        EXPECT_LE(std::abs(seen.green() - colour.green()), 1) << what;
        EXPECT_LE(std::abs(seen.blue() - colour.blue()), 1) << what;
    }
}

} // namespace

TEST(ChannelControlsDisplayTest, TheGroupInUseIsFramedInTheBorderColour)
{
    guitest::ChannelRowWindow w;
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window, guitest::minimum_wait_ms));
    const QColor border = cssColour(Theme::getBorderColourString());
    const QColor background = cssColour(Theme::getBackgroundColour2String());
    ASSERT_NE(border, background);

    struct State
    {
        const char* name;
        int32_t kind;
        int32_t mode;
        bool constant_in_use;
    };
    const State states[] = {
        {"constant", UIChannelSource::Constant, TextureShaderControl::ModeNone, true},
        {"texture", UIChannelSource::Texture, TextureShaderControl::ModeTexture, false},
        {"shader", UIChannelSource::Shader, TextureShaderControl::ModeShader, false},
    };
    for (const State& s : states)
    {
        SCOPED_TRACE(s.name);
        w.material->roughness->type = s.kind;
        w.material->roughness->texture_shader_mode = s.mode;
        w.bindAll();
        QTest::qWait(20);
        const QImage shot = guitest::grab(w.roughness);
        expectBorder(shot, w.roughness, w.roughness->constantGroup,
                     s.constant_in_use ? border : background, "constant group");
        expectBorder(shot, w.roughness, w.roughness->textureShaderGroup,
                     s.constant_in_use ? background : border, "selector group");
    }
}
